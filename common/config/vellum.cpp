// The library's entry points: the form chosen by the extension, reads from
// the handle's snapshot, changes through the form.
#include "common/config/vellum.h"

#include <cstring>

#include "common/config/tni_format.h"
#include "common/config/vellum_file.h"
#include "common/text/ascii_case.h"

namespace bx {
namespace {

// A handle for a name whose form cannot be told.
class UnknownForm final : public VellumFile {
public:
    UnknownForm() { error = "unknown file form (extension must be .ini or .tni)"; }
    // There is nothing to write, so closing succeeds although each change was refused.
    bool Close() override { return true; }

protected:
    bool BeginWrite() override { return false; }
    bool StorePut(std::string_view, std::string_view, std::string_view) override { return false; }
    bool StoreDeleteApp(std::string_view) override { return false; }
    bool StoreDeleteKey(std::string_view, std::string_view) override { return false; }
};

// An unknown extension still yields a handle rather than null, so the caller can ask
// Vellum_INIError for the reason.
VellumHandle Open(const std::string& fileName, bool create) {
    switch (VellumFormOf(fileName)) {
        case VellumForm::INI:
            return OpenINIForm(fileName, create);
        case VellumForm::TNI:
            return OpenTNIForm(fileName, create);
        case VellumForm::Unknown:
            break;
    }
    return VellumHandle(new UnknownForm());
}

}  // namespace

VellumForm VellumFormOf(std::string_view fileName) {
    // The directory is cut off first, so a dot in it is not taken for an extension:
    // "conf.d/bramblex" is Unknown. The last dot counts, so "a.ini.bak" is Unknown too.
    size_t slash = fileName.rfind('/');
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return VellumForm::Unknown;
    std::string_view ext = base.substr(dot);
    if (EqualsNoCase(ext, ".ini")) return VellumForm::INI;
    if (EqualsNoCase(ext, ".tni")) return VellumForm::TNI;
    return VellumForm::Unknown;
}

VellumHandle Vellum_OpenINIFile(const std::string& fileName) { return Open(fileName, false); }
VellumHandle Vellum_CreateINIFile(const std::string& fileName) { return Open(fileName, true); }

bool Vellum_INIValid(const VellumHandle& handle) { return handle && handle->valid; }

std::string Vellum_INIError(const VellumHandle& handle) {
    if (!handle) return "no file";
    return handle->valid ? std::string() : handle->error;
}

bool Vellum_FileMissing(const VellumHandle& handle) { return handle && handle->missing; }

bool Vellum_CloseINIFile(VellumHandle& handle) {
    std::string reason;
    return Vellum_CloseINIFile(handle, reason);
}

// The handle is released whether or not the write succeeded, so a failed close cannot be retried
// on it. A null handle counts as closed.
bool Vellum_CloseINIFile(VellumHandle& handle, std::string& reason) {
    reason.clear();
    if (!handle) return true;
    bool ok = handle->Close();
    // The reason has to be copied out before reset() destroys the object that holds it.
    if (!ok) reason = handle->error.empty() ? std::string("the changes could not be written") : handle->error;
    handle.reset();
    return ok;
}

// The single read path behind INIGet, ItemSize, INIGetString and GetStringList, so an empty
// application or key means a list in those as well. The result is a copy, independent of the
// handle.
std::optional<std::string> Vellum_INIGetBytes(const VellumHandle& handle, std::string_view app, std::string_view key) {
    if (!Vellum_INIValid(handle)) return std::nullopt;
    const ItemTable& table = handle->table;
    if (app.empty()) return EncodeStringList(table.Apps());
    if (key.empty()) {
        // Tells an unknown application, which is nullopt, from one whose key list is returned.
        if (!table.HasApp(app)) return std::nullopt;
        return EncodeStringList(table.Keys(app));
    }
    if (const std::string* value = table.Find(app, key)) return *value;
    return std::nullopt;
}

bool Vellum_INIGet(const VellumHandle& handle, std::string_view app, std::string_view key, void* variable,
                   size_t size) {
    auto bytes = Vellum_INIGetBytes(handle, app, key);
    // A size mismatch fails before anything is copied, so variable keeps its old contents.
    if (!bytes || bytes->size() != size) return false;
    // A zero-size read may come with a null variable, which memcpy does not permit even for 0
    // bytes.
    if (size > 0) std::memcpy(variable, bytes->data(), size);
    return true;
}

bool Vellum_ItemSize(const VellumHandle& handle, std::string_view app, std::string_view key, size_t& size) {
    auto bytes = Vellum_INIGetBytes(handle, app, key);
    if (!bytes) return false;
    size = bytes->size();
    return true;
}

bool Vellum_INIGetString(const VellumHandle& handle, std::string_view app, std::string_view key, std::string& out,
                         size_t capacity) {
    auto bytes = Vellum_INIGetBytes(handle, app, key);
    if (!bytes) return false;
    std::string_view text = *bytes;
    // Without a NUL, find gives npos and substr keeps the whole value.
    text = text.substr(0, text.find('\0'));
    // One byte of capacity is set aside for a terminator: capacity 5 leaves room for 4. Capacities
    // 0 and 1 both give an empty string, and the call still returns true.
    size_t room = capacity > 0 ? capacity - 1 : 0;
    out.assign(text.substr(0, UTF8CutLength(text, room)));
    return true;
}

bool Vellum_INIPutBinary(VellumHandle& handle, std::string_view app, std::string_view key, const void* data,
                         size_t size) {
    if (!handle) return false;
    // The length travels with the pointer, so the data may contain NUL bytes.
    return handle->Put(app, key, std::string_view(static_cast<const char*>(data), size));
}

bool Vellum_INIPutString(VellumHandle& handle, std::string_view app, std::string_view key, std::string_view text) {
    return handle && handle->Put(app, key, text);
}

bool Vellum_INIDeleteApp(VellumHandle& handle, std::string_view app) { return handle && handle->DeleteApp(app); }

bool Vellum_INIDeleteKey(VellumHandle& handle, std::string_view app, std::string_view key) {
    return handle && handle->DeleteKey(app, key);
}

// A handle that is not valid gives the same empty result as a file with no applications; use
// Vellum_INIValid to tell them apart.
std::vector<std::string> Vellum_Applications(const VellumHandle& handle) {
    return Vellum_INIValid(handle) ? handle->table.Apps() : std::vector<std::string>{};
}

std::vector<std::string> Vellum_Keys(const VellumHandle& handle, std::string_view app) {
    return Vellum_INIValid(handle) ? handle->table.Keys(app) : std::vector<std::string>{};
}

std::unique_ptr<VellumStringList> Vellum_GetStringList(const VellumHandle& handle, std::string_view app,
                                                       std::string_view key) {
    auto bytes = Vellum_INIGetBytes(handle, app, key);
    // An absent item becomes an iterator over no data, so callers get an object in either case and
    // need no null test.
    return std::make_unique<VellumStringList>(bytes ? std::move(*bytes) : std::string());
}

std::string Vellum_DumpText(const VellumHandle& handle) {
    // No layout is passed, so the dump is in the plain form, without the file's comments or
    // original lines.
    return Vellum_INIValid(handle) ? tni::Format(handle->table) : std::string();
}

std::string Vellum_ValueText(std::string_view bytes, std::string_view key) { return tni::ValueText(bytes, key); }

}  // namespace bx
