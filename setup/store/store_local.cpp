// The store on a local configuration file, one handle between open and close.
#include <cstring>

#include "setup/store/store.h"
#include "setup/store/store_backend.h"

namespace bx::setup::local {
namespace {

VellumHandle& Handle() {
    static VellumHandle handle;
    return handle;
}

}  // namespace

bool Open(const std::string& fileName) {
    Close();
    Handle() = OpenOrCreateFile(fileName);
    return Vellum_INIValid(Handle());
}

void Close() {
    // A failed commit is not reported: writes of the store are silent.
    Vellum_CloseINIFile(Handle());
}

std::optional<size_t> ItemSize(std::string_view app, std::string_view key) {
    size_t size = 0;
    if (!Vellum_ItemSize(Handle(), app, key, size)) return std::nullopt;
    return size;
}

bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) {
    auto bytes = Vellum_INIGetBytes(Handle(), app, key);
    if (!bytes || bytes->size() != size || size > bufSize) return false;
    if (size > 0) std::memcpy(buf, bytes->data(), size);
    return true;
}

void PutBinary(std::string_view app, std::string_view key, std::string_view bytes) {
    if (Vellum_INIValid(Handle())) Vellum_INIPutBinary(Handle(), app, key, bytes.data(), bytes.size());
}

void DeleteKey(std::string_view app, std::string_view key) {
    if (Vellum_INIValid(Handle())) Vellum_INIDeleteKey(Handle(), app, key);
}

void DeleteApp(std::string_view app) {
    if (Vellum_INIValid(Handle())) Vellum_INIDeleteApp(Handle(), app);
}

}  // namespace bx::setup::local
