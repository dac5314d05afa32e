/*
 * Looks up an account by name, moves the process to it, and separately clears its capabilities.
 * LookUpUser fills the UserIdentity that SwitchToUser takes; both explain a failure in error,
 * while DropCapabilities reports nothing.
 */
#include "server/core/privileges.h"

#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace bx {
namespace {

constexpr size_t PasswdBufferSize = 16384;

std::string Failed(std::string_view step) { return std::string(step) + " failed (" + strerror(errno) + ")"; }

}  // namespace

bool LookUpUser(const std::string& name, UserIdentity& user, std::string& error) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(PasswdBufferSize);
    int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // With rc 0 the name does not exist; a nonzero rc is a lookup error, whose text is added.
    if (found == nullptr) {
        error = "Unknown user '" + name + "'" + (rc != 0 ? std::string(" (") + strerror(rc) + ")" : "");
        return false;
    }
    user.name = name;
    user.uid = entry.pw_uid;
    user.gid = entry.pw_gid;
    return true;
}

bool SwitchToUser(const UserIdentity& user, std::string& error) {
    std::string prefix = "Cannot run as user '" + user.name + "': ";
    if (getuid() == user.uid && geteuid() == user.uid) return true;  // already that user
    // Groups go first: once setuid has given up root, setgid and initgroups would be refused.
    if (setgid(user.gid) != 0) {
        error = prefix + Failed("setgid");
        return false;
    }
    if (initgroups(user.name.c_str(), user.gid) != 0) {
        error = prefix + Failed("initgroups");
        return false;
    }
    if (setuid(user.uid) != 0) {
        error = prefix + Failed("setuid");
        return false;
    }
    // Both calls have to fail here; a target of uid 0 is exempt, since they would succeed.
    if (user.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
        error = prefix + "root could be regained";
        return false;
    }
    return true;
}

void DropCapabilities() {
    // Before the capset below: dropping from the bounding set needs CAP_SETPCAP, which that call
    // clears.
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) (void)prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    // Version 3 splits 64 capability bits over two elements; zeros clear effective, permitted and
    // inheritable.
    __user_cap_data_struct data[2]{};
    (void)syscall(SYS_capset, &header, data);
}

}  // namespace bx
