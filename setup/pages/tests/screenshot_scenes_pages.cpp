// The notebook's four pages and the domain editor, in English and German,
// on a small configuration like the example site's.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPalette>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <string>

#include "common/config/vellum.h"
#include "screenshot_scenes.h"
#include "setup/ui/object_names.h"

namespace bx::setup::screenshots {
namespace {

// Writes Bramblex.ini into the current directory. Both domains are listed, but only "example" gets
// a section of its own.
void ExampleConfiguration() {
    VellumHandle h = Vellum_CreateINIFile("Bramblex.ini");
    // Stores the number as its four raw bytes, so the value has to be a uint32_t to match the
    // length given.
    auto cardinal = [&h](std::string_view key, uint32_t value) { Vellum_INIPutBinary(h, "$SYS", key, &value, 4); };
    auto list = [&h](std::string_view app, std::string_view key, std::vector<std::string> names) {
        std::string bytes = EncodeStringList(names);
        Vellum_INIPutBinary(h, app, key, bytes.data(), bytes.size());
    };
    cardinal("ServerPort", 8080);
    cardinal("Timeout", 120);
    cardinal("MaxClients", 100);
    cardinal("TransLevel", 3);
    // One byte, used for both the common log switch and "namesset" below.
    uint8_t on = 1;
    Vellum_INIPutBinary(h, "$SYS", "EnableCommonLog", &on, 1);
    Vellum_INIPutString(h, "$SYS", "CommonLogName", "common.log");
    Vellum_INIPutString(h, "$SYS", "TransLogName", "bramblex.log");
    list("$SYS", "Domains", {"example", "intranet"});
    Vellum_INIPutString(h, "example", "HTMLRoot", "/srv/bramblex/htdocs");
    Vellum_INIPutString(h, "example", "CGIDir", "cgi-bin");
    list("example", "names", {"www.example.org", "example.org"});
    Vellum_INIPutBinary(h, "example", "namesset", &on, 1);
    Vellum_CloseINIFile(h);
}

// Returns a handler that is called for each dialog and tells them apart by object name. The
// language is captured by value because the handler is kept in the registration and runs later.
auto ShootNotebook(const std::string& language) {
    return [language](SceneDriver& driver, QDialog& dialog) {
        if (dialog.objectName() == ObjectName(ui::DomainEditor)) {
            driver.Shoot(dialog, "domain-editor-" + language);
            // Ends the editor without accepting it, which lets the click() that opened it return
            // to the notebook's pass.
            dialog.reject();
            return;
        }
        if (dialog.objectName() != ObjectName(ui::Notebook)) {
            dialog.close();
            return;
        }
        auto* tabs = dialog.findChild<QTabWidget*>(ObjectName(ui::NotebookTabs));
        // The order must follow the tabs, since the index picks the page and the name only labels
        // the picture: index 2 in German gives "notebook-logging-de".
        const char* pages[] = {"basic", "domains", "logging", "about"};
        for (int i = 0; i < 4; ++i) {
            tabs->setCurrentIndex(i);
            driver.Shoot(dialog, std::string("notebook-") + pages[i] + "-" + language);
        }
        tabs->setCurrentIndex(1);
        auto* list = dialog.findChild<QListWidget*>(ObjectName(ui::DomainsList));
        // Selects a domain first, so that Edit has one to open.
        list->setCurrentRow(0);
        dialog.findChild<QPushButton*>(ObjectName(ui::DomainsEdit))->click();  // runs the editor
        tabs->setCurrentIndex(0);
        dialog.close();
    };
}

// A dark theme: the pages follow it instead of keeping their yellow.
void DarkTheme() {
    QPalette dark;
    const QColor window(0x2d, 0x2d, 0x30), text(0xe8, 0xe8, 0xe8), base(0x1e, 0x1e, 0x1e), button(0x3c, 0x3c, 0x40);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, button);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Mid, QColor(0x5a, 0x5a, 0x60));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    // These come after the calls above, because setColor without a group sets the disabled colours
    // too and would overwrite the grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(dark);
    // A scene has one preparation function, so this one also has to write the configuration.
    ExampleConfiguration();
}

void ShootDark(SceneDriver& driver, QDialog& dialog) {
    if (dialog.objectName() != ObjectName(ui::Notebook)) {
        dialog.close();
        return;
    }
    auto* tabs = dialog.findChild<QTabWidget*>(ObjectName(ui::NotebookTabs));
    // Index 2 is the logging page.
    tabs->setCurrentIndex(2);
    driver.Shoot(dialog, "notebook-dark-en");
    tabs->setCurrentIndex(0);
    dialog.close();
}

// The notebook's line about saving, after a change of port.
void ShootSave(SceneDriver& driver, QDialog& dialog) {
    if (dialog.objectName() != ObjectName(ui::Notebook)) {
        dialog.close();
        return;
    }
    auto* port = dialog.findChild<QLineEdit*>(ObjectName(ui::BasicPort));
    port->selectAll();
    // Differs from the stored 8080, so the picture is taken with an unsaved change.
    QTest::keyClicks(port, "8081");
    driver.Shoot(dialog, "notebook-save-en");
    dialog.close();
}

// The question after a failed save: the file cannot be written (it has
// become a link into a folder that does not exist); Retry then succeeds
// once the link is gone.
void ShootFailedSave(SceneDriver& driver, QDialog& dialog) {
    // Second call in time: closing the notebook at the end of this function starts the save that
    // fails and brings this dialog up.
    if (dialog.objectName() == ObjectName(ui::SaveFailed)) {
        driver.Shoot(dialog, "save-failed-en");
        // Removes the link itself, not its target. It must happen before the click, which tries
        // the write again at once.
        QFile::remove("Bramblex.ini");
        dialog.findChild<QPushButton*>(ObjectName(ui::SaveFailedRetry))->click();
        return;
    }
    if (dialog.objectName() != ObjectName(ui::Notebook)) {
        dialog.close();
        return;
    }
    auto* port = dialog.findChild<QLineEdit*>(ObjectName(ui::BasicPort));
    port->selectAll();
    QTest::keyClicks(port, "8081");
    // The real file has to go first, since QFile::link does not replace an existing one. The
    // notebook has read its values by now.
    QFile::remove("Bramblex.ini");
    QFile::link("/nonexistent/folder/Bramblex.ini", "Bramblex.ini");
    dialog.close();
}

// A namespace-scope object, so the scenes register themselves during static initialization and
// nothing has to call them. The last entry of each row prepares the files before the dialogs are
// shown.
SceneRegistration registration({
    {"notebook-en", "en", "l", {}, ShootNotebook("en"), ExampleConfiguration},
    {"notebook-de", "de", "l", {}, ShootNotebook("de"), ExampleConfiguration},
    {"notebook-dark", "en", "l", {}, ShootDark, DarkTheme},
    {"notebook-save", "en", "l", {}, ShootSave, ExampleConfiguration},
    {"save-failed", "en", "l", {}, ShootFailedSave, ExampleConfiguration},
});

}  // namespace
}  // namespace bx::setup::screenshots
