/*
 * Edits a configuration in memory and writes back only what differs. ReadSnapshot copies the
 * stored items out of a backend, and EditSession keeps them twice: `read_` is the baseline and
 * `current_` takes the edits and answers reads. Changes compares the two maps, FindConflicts
 * compares the baseline with what the backend holds now, and Commit writes the changes and then
 * makes `current_` the new baseline. FindConflicts belongs before Commit, which does not look for
 * edits made by others and would overwrite them.
 */
#include "setup/store/edit_session.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/config/vellum.h"

namespace bx::setup {
namespace {

constexpr std::string_view Sys = "$SYS";
constexpr std::string_view DomainsKey = "Domains";
// Names read whole: a cut name would miss its items.
constexpr size_t ListNameCapacity = 64 * 1024;

// An absent item and a failed read both give nullopt, while an item of size zero gives an empty
// string without any read.
std::optional<std::string> ReadItem(ConfigStore& store, std::string_view app, std::string_view key) {
    auto size = store.ItemSize(app, key);
    if (!size) return std::nullopt;
    std::string bytes(*size, '\0');
    if (*size > 0 && !store.GetTrusted(app, key, bytes.data(), bytes.size(), bytes.size())) return std::nullopt;
    return bytes;
}

std::vector<std::string> Decode(const std::string* bytes) {
    return bytes ? DecodeStringList(*bytes) : std::vector<std::string>{};
}

// The pointer leads into the map itself, so it lasts only until that item is erased and shows any
// later assignment to it.
const std::string* Find(const ItemMap& items, std::string_view app, std::string_view key) {
    auto a = items.find(app);
    if (a == items.end()) return nullptr;
    auto k = a->second.find(key);
    return k == a->second.end() ? nullptr : &k->second;
}

}  // namespace

// The progress function is called before each item and once more at the end with both counts
// equal; returning false before an item cancels the read. A cancelled result still holds the items
// read so far.
SnapshotResult ReadSnapshot(ConfigStore& backend, const StoreProgress& progress) {
    SnapshotResult result;
    result.usable = backend.Open();
    if (!result.usable) {
        backend.Close();
        return result;
    }
    std::vector<std::string> apps = backend.ReadStringList("", "", ListNameCapacity);
    auto add = [&apps](const std::string& app) {
        if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
    };
    // The system application and each listed domain are added when the store's own list lacks
    // them, so that their keys are asked for as well.
    add(std::string(Sys));
    for (const std::string& domain : backend.ReadStringList(Sys, DomainsKey, ListNameCapacity)) add(domain);
    // All names are gathered before any value is read, so progress has a fixed total from its
    // first call.
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& app : apps)
        for (std::string& key : backend.ReadStringList(app, "", ListNameCapacity)) items.emplace_back(app, key);
    size_t done = 0;
    for (const auto& [app, key] : items) {
        if (progress && !progress(done, items.size())) {
            result.cancelled = true;
            break;
        }
        if (auto value = ReadItem(backend, app, key)) {
            result.items[app][key] = std::move(*value);
        } else {
            // One unreadable item does not stop the snapshot; it is left out of the items and
            // marks the result incomplete.
            result.complete = false;
        }
        ++done;
    }
    if (progress && !result.cancelled) progress(done, items.size());
    backend.Close();
    return result;
}

// `current_` is copied from the member `read_`, because the snapshot's items have been moved away
// by then. This needs `read_` to be declared before `current_`, since members are initialized in
// declaration order.
EditSession::EditSession(const ConfigStore& backend, SnapshotResult snapshot)
    : remote_(backend.IsRemote()),
      fileName_(backend.FileName()),
      usable_(snapshot.usable),
      read_(std::move(snapshot.items)),
      current_(read_) {}

// Follows the store's naming rule: an empty application asks for the list of applications, and an
// empty key for the keys of one application. The application list counts as found even when it is
// empty, but the key list of an unknown application does not.
std::string EditSession::Value(std::string_view app, std::string_view key, bool& found) const {
    found = true;
    if (app.empty()) {
        std::vector<std::string> apps;
        for (const auto& [name, keys] : current_) apps.push_back(name);
        return EncodeStringList(apps);
    }
    auto a = current_.find(app);
    if (a == current_.end()) {
        found = false;
        return {};
    }
    if (key.empty()) {
        std::vector<std::string> keys;
        for (const auto& [name, value] : a->second) keys.push_back(name);
        return EncodeStringList(keys);
    }
    auto k = a->second.find(key);
    if (k == a->second.end()) {
        found = false;
        return {};
    }
    return k->second;
}

std::optional<size_t> EditSession::ItemSize(std::string_view app, std::string_view key) {
    bool found = false;
    std::string value = Value(app, key, found);
    if (!found) return std::nullopt;
    return value.size();
}

