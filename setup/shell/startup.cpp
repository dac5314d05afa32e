// Start-up steps of Setup, in the order the program depends on: the form
// decides the file names, the settings file must exist before the language
// code and the remote settings are read from it.
#include "setup/shell/startup.h"

#include "common/config/config_choice.h"
#include "common/config/schema.h"
#include "common/config/vellum.h"
#include "setup/ui/language.h"
#include "setup/ui/window_settings.h"
#include "setup/store/edit_marker.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/store_texts.h"

namespace bx::setup {
namespace {

void WriteFontDefaults(VellumHandle& h) {
    for (const schema::ItemDef* def : {&schema::FontMainNotebook, &schema::FontDomainEditor}) {
        std::string font;
        if (!Vellum_INIGetString(h, def->app, def->key, font, FontTextCapacity) || font.empty())
            Vellum_INIPutString(h, def->app, def->key, DefaultFontText);
    }
}

std::string StoredLanguage(const VellumHandle& h) {
    std::string code;
    if (!Vellum_INIGetString(h, schema::SetupLanguage.app, schema::SetupLanguage.key, code,
                             schema::SetupLanguage.capacity) ||
        code.empty())
        code = DefaultLanguageSetting;
    return code;
}

}  // namespace

OpeningMode ScanOpeningMode(std::string_view commandLine) {
    OpeningMode mode = OpeningMode::None;
    for (char c : commandLine.substr(0, CommandLineLength)) {
        switch (c) {
            case 'L':
            case 'l':
                mode = OpeningMode::Local;
                break;
            case 'R':
            case 'r':
                mode = OpeningMode::Remote;
                break;
            case 'G':
            case 'g':
                if (mode == OpeningMode::None) mode = OpeningMode::Go;
                break;
            default:
                break;
        }
    }
    return mode;
}

StartupResult StartSetup(std::string_view commandLine) {
    StartupResult result;
    result.mode = ScanOpeningMode(commandLine);
    SetStoreTextSource([](std::string_view key, std::string_view english, std::string_view a, std::string_view b) {
        return TextOrEnglish(key, english, a, b);
    });
    SetupChoice choice = ScanSetupCommandLine(commandLine);
    result.formGiven = choice.useTNI;
    result.useTNI = ChooseSetupForm(choice);
    StoreSetFileNames(result.useTNI);

    // A damaged file is moved aside before anything opens it; the notice is
    // worded once the language is known.
    StoreClearNotice();
    std::string damagedSetup = Vellum_MoveDamagedAside(SetupFileName());
    std::string damagedServer = Vellum_MoveDamagedAside(ServerFileName());

    std::string code = std::string(DefaultLanguageSetting);
    {
        VellumHandle h = OpenSetupSettings();
        if (Vellum_INIValid(h)) {
            WriteFontDefaults(h);
            code = StoredLanguage(h);
        }
        Vellum_CloseINIFile(h);
    }
    // No configuration file is created here: a remote edit must leave none
    // behind in the working directory; GO for local editing creates it.

    StartLanguage(code);
    {
        VellumHandle h = OpenSetupSettings();
        if (Vellum_INIValid(h)) Vellum_INIPutString(h, schema::SetupLanguage.app, schema::SetupLanguage.key, code);
        Vellum_CloseINIFile(h);
    }

    result.remoteSelected = LoadRemoteSettings(ProductName, SetupProgramName, CurrentLanguage().handle != nullptr);

    auto add = [&result](const std::string& text) {
        if (text.empty()) return;
        if (!result.notice.empty()) result.notice += "  ";
        result.notice += text;
    };
    for (const auto& [name, aside] : {std::pair{SetupFileName(), damagedSetup}, {ServerFileName(), damagedServer}})
        if (!aside.empty())
            add(TextOrEnglish("Notice.damagedmoved", "%a was damaged and has been moved to %b", name, aside));
    add(StoreLastNotice());  // a damaged file that could not be moved, left untouched
    if (std::optional<long> other = OtherLocalEditor())
        add(TextOrEnglish("Notice.othersetup",
                          "Another Setup (process %a) is editing the configuration in this folder: when both save, "
                          "the second is asked before it overwrites what the first changed.",
                          *other > 0 ? std::to_string(*other) : std::string("?")));
    return result;
}

void WriteRemoteSelected(bool remote) {
    VellumHandle h = OpenSetupSettings();
    if (Vellum_INIValid(h)) WriteSettingNumber(h, schema::SetupRemote.app, schema::SetupRemote.key, remote ? 1 : 0);
    Vellum_CloseINIFile(h);
}

}  // namespace bx::setup
