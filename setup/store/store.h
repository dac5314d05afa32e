#pragma once
// One store interface over the configuration file: local (through the
// configuration library) or remote (through the remote protocol). The mode
// is fixed once, at GO. Every page does StoreOpen, its reads or writes,
// StoreClose. Reads report absent items; failed writes are silent.
// User-interface thread only: no locking.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/config/vellum.h"

namespace bx::setup {

// "Bramblex.ini"/"Bramblex.tni" and "Setup.ini"/"Setup.tni", fixed at start-up.
void StoreSetFileNames(bool useTNI);
const std::string& ServerFileName();
const std::string& SetupFileName();

void StoreSetRemote(bool remote);
bool StoreIsRemote();

bool StoreOpen(const std::string& fileName);
void StoreClose();

// Size of an item; nullopt when not found.
std::optional<size_t> StoreItemSize(std::string_view app, std::string_view key);
// True only when found with exactly `size` bytes; the variable is untouched otherwise.
bool StoreGet(std::string_view app, std::string_view key, void* variable, size_t size);
template <class T>
bool StoreGet(std::string_view app, std::string_view key, T& variable) {
    return StoreGet(app, key, &variable, sizeof variable);
}
// Reads `size` bytes (the caller knows the size) into buf of bufSize bytes.
bool StoreGetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size);
// False when absent or longer than capacity bytes (never cut); the text ends
// at its first NUL.
bool StoreGetString(std::string_view app, std::string_view key, std::string& out, size_t capacity);

struct StringListIterator {
    size_t position = 0;
    size_t size = 0;
    std::string data;
};
std::unique_ptr<StringListIterator> StoreGetStringList(std::string_view app, std::string_view key);
// The next string cut to capacity-1 bytes; empty at the end.
std::string StoreNextString(StringListIterator& iterator, size_t capacity);
void StoreCloseStringList(std::unique_ptr<StringListIterator> iterator);

void StorePutBinary(std::string_view app, std::string_view key, const void* data, size_t size);
template <class T>
void StorePut(std::string_view app, std::string_view key, const T& variable) {
    StorePutBinary(app, key, &variable, sizeof variable);
}
void StorePutString(std::string_view app, std::string_view key, std::string_view text);
void StoreDeleteKey(std::string_view app, std::string_view key);
void StoreDeleteApp(std::string_view app);
void StoreCopyKey(std::string_view app1, std::string_view key1, std::string_view app2, std::string_view key2);
void StoreRenameApp(std::string_view oldApp, std::string_view newApp);

// Opens a local file (configuration or settings), creating it when it is
// missing. A damaged file is never overwritten: it is moved aside first
// ("<name>.damaged-<stamp>") and StoreLastNotice says so; when it cannot be
// moved, the handle stays not valid.
VellumHandle OpenOrCreateFile(const std::string& fileName);
// OpenOrCreateFile(SetupFileName()).
VellumHandle OpenSetupSettings();
// The latest notice for the user ("" when none), in the current language:
// a damaged file moved aside, or one that could not be.
std::string StoreLastNotice();
void StoreClearNotice();

// Start-up only, on local files: decided and the form.
bool StoreChooseDefault(std::string_view programName, bool& useTNI);
void StoreCommitChoice(std::string_view programName, bool useTNI);

// Setup settings file helpers (always local, on an open handle).
std::optional<uint32_t> ReadSettingNumber(const VellumHandle& handle, std::string_view app, std::string_view key);
void WriteSettingNumber(VellumHandle& handle, std::string_view app, std::string_view key, uint32_t number);

}  // namespace bx::setup