bool EditSession::GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) {
    bool found = false;
    std::string value = Value(app, key, found);
    // The size must match the value exactly, so a size taken from ItemSize before an edit changed
    // the length makes the read fail instead of returning a cut value.
    if (!found || value.size() != size || size > bufSize) return false;
    if (size > 0) std::memcpy(buf, value.data(), size);
    return true;
}

bool EditSession::PutBinary(std::string_view app, std::string_view key, std::string_view bytes) {
    // As in the file: an item needs an application and a key.
    if (!usable_ || app.empty() || key.empty()) return false;
    current_[std::string(app)][std::string(key)] = std::string(bytes);
    return true;
}

// Deleting something that is not there succeeds; false means an unusable file or an empty name.
bool EditSession::DeleteKey(std::string_view app, std::string_view key) {
    if (!usable_ || app.empty() || key.empty()) return false;
    auto a = current_.find(app);
    if (a == current_.end()) return true;
    if (auto k = a->second.find(key); k != a->second.end()) a->second.erase(k);
    if (a->second.empty()) current_.erase(a);  // an application without keys is gone
    return true;
}

bool EditSession::DeleteApp(std::string_view app) {
    if (!usable_ || app.empty()) return false;
    if (auto a = current_.find(app); a != current_.end()) current_.erase(a);
    return true;
}

// Derives the edits from the two maps alone, so a value changed and then changed back yields
// nothing. With x=1 and y=2 read, and x=1 and z=3 current, the result is a deletion of y followed
// by a write of z.
std::vector<ItemChange> EditSession::Changes() const {
    std::set<std::string, std::less<>> apps;
    for (const auto& [app, keys] : read_) apps.insert(app);
    for (const auto& [app, keys] : current_) apps.insert(app);
    std::vector<std::string> order;
    // The system application comes first and the others follow in sorted order; Commit writes in
    // this same order.
    if (apps.count(Sys)) order.emplace_back(Sys);
    for (const std::string& app : apps)
        if (app != Sys) order.push_back(app);
    std::vector<ItemChange> changes;
    for (const std::string& app : order) {
        auto was = read_.find(app);
        auto now = current_.find(app);
        // An application that is gone becomes one change with an empty key, which Commit turns
        // into a single DeleteApp.
        if (now == current_.end()) {
            changes.push_back({app, "", std::nullopt});
            continue;
        }
        std::set<std::string, std::less<>> keys;
        if (was != read_.end())
            for (const auto& [key, value] : was->second) keys.insert(key);
        for (const auto& [key, value] : now->second) keys.insert(key);
        for (const std::string& key : keys) {
            const std::string* before = Find(read_, app, key);
            const std::string* after = Find(current_, app, key);
            if (after && (!before || *before != *after)) {
                changes.push_back({app, key, *after});
            } else if (!after && before) {
                changes.push_back({app, key, std::nullopt});
            }
        }
    }
    return changes;
}

std::vector<ItemConflict> EditSession::FindConflicts(ConfigStore& backend, const StoreProgress& progress) {
    std::vector<ItemConflict> conflicts;
    if (Changes().empty()) return conflicts;
    if (!backend.Open()) {
        backend.Close();
        return conflicts;  // the commit reports why
    }
    // The names are copied before the loop, which may alter `read_` and `current_` while it runs.
    // A deleted application is expanded into the keys it had when read, so each of them is
    // compared.
    std::vector<std::pair<std::string, std::string>> checked;
    for (const ItemChange& change : Changes()) {
        if (!change.key.empty()) {
            checked.emplace_back(change.app, change.key);
            continue;
        }
        if (auto was = read_.find(change.app); was != read_.end())
            for (const auto& [key, value] : was->second) checked.emplace_back(change.app, key);
    }
    size_t done = 0;
    for (const auto& [app, key] : checked) {
        if (progress && !progress(done++, checked.size())) break;
        std::optional<std::string> stored = ReadItem(backend, app, key);
        const std::string* before = Find(read_, app, key);
        // Unchanged means absent both then and now, or present with equal bytes. An item added on
        // this side therefore conflicts when the store has meanwhile gained one of the same name,
        // even with an equal value.
        bool same = stored ? before && *before == *stored : before == nullptr;
        if (same) continue;
        if (app == Sys && key == DomainsKey) {
            const std::string* mine = Find(current_, app, key);
            // The merge must be finished before `read_` is assigned below, because `before` points
            // into that map.
            auto merged = MergeNameList(Decode(before), Decode(mine), Decode(stored ? &*stored : nullptr));
            if (merged) {
                // Their list is now what was read, and the merge is this side's value.
                if (stored) {
                    read_[app][key] = *stored;
                } else if (auto a = read_.find(app); a != read_.end()) {
                    a->second.erase(key);
                }
                // With both maps updated, Changes sees only the difference between the other
                // side's list and the merge, and Commit writes the merged list.
                current_[app][key] = EncodeStringList(*merged);
                continue;
            }
        }
        conflicts.push_back({app, key});
    }
    backend.Close();
    return conflicts;
}

