// The notebook's four pages and the domain editor, in English and German,
// on a small configuration like the example site's.
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "common/config/vellum.h"
#include "screenshot_scenes.h"
#include "setup/shell/object_names.h"

namespace bx::setup::screenshots {
namespace {

void ExampleConfiguration() {
    VellumHandle h = Vellum_CreateINIFile("Bramblex.ini");
    auto cardinal = [&h](std::string_view key, uint32_t value) { Vellum_INIPutBinary(h, "$SYS", key, &value, 4); };
    auto list = [&h](std::string_view app, std::string_view key, std::vector<std::string> names) {
        std::string bytes = EncodeStringList(names);
        Vellum_INIPutBinary(h, app, key, bytes.data(), bytes.size());
    };
    cardinal("ServerPort", 8080);
    cardinal("Timeout", 120);
    cardinal("MaxClients", 100);
    cardinal("TransLevel", 3);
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

auto ShootNotebook(const std::string& language) {
    return [language](SceneDriver& driver, QDialog& dialog) {
        if (dialog.objectName() == ObjectName(ui::DomainEditor)) {
            driver.Shoot(dialog, "domain-editor-" + language);
            dialog.reject();
            return;
        }
        if (dialog.objectName() != ObjectName(ui::Notebook)) {
            dialog.close();
            return;
        }
        auto* tabs = dialog.findChild<QTabWidget*>(ObjectName(ui::NotebookTabs));
        const char* pages[] = {"basic", "domains", "logging", "about"};
        for (int i = 0; i < 4; ++i) {
            tabs->setCurrentIndex(i);
            driver.Shoot(dialog, std::string("notebook-") + pages[i] + "-" + language);
        }
        tabs->setCurrentIndex(1);
        auto* list = dialog.findChild<QListWidget*>(ObjectName(ui::DomainsList));
        list->setCurrentRow(0);
        dialog.findChild<QPushButton*>(ObjectName(ui::DomainsEdit))->click();  // runs the editor
        tabs->setCurrentIndex(0);
        dialog.close();
    };
}

SceneRegistration registration({
    {"notebook-en", "en", "l", {}, ShootNotebook("en"), ExampleConfiguration},
    {"notebook-de", "de", "l", {}, ShootNotebook("de"), ExampleConfiguration},
});

}  // namespace
}  // namespace bx::setup::screenshots
