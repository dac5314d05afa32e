// What the machine gives the server, checked once it knows its settings: a
// writable working directory, not root, descriptors and threads enough for
// MaxClients. Each shortfall is one line in the log and on standard error.
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/files/files.h"
#include "common/tasks/tasks.h"
#include "server/core/server.h"
#include "server/core/session_pool.h"
#include "server/settings/server_settings.h"

namespace bx {
namespace {

// A session holds its socket and, at the most, a file or a CGI program's
// pipes and temporary file; the rest of the server needs a few of its own.
constexpr uint64_t DescriptorsPerClient = 3;
constexpr uint64_t DescriptorsReserved = 64;
constexpr uint64_t ThreadsReserved = 32;  // the server's own threads

// Lines of the kernel's small text files; longer ones are cut, which none of them needs.
constexpr size_t ProcLineCapacity = 4096;

// The first line of a file ("" when it cannot be read).
std::string FirstLine(const std::string& path) {
    FileHandle file = OpenOldFile(path, false);
    if (file == NoFile) return std::string();
    LineReader reader(file);
    std::string line;
    if (!reader.ReadLine(line, ProcLineCapacity)) line.clear();
    CloseFile(file);
    return line;
}

std::optional<uint64_t> ReadNumber(const std::string& path) {
    const std::string line = FirstLine(path);
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const std::string text = line.substr(begin, line.find_first_of(" \t", begin) - begin);  // its first word
    if (text == "max") return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The control group's task limit (a service manager's TasksMax=).
std::optional<uint64_t> CgroupTaskLimit() {
    FileHandle file = OpenOldFile("/proc/self/cgroup", false);
    if (file == NoFile) return std::nullopt;
    LineReader reader(file);
    std::string line;
    std::optional<uint64_t> limit;
    while (reader.ReadLine(line, ProcLineCapacity)) {
        if (line.rfind("0::", 0) != 0) continue;
        limit = ReadNumber("/sys/fs/cgroup" + line.substr(3) + "/pids.max");
        break;
    }
    CloseFile(file);
    return limit;
}

std::optional<uint64_t> ThreadLimit() {
    std::optional<uint64_t> limit = uint64_t(MaxTasks);
    auto lower = [&](std::optional<uint64_t> value) {
        if (value && (!limit || *value < *limit)) limit = value;
    };
    rlimit processes{};
    if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY)
        lower(uint64_t(processes.rlim_cur));
    lower(ReadNumber("/proc/sys/kernel/threads-max"));
    lower(CgroupTaskLimit());
    return limit;
}

}  // namespace

std::optional<std::string> SystemLimitsProblem(uint32_t maxClients) {
    const uint64_t descriptors = uint64_t(maxClients) * DescriptorsPerClient + DescriptorsReserved;
    // Requests in progress take pool threads, never more than its bound;
    // waiting connections take none.
    const uint64_t threads = std::min<uint64_t>(maxClients, SessionThreadsMax) + ThreadsReserved;
    std::string shortOf;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < descriptors)
        shortOf += "descriptors " + std::to_string(files.rlim_cur);
    std::optional<uint64_t> threadLimit = ThreadLimit();
    if (threadLimit && *threadLimit < threads)
        shortOf += (shortOf.empty() ? "" : ", ") + std::string("threads ") + std::to_string(*threadLimit);
    if (shortOf.empty()) return std::nullopt;
    return "MaxClients " + std::to_string(maxClients) + " needs about " + std::to_string(descriptors) +
           " descriptors and " + std::to_string(threads) + " threads; the system allows only " + shortOf;
}

void CheckRunningConditions() {
    ServerState& s = Server();
    if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        std::string reason = strerror(errno);
        char buffer[4096];
        std::string directory = getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
        s.notices.push_back({"The working directory " + directory + " is not writable (" + reason +
                                 "): no disk log, no .shtml pages, no CGI POST answers",
                             true, ""});
    }
    if (geteuid() == 0)
        s.notices.push_back({"Running as root: CGI programs run as root too; start with --user NAME", true, ""});
    if (auto problem = SystemLimitsProblem(CurrentSettings()->sessions.maxClients)) s.notices.push_back({*problem, true, ""});
}

}  // namespace bx