// Stops at the first failure or cancellation, but still closes the backend. After a failed remote
// commit, `written` lists the changes the backend had accepted up to then.
CommitResult EditSession::Commit(ConfigStore& backend, const StoreProgress& progress) {
    CommitResult result;
    std::vector<ItemChange> changes = Changes();
    if (changes.empty()) return result;  // nothing to write: the file is not even opened
    if (!backend.Open()) {
        result.ok = false;
        result.failedItem = fileName_;
        result.reason = backend.Reason();
        backend.Close();
        return result;
    }
    size_t done = 0;
    for (const ItemChange& change : changes) {
        if (progress && !progress(done++, changes.size())) {
            result.ok = false;
            result.cancelled = true;
            break;
        }
        bool ok = true;
        if (change.value) {
            ok = backend.PutBinary(change.app, change.key, *change.value);
        } else if (change.key.empty()) {
            // A refused deletion still counts as done when the backend no longer has the
            // application, since the wanted state is reached; single keys are treated alike below.
            ok = backend.DeleteApp(change.app) || !backend.ItemSize(change.app, "");
        } else {
            ok = backend.DeleteKey(change.app, change.key) || !backend.ItemSize(change.app, change.key);
        }
        if (!ok) {
            result.ok = false;
            result.failedItem = change.key.empty() ? change.app : change.app + "/" + change.key;
            result.reason = backend.Reason();
            break;
        }
        result.written.push_back(change);
    }
    // Close comes first in the condition so that it runs even after a failure, while an earlier
    // failed item keeps its place in the result.
    if (!backend.Close() && result.ok) {
        result.ok = false;
        result.failedItem = fileName_;
    }
    // A local write tells why only when the file is closed.
    if (!result.ok && result.reason.empty()) result.reason = backend.Reason();
    if (result.ok) {
        // The baseline moves only on success. After a failure Changes still reports every edit, so
        // a repeated Commit tries them all again.
        read_ = current_;
    } else if (!backend.IsRemote()) {
        result.written.clear();  // a local file takes every change or none
    }
    return result;
}

// Writes the current values, uncommitted edits included, to a separate file. The baseline stays as
// it is, so the session still has the same changes to commit.
bool EditSession::SaveCopy(const std::string& fileName, std::string& reason) const {
    VellumHandle h = Vellum_CreateINIFile(fileName);
    if (!Vellum_INIValid(h)) {
        reason = Vellum_INIError(h);
        return false;
    }
    for (const auto& [app, keys] : current_)
        for (const auto& [key, value] : keys) Vellum_INIPutBinary(h, app, key, value.data(), value.size());
    return Vellum_CloseINIFile(h, reason);
}

// Applies this side's additions and removals to the other side's list. With base A B C, mine A X C
// and theirs A B C D, B is dropped as removed here, D is kept as new there, and X goes in after A,
// giving A X C D.
std::optional<std::vector<std::string>> MergeNameList(const std::vector<std::string>& base,
                                                      const std::vector<std::string>& mine,
                                                      const std::vector<std::string>& theirs) {
    auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // The names both lists keep must stay in the order read: a moved name
    // is a decision the other side's list cannot be merged with.
    std::vector<std::string> keptInBase, keptInMine;
    for (const std::string& name : base)
        if (contains(mine, name)) keptInBase.push_back(name);
    for (const std::string& name : mine)
        if (contains(base, name)) keptInMine.push_back(name);
    // Base A B against mine B A differs here and gives no merge, which FindConflicts then reports
    // as a conflict.
    if (keptInBase != keptInMine) return std::nullopt;
    std::vector<std::string> merged;
    for (const std::string& name : theirs)
        if (contains(mine, name) || !contains(base, name)) merged.push_back(name);
    for (size_t i = 0; i < mine.size(); ++i) {
        const std::string& name = mine[i];
        // Names from the base were settled by the loop above, and a name both sides added is
        // already in the merge, so neither is inserted twice.
        if (contains(base, name) || contains(merged, name)) continue;
        // Just after the name it follows in this side's list, else first.
        auto at = merged.begin();
        // The search goes backwards through this side's list, where names added earlier are
        // already merged, so a run of new names keeps its order: for mine A X Y, X follows A and Y
        // follows X.
        for (size_t j = i; j > 0; --j) {
            auto previous = std::find(merged.begin(), merged.end(), mine[j - 1]);
            if (previous != merged.end()) {
                at = previous + 1;
                break;
            }
        }
        merged.insert(at, name);
    }
    return merged;
}

}  // namespace bx::setup
