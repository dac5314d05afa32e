#pragma once
// Giving up what the server was started with once its ports are bound: the
// user it was started as (--user) and every capability.
#include <sys/types.h>
#include <string>

namespace bx {

struct UserIdentity {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Looked up before binding, so that a wrong name stops the start at once.
bool LookUpUser(const std::string& name, UserIdentity& user, std::string& error);
// setgid, initgroups, setuid, then a check that root cannot be regained;
// false (with the failing step) when any of them fails.
bool SwitchToUser(const UserIdentity& user, std::string& error);
// No CGI program may inherit the right to bind low ports (or any other).
void DropCapabilities();

}  // namespace bx
