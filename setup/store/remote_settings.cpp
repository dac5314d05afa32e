// The remote connection details in the Setup settings file; the password
// in the desktop's secret service, never in the file.
#include <string>

#include "common/config/item_table.h"
#include "setup/store/password_vault.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/store_texts.h"

namespace bx::setup {
namespace {

// Each capacity counts one place more than the text may fill: Cut passes capacity - 1 on, so a
// password of capacity 32 keeps at most 31.
constexpr size_t HostCapacity = 512;
constexpr size_t DirectoryCapacity = 512;
constexpr size_t PasswordCapacity = 32;

struct RemoteState {
    RemoteSettings settings;
    std::string product = "Bramblex";
    std::string program = "Setup";
    bool languageLoaded = false;
};

RemoteState& State() {
    static RemoteState state;
    return state;
}

// The capacity must be at least 1, since 0 - 1 would wrap to the largest size_t and cut nothing.
std::string Cut(std::string_view text, size_t capacity) {
    return std::string(text.substr(0, UTF8CutLength(text, capacity - 1)));
}

}  // namespace

RemoteSettings& CurrentRemoteSettings() { return State().settings; }

// False means either that the file could not be used or that remote mode is not selected; in the
// first case the settings are left at their defaults, because they are reset before the file is
// opened.
bool LoadRemoteSettings(std::string_view productName, std::string_view programName, bool languageLoaded) {
    RemoteState& s = State();
    s.product.assign(productName);
    s.program.assign(programName);
    s.languageLoaded = languageLoaded;
    s.settings = RemoteSettings{};
    RemoteDisconnect();
    VellumHandle file = OpenSetupSettings();
    if (!Vellum_INIValid(file)) {
        Vellum_CloseINIFile(file);
        return false;
    }
    RemoteSettings& r = s.settings;
    // Only the number 1 selects remote mode. A missing entry, "yes" or "2" reads as local.
    bool selected = ReadSettingNumber(file, s.program, "Remote") == 1u;
    std::string text;
    if (Vellum_INIGetString(file, s.program, "Directory", text, DirectoryCapacity)) r.directory = text;
    r.port = ReadSettingNumber(file, s.program, "Port").value_or(DefaultRemotePort);
    if (Vellum_INIGetString(file, s.program, "Host", text, HostCapacity)) r.host = text;
    // A plain password left by an older Setup is still used; the next save
    // moves it into the secret service and out of the file.
    std::string plain;
    bool hasPlain = Vellum_INIGetString(file, s.program, "Password", plain, PasswordCapacity);
    Vellum_CloseINIFile(file);
    std::string kept;
    // The vault key is built from host and port, so both must be read first. A password in the
    // vault wins over a plain one, which serves only when this read gives no Ok.
    if (CurrentVault().Read(VaultKey(r.host, r.port), kept) == VaultResult::Ok) {
        r.password = Cut(kept, PasswordCapacity);
    } else if (hasPlain) {
        r.password = plain;
    }
    return selected;
}

// The result speaks for the settings file alone; an unavailable vault shows only in the note. The
// new settings take effect for the running program before either is written, so they hold even
// when saving fails.
bool SaveRemoteSettings(const RemoteSettings& given, std::string* passwordNote) {
    RemoteState& s = State();
    RemoteSettings r;
    r.host = Cut(given.host, HostCapacity);
    r.port = given.port;
    r.password = Cut(given.password, PasswordCapacity);
    r.directory = Cut(given.directory, DirectoryCapacity);
    // One trailing separator is dropped: "conf/" becomes "conf".
    if (!r.directory.empty() && (r.directory.back() == '/' || r.directory.back() == '\\')) r.directory.pop_back();
    s.settings = r;

    std::string note;
    PasswordVault& vault = CurrentVault();
    std::string key = VaultKey(r.host, r.port);
    // An empty password removes the entry, otherwise the old one would return at the next load.
    // The key uses the cut host, the same text that goes into the file and is read back.
    VaultResult stored = r.password.empty() ? vault.Remove(key) : vault.Write(key, r.password);
    if (stored == VaultResult::Unavailable && !r.password.empty())
        note = StoreText("Remote.passwordnote",
                             "No secret service is available: the password is kept for this run only");

    VellumHandle file = OpenSetupSettings();
    bool ok = Vellum_INIValid(file);
    if (ok) {
        Vellum_INIPutString(file, s.program, "Host", r.host);
        WriteSettingNumber(file, s.program, "Port", r.port);
        Vellum_INIPutString(file, s.program, "Directory", r.directory);
        Vellum_INIDeleteKey(file, s.program, "Password");  // never kept in clear
    }
    // The close comes first in the condition so that it also runs for a file that is not valid.
    ok = Vellum_CloseINIFile(file) && ok;
    if (passwordNote) *passwordNote = note;
    return ok;
}

std::string RemoteServiceName() {
    const RemoteSettings& r = State().settings;
    // A bare IPv6 literal is bracketed, so that its port stands apart.
    const bool bareIPv6 = r.host.find(':') != std::string::npos && r.host.front() != '[';
    return (bareIPv6 ? "[" + r.host + "]" : r.host) + ":" + std::to_string(r.port);
}

}  // namespace bx::setup
