#pragma once
// What the notebook edits: the items of the configuration file read once
// (ReadSnapshot), changed in memory by the pages and the domain editor,
// and written together when the notebook closes (Commit). Until then
// nothing reaches the file, so "Discard changes" loses nothing but the
// edits, a failed write keeps every edit, and a file changed by someone
// else meanwhile is noticed before it is overwritten.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "setup/store/config_store.h"

namespace bx::setup {

// app -> key -> bytes
using ItemMap = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// Called with the items done so far and the items in all; false cancels.
using StoreProgress = std::function<bool(size_t done, size_t total)>;

struct SnapshotResult {
    bool usable = false;   // the file could be opened
    bool complete = true;  // every item was read
    bool cancelled = false;
    ItemMap items;
};
// Reads every application and item of the backend's file (the applications
// it lists, "$SYS" and every domain of "$SYS"/"Domains").
SnapshotResult ReadSnapshot(ConfigStore& backend, const StoreProgress& progress = {});

// One item to write (value) or delete (no value); an empty key deletes the
// whole application.
struct ItemChange {
    std::string app, key;
    std::optional<std::string> value;
};

// An item Setup is about to write that another program changed since the
// notebook read it.
struct ItemConflict {
    std::string app, key;
};

struct CommitResult {
    bool ok = true;
    bool cancelled = false;
    std::vector<ItemChange> written;
    std::string failedItem;  // "app/key" or the file name when the commit failed
    std::string reason;
};

class EditSession final : public ConfigStore {
public:
    EditSession(const ConfigStore& backend, SnapshotResult snapshot);

    bool IsRemote() const override { return remote_; }
    const std::string& FileName() const override { return fileName_; }
    bool Open() override { return usable_; }
    bool Close() override { return true; }
    std::optional<size_t> ItemSize(std::string_view app, std::string_view key) override;
    bool GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) override;
    using ConfigStore::PutBinary;
    bool PutBinary(std::string_view app, std::string_view key, std::string_view bytes) override;
    bool DeleteKey(std::string_view app, std::string_view key) override;
    bool DeleteApp(std::string_view app) override;

    // What differs from what was read, in a stable order ("$SYS" first).
    std::vector<ItemChange> Changes() const;
    bool Changed() const { return !Changes().empty(); }
    // The items of Changes() whose stored value is no longer what was read.
    // The domain list is merged instead when both sides only added or
    // removed names (the merged list then replaces this session's).
    std::vector<ItemConflict> FindConflicts(ConfigStore& backend, const StoreProgress& progress = {});
    // Writes Changes() to the backend; after success they count as read.
    CommitResult Commit(ConfigStore& backend, const StoreProgress& progress = {});
    // Every current item into a new local file (a copy to keep when the
    // real file cannot be written). False with reason when it failed.
    bool SaveCopy(const std::string& fileName, std::string& reason) const;

private:
    std::string Value(std::string_view app, std::string_view key, bool& found) const;
    bool remote_;
    std::string fileName_;
    bool usable_;
    ItemMap read_, current_;
};

// Three-way merge of a string list: the other side's list with this side's
// additions and removals applied; nullopt when this side also reordered.
std::optional<std::vector<std::string>> MergeNameList(const std::vector<std::string>& base,
                                                      const std::vector<std::string>& mine,
                                                      const std::vector<std::string>& theirs);

}  // namespace bx::setup
