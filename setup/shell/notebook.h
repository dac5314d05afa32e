#pragma once
// The main notebook: Basic, Domains, Logging and About pages in a
// QTabWidget. RunNotebook runs it modally and returns after it was closed
// and every page saved (or the changes discarded).
#include <string_view>

#include "setup/pages/page.h"
#include "setup/shell/notebook_save.h"
#include "setup/store/edit_session.h"

class QWidget;

namespace bx::setup {

class ConfigStore;

// Reads the configuration file through backend (progress reports the
// items read), runs the notebook on the edits and saves them when it
// closes; the outcome says what became of them.
NotebookOutcome RunNotebook(QWidget* owner, ConfigStore& backend, const StoreProgress& progress = {});
// The same on a snapshot read before (off the window's thread, for a remote file).
NotebookOutcome RunNotebookOn(QWidget* owner, ConfigStore& backend, SnapshotResult snapshot);

// Called by a page whose font the user changed: stores the font of the
// group and applies it to every page (only while the notebook is built).
void StorePageFont(QWidget* window, FontGroup group);

}  // namespace bx::setup
