#pragma once
// The primitive store operations of each mode; store.cpp builds the rest
// (exact-size reads, strings, lists, copy and rename) on top of them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bx::setup {

// Item sizes above this are refused: a reply must not make Setup allocate
// without bound.
inline constexpr size_t StoreItemSizeLimit = 16 * 1024 * 1024;

namespace local {
bool Open(const std::string& fileName);
void Close();
std::optional<size_t> ItemSize(std::string_view app, std::string_view key);
bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size);
void PutBinary(std::string_view app, std::string_view key, std::string_view bytes);
void DeleteKey(std::string_view app, std::string_view key);
void DeleteApp(std::string_view app);
}  // namespace local

namespace remote {
// The name as the service expects it: the extension in upper case ("Bramblex.INI").
std::string WireFileName(std::string_view fileName);
bool Open(const std::string& fileName);
std::optional<size_t> ItemSize(std::string_view app, std::string_view key);
bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size);
void PutBinary(std::string_view app, std::string_view key, std::string_view bytes);
void DeleteKey(std::string_view app, std::string_view key);
void DeleteApp(std::string_view app);
}  // namespace remote

// Records a notice for StoreLastNotice.
void SetStoreNotice(std::string text);

}  // namespace bx::setup
