// Guards the server's own files against being sent as documents. The test
// is a name comparison first; only a matching name costs a stat of its
// directory, so ordinary requests pay nothing.
#include "server/content/own_files.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace bx {
namespace {

// Decides whether a path names one of the server's own files. SetServerFileNames splits the given
// names into directory and last component and publishes them as a new list; IsServerFile takes the
// current list and tests a path against it. The mutex covers just the exchange of the pointer: a
// published list is not changed, so a reader goes through its own reference unlocked while a new
// list takes over.
constexpr size_t TempNameStemLength = 8;
constexpr std::string_view TempNameSuffix = ".tmp";

struct Protected {
    std::string directory;  // "." for the working directory
    std::string name;       // the last component
};
using ProtectedList = std::vector<Protected>;

std::mutex listLock;
std::shared_ptr<const ProtectedList>& List() {
    // Allocated and not freed, so the list stays usable for threads that still run while static
    // objects are destroyed.
    static auto* list = new std::shared_ptr<const ProtectedList>(std::make_shared<ProtectedList>());
    return *list;
}

void Split(std::string_view fileName, std::string& directory, std::string_view& name) {
    size_t slash = fileName.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view(".")
                           : slash == 0                    ? std::string_view("/")
                                                           : fileName.substr(0, slash);
    directory.assign(dir.data(), dir.size());
    name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
}

// Compares device and inode, so different spellings of one directory and symbolic links to it
// count as equal. A directory for which stat fails matches nothing.
bool SameDirectory(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsTempName(std::string_view name) {
    if (name.size() != TempNameStemLength + TempNameSuffix.size() || !name.ends_with(TempNameSuffix)) return false;
    for (size_t i = 0; i < TempNameStemLength; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

}  // namespace

void SetServerFileNames(std::vector<std::string> names) {
    auto list = std::make_shared<ProtectedList>();
    for (const std::string& fileName : names) {
        if (fileName.empty()) continue;
        Protected entry;
        std::string_view name;
        Split(fileName, entry.directory, name);
        // An empty name, as from "logs/", would be a prefix of every file name, so the entry is
        // dropped.
        if (name.empty()) continue;
        entry.name = std::string(name);
        list->push_back(std::move(entry));
    }
    std::lock_guard<std::mutex> guard(listLock);
    List() = std::move(list);
}

bool IsServerFile(const std::string& fileName) {
    std::string directory;  // made only for a name that matches
    std::string_view name;
    const size_t slash = fileName.rfind('/');
    name = slash == std::string::npos ? std::string_view(fileName) : std::string_view(fileName).substr(slash + 1);
    auto inDirectory = [&](const std::string& other) {
        // Split once, at the first matching name; later matches reuse the directory, which is not
        // empty after Split.
        if (directory.empty()) Split(fileName, directory, name);
        return SameDirectory(directory, other);
    };
    if (IsTempName(name) && inDirectory(".")) return true;
    std::shared_ptr<const ProtectedList> list;
    {
        std::lock_guard<std::mutex> guard(listLock);
        list = List();
    }
    for (const Protected& entry : *list) {
        if (name.starts_with(entry.name) && inDirectory(entry.directory)) return true;
    }
    return false;
}

}  // namespace bx
