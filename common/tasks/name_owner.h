#pragma once
// Who made a name in a shared place (/dev/shm, a working directory): a
// program that runs for one user must never use, or be held up by, a name
// that another user made first.
#include <sys/types.h>

#include <optional>
#include <string>

namespace bx {

// The owner of the entry itself (a link is not followed); nullopt when
// there is none.
std::optional<uid_t> NameOwner(const std::string& path);
// "user 'www-data' (uid 33)", or "uid 1234" for a number without a name.
std::string DescribeUser(uid_t uid);
// The line that refuses such a name: "<what> belongs to user 'x' (uid N),
// not to the user this program runs as".
std::string ForeignNameMessage(const std::string& what, uid_t owner);

}  // namespace bx
