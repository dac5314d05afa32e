#include "setup/ui/modal_seam.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace bx::setup {
namespace {
ModalHook g_hook;  // user-interface thread only
}

void SetModalHook(ModalHook hook) {
    g_hook = std::move(hook);
}

int RunModal(QDialog& dialog) {
    if (g_hook) {
        QPointer<QDialog> guard(&dialog);
        // Runs inside exec()'s own event loop, after the dialog is shown.
        QTimer::singleShot(0, &dialog, [guard] {
            if (guard && g_hook)
                g_hook(*guard);
        });
    }
    return dialog.exec();
}

}  // namespace bx::setup
