#pragma once
// The configuration file being edited, as the pages see it: one interface
// with a local implementation (the configuration library on a file in the
// working directory) and a remote one (the remote configuration service).
// A page is handed the store it works on; nothing is global. Every page
// does Open, its reads or writes, Close. Writes and Close report whether
// they took effect. Used from one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx::setup {

// Item sizes above this are refused: a reply must not make Setup allocate
// without bound.
inline constexpr size_t StoreItemSizeLimit = 16 * 1024 * 1024;

struct StringListIterator {
    size_t position = 0;
    size_t size = 0;
    std::string data;
};
// The next string cut to capacity-1 bytes; empty at the end.
std::string NextString(StringListIterator& iterator, size_t capacity);

class ConfigStore {
public:
    virtual ~ConfigStore() = default;

    virtual bool IsRemote() const = 0;
    // The configuration file this store edits ("Bramblex.tni").
    virtual const std::string& FileName() const = 0;

    // True when the file is usable.
    virtual bool Open() = 0;
    // False when what was written could not be committed.
    virtual bool Close() = 0;
    // Why the last failed operation failed ("" when nothing failed), for a
    // message that names the reason.
    virtual std::string Reason() const { return {}; }

    // The primitives of each implementation.
    // Size of an item; nullopt when not found.
    virtual std::optional<size_t> ItemSize(std::string_view app, std::string_view key) = 0;
    // Reads `size` bytes (the caller knows the size) into buf of bufSize bytes.
    virtual bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) = 0;
    virtual bool PutBinary(std::string_view app, std::string_view key, std::string_view bytes) = 0;
    virtual bool DeleteKey(std::string_view app, std::string_view key) = 0;
    virtual bool DeleteApp(std::string_view app) = 0;

    // Built on the primitives, the same for every implementation.
    // True only when found with exactly `size` bytes; the variable is untouched otherwise.
    bool Get(std::string_view app, std::string_view key, void* variable, size_t size);
    template <class T>
    bool Get(std::string_view app, std::string_view key, T& variable) {
        return Get(app, key, &variable, sizeof variable);
    }
    // False when absent or longer than capacity bytes (never cut); the text
    // ends at its first NUL.
    bool GetString(std::string_view app, std::string_view key, std::string& out, size_t capacity);
    std::unique_ptr<StringListIterator> GetStringList(std::string_view app, std::string_view key);
    // Every string of a list, each cut to capacity-1 bytes.
    std::vector<std::string> ReadStringList(std::string_view app, std::string_view key, size_t capacity);

    bool PutBinary(std::string_view app, std::string_view key, const void* data, size_t size) {
        return PutBinary(app, key, std::string_view(static_cast<const char*>(data), size));
    }
    template <class T>
    bool Put(std::string_view app, std::string_view key, const T& variable) {
        return PutBinary(app, key, &variable, sizeof variable);
    }
    // The characters up to the first NUL, without it.
    bool PutString(std::string_view app, std::string_view key, std::string_view text);
    bool CopyKey(std::string_view app1, std::string_view key1, std::string_view app2, std::string_view key2);
    // Moves every item of oldApp to newApp; an item that cannot be read
    // stays where it is (and so does its application). True when all moved.
    bool RenameApp(std::string_view oldApp, std::string_view newApp);
};

}  // namespace bx::setup
