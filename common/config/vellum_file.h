#pragma once
// The handle behind VellumHandle: a snapshot of the items read at open,
// and the form-specific way of turning changes into one atomic update.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/config/item_table.h"
#include "common/config/vellum.h"

namespace bx {

// How long a writer waits for another writer before its change fails.
inline constexpr int VellumBusyTimeoutMs = 5000;

class VellumFile {
public:
    virtual ~VellumFile() = default;

    bool valid = false;
    bool missing = false;
    std::string error;
    ItemTable table;

    // Changes; false when not valid or not written.
    bool Put(std::string_view app, std::string_view key, std::string_view value);
    bool DeleteApp(std::string_view app);
    bool DeleteKey(std::string_view app, std::string_view key);
    // Makes the changes durable; false when they could not be.
    virtual bool Close() = 0;

protected:
    // Takes the write lock once and reloads the table under it.
    virtual bool BeginWrite() = 0;
    virtual bool StorePut(std::string_view app, std::string_view key, std::string_view value) = 0;
    virtual bool StoreDeleteApp(std::string_view app) = 0;
    virtual bool StoreDeleteKey(std::string_view app, std::string_view key) = 0;
};

std::unique_ptr<VellumFile> OpenINIForm(const std::string& fileName, bool create);
std::unique_ptr<VellumFile> OpenTNIForm(const std::string& fileName, bool create);

// The path a replacement is written beside: symbolic links resolved.
std::string ResolvedPath(const std::string& fileName);
// Directory part of a path ("." when none).
std::string DirectoryOf(const std::string& path);
// fsync of a directory, after a rename into it.
bool SyncDirectory(const std::string& dir);
// Gives the new file the old one's mode (and owner when running as root),
// or, without an old one, the mode a new file gets (0666 less the umask).
// Replacements are created 0600 and opened up only by this, so that none
// is ever readable by more users than the file it replaces.
void KeepModeAndOwner(int fd, const std::string& oldPath);
// 0666 less the process's umask.
mode_t NewFileMode();
// The side file a writer locks: only users who may write the guarded file
// can open it (owner and group bits of the file, never others': whoever
// can open a file can lock it and hold up every writer). -1 on failure.
int OpenWriterLock(const std::string& lockName, const std::string& guarded);

}  // namespace bx
