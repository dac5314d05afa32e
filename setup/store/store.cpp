// The store operations, the same for both modes over each mode's primitives.
#include "setup/store/store.h"

#include <cstring>
#include <vector>

#include "common/config/item_table.h"
#include "setup/store/store_backend.h"

namespace bx::setup {
namespace {

// Key names are read whole for a rename: a cut name would lose its item
// when the old application is deleted.
constexpr size_t RenameKeyCapacity = 64 * 1024;

}  // namespace

bool StoreOpen(const std::string& fileName) { return StoreIsRemote() ? remote::Open(fileName) : local::Open(fileName); }

void StoreClose() {
    if (!StoreIsRemote()) local::Close();
}

std::optional<size_t> StoreItemSize(std::string_view app, std::string_view key) {
    return StoreIsRemote() ? remote::ItemSize(app, key) : local::ItemSize(app, key);
}

bool StoreGetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) {
    return StoreIsRemote() ? remote::GetTrusted(app, key, buf, bufSize, size)
                           : local::GetTrusted(app, key, buf, bufSize, size);
}

bool StoreGet(std::string_view app, std::string_view key, void* variable, size_t size) {
    auto found = StoreItemSize(app, key);
    if (!found || *found != size) return false;
    // Read aside, so that a failed read leaves the variable as it was.
    std::vector<char> block(size);
    if (!StoreGetTrusted(app, key, block.data(), size, size)) return false;
    if (size > 0) std::memcpy(variable, block.data(), size);
    return true;
}

bool StoreGetString(std::string_view app, std::string_view key, std::string& out, size_t capacity) {
    auto size = StoreItemSize(app, key);
    if (!size || *size > capacity) return false;
    std::string text(*size, '\0');
    if (!StoreGetTrusted(app, key, text.data(), text.size(), text.size())) return false;
    text.resize(std::strlen(text.c_str()));
    out = std::move(text);
    return true;
}

std::unique_ptr<StringListIterator> StoreGetStringList(std::string_view app, std::string_view key) {
    auto it = std::make_unique<StringListIterator>();
    it->size = StoreItemSize(app, key).value_or(0);
    if (it->size > 0) {
        it->data.assign(it->size, '\0');
        if (!StoreGetTrusted(app, key, it->data.data(), it->size, it->size)) it->data[0] = '\0';
    }
    return it;
}

std::string StoreNextString(StringListIterator& iterator, size_t capacity) {
    if (iterator.position >= iterator.size) return {};
    std::string_view rest = std::string_view(iterator.data).substr(iterator.position);
    size_t end = rest.find('\0');
    std::string_view text = rest.substr(0, end);
    // The whole string is consumed even when it is cut, so the rest of a
    // long string never shows up as a string of its own.
    iterator.position += end == std::string_view::npos ? rest.size() : end + 1;
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    return std::string(text.substr(0, UTF8CutLength(text, room)));
}

void StoreCloseStringList(std::unique_ptr<StringListIterator> iterator) { iterator.reset(); }

void StorePutBinary(std::string_view app, std::string_view key, const void* data, size_t size) {
    std::string_view bytes(static_cast<const char*>(data), size);
    if (StoreIsRemote()) {
        remote::PutBinary(app, key, bytes);
    } else {
        local::PutBinary(app, key, bytes);
    }
}

void StorePutString(std::string_view app, std::string_view key, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    StorePutBinary(app, key, text.data(), text.size());
}

void StoreDeleteKey(std::string_view app, std::string_view key) {
    if (StoreIsRemote()) {
        remote::DeleteKey(app, key);
    } else {
        local::DeleteKey(app, key);
    }
}

void StoreDeleteApp(std::string_view app) {
    if (StoreIsRemote()) {
        remote::DeleteApp(app);
    } else {
        local::DeleteApp(app);
    }
}

namespace {

// True when the item was written to its new place.
bool CopyItem(std::string_view app1, std::string_view key1, std::string_view app2, std::string_view key2) {
    size_t size = StoreItemSize(app1, key1).value_or(0);
    if (size == 0) {
        StorePutBinary(app2, key2, "", 0);
        return true;
    }
    std::string block(size, '\0');
    if (!StoreGetTrusted(app1, key1, block.data(), size, size)) return false;
    StorePutBinary(app2, key2, block.data(), size);
    return true;
}

}  // namespace

void StoreCopyKey(std::string_view app1, std::string_view key1, std::string_view app2, std::string_view key2) {
    CopyItem(app1, key1, app2, key2);
}

void StoreRenameApp(std::string_view oldApp, std::string_view newApp) {
    if (oldApp == newApp) return;
    std::vector<std::string> keys;
    auto list = StoreGetStringList(oldApp, "");
    for (std::string key = StoreNextString(*list, RenameKeyCapacity); !key.empty();
         key = StoreNextString(*list, RenameKeyCapacity))
        keys.push_back(std::move(key));
    StoreCloseStringList(std::move(list));
    // An item that could not be read stays where it is, and so does its
    // application: a failed read must not turn a rename into a loss.
    bool allMoved = true;
    for (const std::string& key : keys) {
        if (CopyItem(oldApp, key, newApp, key)) {
            StoreDeleteKey(oldApp, key);
        } else {
            allMoved = false;
        }
    }
    if (allMoved) StoreDeleteApp(oldApp);
}

bool StoreChooseDefault(std::string_view programName, bool& useTNI) {
    return Vellum_ChooseDefaultINI(programName, useTNI);
}

void StoreCommitChoice(std::string_view programName, bool useTNI) { Vellum_CommitTNIDecision(programName, useTNI); }

}  // namespace bx::setup
