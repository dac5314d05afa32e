/*
 * Finds the owner of a directory entry and words the refusal of a name that belongs to another
 * user.
 */
#include "common/tasks/name_owner.h"

#include <pwd.h>
#include <sys/stat.h>

#include <vector>

namespace bx {
namespace {

constexpr size_t PasswdBufferSize = 16384;

}  // namespace

std::optional<uid_t> NameOwner(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::string DescribeUser(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(PasswdBufferSize);
    std::string number = "uid " + std::to_string(uid);
    // A return of 0 with found null means there is no such user; that and a failed lookup both
    // fall back to the number. The name points into buffer, so it is copied before returning.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return number;
    return "user '" + std::string(entry.pw_name) + "' (" + number + ")";
}

std::string ForeignNameMessage(const std::string& what, uid_t owner) {
    return what + " belongs to " + DescribeUser(owner) + ", not to the user this program runs as";
}

}  // namespace bx
