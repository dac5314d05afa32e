// The TNI form: the whole file is parsed at open; a writer locks a side
// file, reads the file again under the lock and at close replaces it with
// a complete new file by rename, so no reader ever sees a partial one.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/config/tni_format.h"
#include "common/config/vellum_file.h"
#include "common/net/unique_fd.h"

namespace bx {
namespace {

// Larger files are refused rather than read into memory.
constexpr off_t MaxTNIFileSize = static_cast<off_t>(VellumMaxTextSize);
// flock has no timeout of its own, so LockFile polls: about 500 tries in the 5000 ms limit.
constexpr int LockPollMs = 10;

std::atomic<unsigned> tempCounter{0};

enum class ReadStatus { Ok, Missing, Invalid };

// Both outputs are cleared first, so Missing leaves an empty table that BeginWrite can start from.
ReadStatus ReadTNI(const std::string& path, ItemTable& table, tni::Layout& layout, std::string& error) {
    table.Clear();
    layout.Clear();
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the file type is
    // checked.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            error = "missing";
            return ReadStatus::Missing;
        }
        error = std::string("cannot open: ") + strerror(errno);
        return ReadStatus::Invalid;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the file checked is the file read.
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return ReadStatus::Invalid;
    }
    if (st.st_size > MaxTNIFileSize) {
        error = "file too large";
        return ReadStatus::Invalid;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("read error: ") + strerror(errno);
            return ReadStatus::Invalid;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file may have grown since fstat.
        if (text.size() > static_cast<size_t>(MaxTNIFileSize)) {
            error = "file too large";
            return ReadStatus::Invalid;
        }
    }
    fd.Reset();
    return tni::Parse(text, table, error, &layout) ? ReadStatus::Ok : ReadStatus::Invalid;
}

// write may take only part of the data: if 4096 of 10000 bytes go out, the loop goes on with the
// remaining 5904. A result of 0 counts as failure so that the loop cannot spin.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Changes are made in memory and reach the disk only in Close. lock_ doubles as the sign that
// writing has begun, dirty_ says there is something to write, and failed_ stops both further
// changes and the write.
class TNIFile final : public VellumFile {
public:
    TNIFile(const std::string& fileName, bool create) : target_(ResolvedPath(fileName)) {
        // Creating takes the lock at once and does not read an old file: the table starts empty,
        // and Close replaces whatever was there.
        if (create) {
            valid = LockFile();
            if (!valid) error = "cannot lock " + target_ + ".lock";
            dirty_ = valid;  // the new, empty file is written at close
            return;
        }
        switch (ReadTNI(target_, table, layout_, error)) {
            case ReadStatus::Ok:
                valid = true;
                break;
            case ReadStatus::Missing:
                missing = true;
                break;
            case ReadStatus::Invalid:
                break;
        }
    }

    ~TNIFile() override { Unlock(); }

    bool Close() override {
        bool ok = !failed_;
        // Written while the lock is still held. Unlocking first would let another writer read the
        // old file and later overwrite this change. Without a change the file is left untouched.
        if (ok && valid && dirty_) ok = WriteReplacement();
        Unlock();
        return ok;
    }

protected:
    // The lock spans reading, changing and replacing. Without the second read, two writers that
    // opened the same file would each write their own copy, and the later one would undo the
    // earlier one's change. A file that has vanished is not an error here; writing starts from an
    // empty table.
    bool BeginWrite() override {
        if (failed_) return false;
        if (lock_.Valid()) return true;
        if (!LockFile()) {
            failed_ = true;
            return false;
        }
        // Another writer may have replaced the file since we read it.
        std::string reason;
        switch (ReadTNI(target_, table, layout_, reason)) {
            case ReadStatus::Ok:
            case ReadStatus::Missing:
                return true;
            case ReadStatus::Invalid:
                break;
        }
        error = reason;
        failed_ = true;
        return false;
    }
    bool StorePut(std::string_view app, std::string_view key, std::string_view value) override {
        table.Put(app, key, value);
        dirty_ = true;
        return true;
    }
    bool StoreDeleteApp(std::string_view app) override {
        // The deletion stands first on purpose: with dirty_ on the left, the short circuit would
        // skip it once anything had changed.
        dirty_ = table.DeleteApp(app) || dirty_;
        return true;
    }
    bool StoreDeleteKey(std::string_view app, std::string_view key) override {
        dirty_ = table.DeleteKey(app, key) || dirty_;
        return true;
    }

private:
    // The lock is on a side file because rename puts a new file under the target's name: a lock on
    // the old one would not hold off a writer that opens the new one. The side file is left in
    // place after unlocking for the same reason.
    bool LockFile() {
        std::string lockName = target_ + ".lock";
        lock_.Reset(OpenWriterLock(lockName, target_));
        if (!lock_.Valid()) {
            error = "cannot open its lock " + lockName + ": " + strerror(errno);
            return false;
        }
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(VellumBusyTimeoutMs);
        while (flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= limit) {
                error = "another program holds its lock " + lockName;
                // Leaves lock_ invalid, so that BeginWrite cannot take the open but unlocked
                // descriptor for a held lock.
                Unlock();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(LockPollMs));
        }
        return true;
    }

    void Unlock() {
        lock_.Reset();  // closing releases the lock
    }

    bool WriteReplacement() {
        std::string temp;
        UniqueFd fd;
        for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
            temp = target_ + ".new-" + std::to_string(getpid()) + "-" + std::to_string(tempCounter++);
            fd.Reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!fd.Valid() && errno != EEXIST) break;
        }
        if (!fd.Valid()) {
            error = std::string("cannot create ") + temp + ": " + strerror(errno);
            return false;
        }
        KeepModeAndOwner(fd.Get(), target_);
        // The data must be on disk before the rename; otherwise a crash could leave the target's
        // name on an incomplete file.
        bool ok = WriteAll(fd.Get(), tni::Format(table, &layout_)) && fsync(fd.Get()) == 0;
        // Close stands first so that it runs even after a failed write. Its result counts because
        // some file systems report write errors only then.
        ok = fd.Close() && ok;
        if (ok) ok = rename(temp.c_str(), target_.c_str()) == 0;
        if (!ok) {
            error = std::string("cannot write ") + target_ + ": " + strerror(errno);
            // The target has not been touched at this point, so only the temporary file needs
            // removing.
            unlink(temp.c_str());
            return false;
        }
        SyncDirectory(DirectoryOf(target_));
        return true;
    }

    std::string target_;
    tni::Layout layout_;  // comments and lines as the file had them
    UniqueFd lock_;  // the side file's, held while writing
    bool dirty_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<VellumFile> OpenTNIForm(const std::string& fileName, bool create) {
    return std::unique_ptr<VellumFile>(new TNIFile(fileName, create));
}

}  // namespace bx
