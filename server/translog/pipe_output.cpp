// FIFO output: any local program can read the log while it is written by
// opening the FIFO "<program>TransLog" in the working directory. One writer
// thread feeds it from a small queue, so a slow or absent reader never
// delays the server: lines are dropped instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

constexpr size_t PipeQueueSlots = 32;
constexpr int PipeWriterUrgency = 5;
constexpr mode_t FifoMode = 0600;

struct PipeState {
    Semaphore wanted{0};
    std::atomic<bool> wantedFlag{false};

    std::mutex queueLock;  // held only while slots and indexes are touched
    std::array<std::optional<std::string>, PipeQueueSlots> slots;
    size_t writeIndex = 0, readIndex = 0;
    bool connected = false;
    Semaphore data{0};

    std::mutex startLock;
    std::atomic<bool> writerStarted{false};
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> disabled{false};  // the FIFO's place holds something else
};

PipeState& Pipe() {
    static PipeState* state = new PipeState;  // never destroyed: the writer may outlive main
    return *state;
}

void DisablePipe(const std::string& path) {
    Pipe().disabled.store(true);
    LogNotice("Pipe output off: " + path + " is not a FIFO");
}

// Blocks until a reader opens the FIFO. -1 when there is none to open.
int OpenFifo() {
    std::string path = PipePath();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return -1;
        if (mkfifo(path.c_str(), FifoMode) != 0 && errno != EEXIST) return -1;
        if (lstat(path.c_str(), &info) != 0) return -1;
    }
    if (!S_ISFIFO(info.st_mode)) {
        DisablePipe(path);
        return -1;
    }
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) DisablePipe(path);
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        close(fd);
        DisablePipe(path);
        return -1;
    }
    return fd;
}

// False when the reader has gone (EPIPE) or the write failed otherwise.
bool WriteAll(int fd, const std::string& record, bool& readerLeft) {
    size_t done = 0;
    while (done < record.size()) {
        ssize_t n = write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readerLeft = errno == EPIPE;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The SIGPIPE of a write to a FIFO without reader is blocked in this thread
// and taken here, so it reaches neither the process nor another thread.
void DiscardPendingSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
}

void WriterThread() {
    PipeState& p = Pipe();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        p.wanted.Wait();
        int fd = OpenFifo();
        if (p.disabled.load()) return;  // stays off; writerStarted stays set
        if (fd >= 0) {
            std::lock_guard<std::mutex> guard(p.queueLock);
            p.connected = true;
        }
        bool failed = fd < 0;
        while (p.wantedFlag.load() && !failed) {
            p.data.Wait();
            std::optional<std::string> line;
            {
                std::lock_guard<std::mutex> guard(p.queueLock);
                std::optional<std::string>& slot = p.slots[p.readIndex];
                if (slot) {
                    line = std::move(slot);
                    slot.reset();
                    p.readIndex = (p.readIndex + 1) % PipeQueueSlots;
                }
            }
            if (!line) continue;
            *line += "\r\n";
            bool readerLeft = false;
            if (!WriteAll(fd, *line, readerLeft)) {
                failed = true;
                if (readerLeft) {
                    DiscardPendingSigpipe();
                    p.wanted.Signal();  // reopen at once for the next reader
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(p.queueLock);
            p.connected = false;
            if (fd >= 0) close(fd);
        }
        if (p.shuttingDown.load()) {
            p.writerStarted.store(false);
            return;
        }
    }
}

}  // namespace

std::string PipePath() {
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    std::string name = ProgramName() + "TransLog";
    return error ? name : (directory / name).string();
}

void SwitchPipeOn(bool first) {
    PipeState& p = Pipe();
    if (first) p.wanted.Signal();
    p.wantedFlag.store(true);
}

void SwitchPipeOff(bool last) {
    PipeState& p = Pipe();
    if (!last) return;
    p.wantedFlag.store(false);
    p.data.Signal();
}

void PipeLine(std::string_view line) {
    PipeState& p = Pipe();
    if (!p.writerStarted.load() && !p.disabled.load() && !p.shuttingDown.load()) {
        std::lock_guard<std::mutex> guard(p.startLock);
        if (!p.writerStarted.load()) p.writerStarted.store(CreateTask(WriterThread, PipeWriterUrgency, "pipe output"));
    }
    std::lock_guard<std::mutex> guard(p.queueLock);
    std::optional<std::string>& slot = p.slots[p.writeIndex];
    if (!p.connected || slot) return;  // no reader, or 32 lines waiting: dropped
    slot.emplace(CutText(line, LogLineCapacity - 1));
    p.writeIndex = (p.writeIndex + 1) % PipeQueueSlots;
    p.data.Signal();
}

void MarkPipeShuttingDown() { Pipe().shuttingDown.store(true); }

void WakePipeWriter() { Pipe().data.Signal(); }

}  // namespace bx
