/*
 * Finds the manual page on disk, turns it into HTML and shows it in a dialog owned by the window
 * it was asked from. ShowManual first looks for that window's existing dialog and reads the file
 * only when it has to build a new one. The F1 filter, installed on the application, ends in the
 * same function. The directory list is looked up at each build, so SetManualDirectories affects
 * later dialogs only.
 */
#include "setup/shell/help_window.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <optional>

#include "common/files/files.h"
#include "setup/shell/manual_html.h"
#include "setup/ui/object_names.h"
#include "setup/ui/ui_text.h"

namespace bx::setup {
namespace {

constexpr int HelpWidth = 640, HelpHeight = 520;
// The manual is a few kilobytes; anything far larger is not it.
constexpr qint64 ManualSizeLimit = 1024 * 1024;

std::optional<std::vector<std::string>> g_directories;  // user-interface thread only

// A list that was set replaces the built-in places, even an empty one, which leads to the "could
// not be found" text.
std::vector<std::string> Directories() {
    if (g_directories) return *g_directories;
    std::string dir = ProgramDirectory();
    if (dir.empty()) return {"."};
    return {dir, dir + "/../share/bramblex/help"};
}

QString ManualPage() {
    for (const auto& dir : Directories()) {
        for (const char* name : {ManualFileName, ManualSourceName}) {
            QFile file(QString::fromStdString(dir + "/" + name));
            // A missing file has size 0, passes the limit and then fails to open, so the next name
            // or directory is tried.
            if (file.size() > ManualSizeLimit || !file.open(QIODevice::ReadOnly)) continue;
            QByteArray text = file.readAll();
            return QString::fromStdString(ManualHtml(std::string_view(text.constData(), text.size())));
        }
    }
    return "<p>" + UiText("Help.missing", "The manual could not be found.").toHtmlEscaped() + "</p>";
}

class HelpKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // An application filter also sees keys sent to objects that are not widgets, such as a
        // QWindow; they go on to the widget.
        if (widget == nullptr) return false;
        // Consumed at its first receiver, so the key never reaches the parents.
        ShowManual(widget);
        return true;
    }
};

}  // namespace

void SetManualDirectories(std::vector<std::string> directories) { g_directories = std::move(directories); }

void ShowManual(QWidget* from) {
    QWidget* owner = from != nullptr ? from->window() : nullptr;
    const QString name = ObjectName(ui::Help);
    if (owner != nullptr && owner->objectName() == name) {
        owner->raise();  // F1 in the manual itself
        return;
    }
    if (owner != nullptr) {
        if (auto* open = owner->findChild<QDialog*>(name, Qt::FindDirectChildrenOnly)) {
            open->show();  // closed, and not deleted yet
            open->raise();
            open->activateWindow();
            return;
        }
    }
    // As a child of the asking window the dialog stays usable while that window is modal, and the
    // search above can find it. Without an owner each call builds another.
    auto* window = new QDialog(owner);
    window->setObjectName(name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(UiText("Help.title", "Bramblex Setup manual"));
    auto* text = new QTextBrowser;
    text->setObjectName(ObjectName(ui::HelpText));
    text->setAccessibleName(window->windowTitle());
    text->setHtml(ManualPage());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(UiText("Buttons.Close", "&Close"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(text);
    layout->addWidget(buttons);
    window->resize(HelpWidth, HelpHeight);
    window->show();
}

// The application owns the filter and deletes it.
void InstallHelpKey(QApplication& app) { app.installEventFilter(new HelpKeyFilter(&app)); }

}  // namespace bx::setup
