// The notebook window without its pages yet: GO opens it, closing it ends
// the editing.
#include "setup/shell/notebook.h"

#include <QDialog>
#include <QTabWidget>
#include <QVBoxLayout>

#include "setup/shell/modal_seam.h"
#include "setup/shell/object_names.h"
#include "setup/shell/ui_text.h"
#include "setup/store/store.h"

namespace bx::setup {

void RunNotebook(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName(ObjectName(ui::Notebook));
    auto* tabs = new QTabWidget(&dialog);
    tabs->setObjectName(ObjectName(ui::NotebookTabs));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(tabs);
    QString title =
        StoreIsRemote() ? UiText("Main.remote", "Remote configuration") : UiText("Main.local", "Local configuration");
    dialog.setWindowTitle(title + QStringLiteral("      ") + QString::fromStdString(SetupFileName()));
    dialog.resize(480, 320);
    if (owner != nullptr) owner->hide();
    RunModal(dialog);
}

void StorePageFont(QWidget*, FontGroup) {}

}  // namespace bx::setup
