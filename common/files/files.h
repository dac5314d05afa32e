#pragma once
// Thin file layer. Every descriptor is close-on-exec. Results are values:
// -1 for no file, bool for found/done, counts for reads.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

using FileHandle = int;
inline constexpr FileHandle NoFile = -1;

FileHandle OpenOldFile(const std::string& name, bool write);  // never creates; O_NONBLOCK open then blocking
// The same for reading, with the opened file's size and whether it is a regular file.
FileHandle OpenOldFileForReading(const std::string& name, uint64_t& size, bool& regular);
FileHandle CreateNewFile(const std::string& name);  // O_EXCL; fails when it exists
FileHandle OpenAtEnd(const std::string& name);      // append, create when missing (0666 - umask)
void CloseFile(FileHandle h);
bool FileExists(std::string name);  // file or directory; one trailing "/" or "\" removed first
void DeleteFile(const std::string& name);
// Gives from the name to (replacing a file by that name); false when it cannot.
bool RenameFile(const std::string& from, const std::string& to);
long ReadRaw(FileHandle h, void* buffer, size_t count);  // 0 at end, -1 on error
bool WriteRaw(FileHandle h, const void* data, size_t count);
bool WriteString(FileHandle h, std::string_view text);
bool WriteEOL(FileHandle h);
bool WriteNumber(FileHandle h, uint64_t value);
// Appends the whole of source to target (created when missing).
bool AppendFile(const std::string& source, const std::string& target);
// Directory of the running executable ("" when unknown).
std::string ProgramDirectory();

struct DirEntry {
    bool directory = false;
    uint16_t fdate = 0, ftime = 0;  // packed local last-write date and time
    time_t mtime = 0;
    uint64_t size = 0;  // 0 for a directory
    std::string name;   // the name found (last component)
};

// First entry for a name or pattern: regular files and directories only
// (links followed; FIFOs, sockets, devices count as not found); hidden
// entries (last component starting with ".") are not found. "*" and "?" in
// the last component are matched case-sensitively against the directory's
// names in byte order; a name without them is looked up with stat.
bool FindFirst(const std::string& pattern, DirEntry& entry);
// The same without reading a directory (a thread that must not wait asks):
// nothing when a wildcard's directory listing is not kept or has changed.
// A regular file it found by a plain name is trusted for a second, per
// thread, before the name is looked up again.
std::optional<bool> FindFirstWithoutReading(const std::string& pattern, DirEntry& entry);
// Every thread looks its names up afresh (a reload).
void ForgetRecentLookups();

// Buffered line reader: a line ends at LF; every CR is dropped; bytes past
// capacity are read and dropped. Returns false at end of file when nothing
// was read for the line (the Ctrl-Z case of the original layer).
class LineReader {
public:
    explicit LineReader(FileHandle h) : handle_(h) {}
    bool ReadLine(std::string& line, size_t capacity);
    // A read failed: the lines so far are not the whole file.
    bool Failed() const { return failed_; }

private:
    FileHandle handle_;
    char buffer_[4096];
    size_t pos_ = 0, count_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool Fill();
};

}  // namespace bx
