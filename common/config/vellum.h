#pragma once
// The configuration library. An item is named by an application and a key
// and holds a block of bytes. Two forms: INI (an SQLite 3 database) and TNI
// (a readable text file of our own); the extension (".ini"/".tni", any
// case) picks the form. A reader never sees a half-written file; one
// open .. close of a writer is one atomic change. A damaged file is
// reported not valid with a reason and never crashes a reader.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

class VellumFile;  // opaque
}  // namespace bx

// The handle's deleter lives in the library, so callers need not see VellumFile.
template <>
struct std::default_delete<bx::VellumFile> {
    void operator()(bx::VellumFile* file) const;
};

namespace bx {
using VellumHandle = std::unique_ptr<VellumFile>;

// The largest file the text form reads; a bigger one is not valid.
inline constexpr size_t VellumMaxTextSize = 16 * 1024 * 1024;

enum class VellumForm { INI, TNI, Unknown };
VellumForm VellumFormOf(std::string_view fileName);

// Opens an existing file (never creates). Always returns a handle; test it
// with Vellum_INIValid. A missing file is not valid with reason "missing".
VellumHandle Vellum_OpenINIFile(const std::string& fileName);
// Creates a new, empty file (an existing one is replaced at close).
VellumHandle Vellum_CreateINIFile(const std::string& fileName);
bool Vellum_INIValid(const VellumHandle& handle);
// Why the file is not valid ("" when valid): e.g. "missing", "line 12: ...".
std::string Vellum_INIError(const VellumHandle& handle);
bool Vellum_FileMissing(const VellumHandle& handle);
// Commits a writer's changes atomically; false when they could not be written.
bool Vellum_CloseINIFile(VellumHandle& handle);
// The same, with why the changes could not be written ("" when they were).
bool Vellum_CloseINIFile(VellumHandle& handle, std::string& reason);

// Raw bytes of an item; nullopt when absent. An empty key reads the
// application's key list as a string list (each key, NUL, final NUL); an
// empty application reads the list of applications the same way.
std::optional<std::string> Vellum_INIGetBytes(const VellumHandle& handle, std::string_view app, std::string_view key);
// Exact-size read into a variable: true only when the item's size is size.
bool Vellum_INIGet(const VellumHandle& handle, std::string_view app, std::string_view key, void* variable, size_t size);
bool Vellum_ItemSize(const VellumHandle& handle, std::string_view app, std::string_view key, size_t& size);
// The text up to its first NUL, cut to capacity-1 bytes (never inside a UTF-8 sequence).
bool Vellum_INIGetString(const VellumHandle& handle, std::string_view app, std::string_view key, std::string& out,
                         size_t capacity);
bool Vellum_INIPutBinary(VellumHandle& handle, std::string_view app, std::string_view key, const void* data,
                         size_t size);
bool Vellum_INIPutString(VellumHandle& handle, std::string_view app, std::string_view key, std::string_view text);
bool Vellum_INIDeleteApp(VellumHandle& handle, std::string_view app);
bool Vellum_INIDeleteKey(VellumHandle& handle, std::string_view app, std::string_view key);

// Applications in file order, and the keys of one application in file order.
std::vector<std::string> Vellum_Applications(const VellumHandle& handle);
std::vector<std::string> Vellum_Keys(const VellumHandle& handle, std::string_view app);

// String-list iterator over an item (each string NUL-ended, then one more NUL).
class VellumStringList {
public:
    explicit VellumStringList(std::string data) : data_(std::move(data)) {}
    // Next string cut to capacity-1 bytes; false at the end (an empty string or the end of the item).
    bool Next(std::string& out, size_t capacity);

private:
    std::string data_;
    size_t pos_ = 0;
};
std::unique_ptr<VellumStringList> Vellum_GetStringList(const VellumHandle& handle, std::string_view app,
                                                       std::string_view key);
// Encodes a list in the stored form (an empty list is an item of length 0).
std::string EncodeStringList(const std::vector<std::string>& strings);
std::vector<std::string> DecodeStringList(std::string_view data, size_t capacity = std::string::npos);

// Decides between Bramblex.ini and Bramblex.tni in the working directory
// (programName "Bramblex"): true and useTNI when the form can be told.
bool Vellum_ChooseDefaultINI(std::string_view programName, bool& useTNI);
// Records the choice ("$SYS"/"UseTNI") in every form of the file that exists.
bool Vellum_CommitTNIDecision(std::string_view programName, bool useTNI);

// Window position stored under a label: application = label, key
// "WindowPos", 8 bytes (x, y as signed 32-bit little-endian).
bool Vellum_StoreWindowPosition(const std::string& iniFile, std::string_view label, int32_t x, int32_t y);
bool Vellum_ReadWindowPosition(const std::string& iniFile, std::string_view label, int32_t& x, int32_t& y);

// The whole file as TNI text (for dumps), and one item's value in that syntax.
std::string Vellum_DumpText(const VellumHandle& handle);
std::string Vellum_ValueText(std::string_view bytes, std::string_view key = {});

// A damaged file is moved aside to "<name>.damaged-<yyyymmdd-hhmmss>";
// returns the new name, or "" when nothing was moved.
std::string Vellum_MoveDamagedAside(const std::string& fileName);

}  // namespace bx
