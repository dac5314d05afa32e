/*
 * Passes each item operation to the configuration library on one handle, which Open replaces and
 * Close or the destructor gives up. Open and Close keep the library's error text in reason_ when
 * they fail. Writes and deletes test the handle first and return false without a valid one.
 */
#include "setup/store/local_store.h"

#include <cstring>

#include "setup/store/store.h"

namespace bx::setup {

LocalStore::LocalStore(std::string fileName) : fileName_(std::move(fileName)) {}

// Drops the result of closing; a caller who must know whether it worked calls Close first.
LocalStore::~LocalStore() { Vellum_CloseINIFile(handle_); }

bool LocalStore::Open() {
    Close();
    handle_ = OpenOrCreateFile(fileName_);
    if (Vellum_INIValid(handle_)) return true;
    reason_ = Vellum_INIError(handle_);
    return false;
}

bool LocalStore::Close() {
    std::string reason;
    if (Vellum_CloseINIFile(handle_, reason)) return true;
    reason_ = reason;
    return false;
}

std::optional<size_t> LocalStore::ItemSize(std::string_view app, std::string_view key) {
    size_t size = 0;
    if (!Vellum_ItemSize(handle_, app, key, size)) return std::nullopt;
    return size;
}

bool LocalStore::GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) {
    auto bytes = Vellum_INIGetBytes(handle_, app, key);
    // The size must match exactly: a 3-byte item asked for as 4 bytes fails and leaves buf
    // untouched.
    if (!bytes || bytes->size() != size || size > bufSize) return false;
    if (size > 0) std::memcpy(buf, bytes->data(), size);
    return true;
}

bool LocalStore::PutBinary(std::string_view app, std::string_view key, std::string_view bytes) {
    return Vellum_INIValid(handle_) && Vellum_INIPutBinary(handle_, app, key, bytes.data(), bytes.size());
}


bool LocalStore::DeleteKey(std::string_view app, std::string_view key) {
    return Vellum_INIValid(handle_) && Vellum_INIDeleteKey(handle_, app, key);
}

bool LocalStore::DeleteApp(std::string_view app) {
    return Vellum_INIValid(handle_) && Vellum_INIDeleteApp(handle_, app);
}

}  // namespace bx::setup
