#pragma once
// Every modal dialog of Setup runs through RunModal, so that tests can
// answer it: a hook set by a test is called once the dialog is shown, and
// the dialog then runs as usual until the hook (or the user) ends it.
#include <functional>

class QDialog;

namespace bx::setup {

using ModalHook = std::function<void(QDialog& dialog)>;
// Replaces the hook (an empty function removes it).
void SetModalHook(ModalHook hook);
// dialog.exec() with the hook called after the dialog is shown.
int RunModal(QDialog& dialog);

}  // namespace bx::setup
