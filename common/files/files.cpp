#include "common/files/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <vector>

#include "common/files/open_file.h"

namespace bx {

namespace {

// Block size of AppendFile's copy.
constexpr size_t CopyBlockSize = 64 * 1024;
constexpr mode_t NewFileMode = 0666;  // the umask applies

}  // namespace

FileHandle OpenOldFile(const std::string& name, bool write) {
    return OpenNonBlockingThenBlock(name.c_str(), write ? O_RDWR : O_RDONLY);
}

FileHandle OpenOldFileForReading(const std::string& name, uint64_t& size, bool& regular) {
    struct stat status;
    FileHandle h = OpenNonBlockingThenBlock(name.c_str(), O_RDONLY, 0, &status);
    // When the open fails, size and regular keep the values the caller gave them.
    if (h != NoFile) {
        regular = S_ISREG(status.st_mode);
        size = regular ? static_cast<uint64_t>(status.st_size) : 0;
    }
    return h;
}

FileHandle CreateNewFile(const std::string& name) {
    return OpenNonBlockingThenBlock(name.c_str(), O_RDWR | O_CREAT | O_EXCL, NewFileMode);
}

FileHandle OpenAtEnd(const std::string& name) {
    // O_APPEND keeps every write at the end even with other writers.
    return OpenNonBlockingThenBlock(name.c_str(), O_RDWR | O_APPEND | O_CREAT, NewFileMode);
}

void CloseFile(FileHandle h) {
    if (h >= 0) close(h);
}

bool FileExists(std::string name) {
    // The length check keeps "/" itself from becoming an empty name.
    if (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

// The result of unlink is dropped, so a caller does not learn whether the file was there.
void DeleteFile(const std::string& name) { unlink(name.c_str()); }

bool RenameFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

// One successful read may return fewer bytes than count; only an interrupted read is repeated.
long ReadRaw(FileHandle h, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = read(h, buffer, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool WriteRaw(FileHandle h, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    // write may take only part of the data, so the loop goes on with the rest. On false, some
    // bytes may already have been written.
    while (count > 0) {
        ssize_t n = write(h, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteString(FileHandle h, std::string_view text) {
    // Text ends at its first NUL, so "ab", NUL, "cd" writes two bytes.
    size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    return WriteRaw(h, text.data(), text.size());
}

bool WriteEOL(FileHandle h) { return WriteRaw(h, "\r\n", 2); }

bool WriteNumber(FileHandle h, uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return WriteRaw(h, digits, static_cast<size_t>(result.ptr - digits));
}

bool AppendFile(const std::string& source, const std::string& target) {
    // The source is opened first, so a missing source does not create the target.
    FileHandle in = OpenOldFile(source, false);
    if (in == NoFile) return false;
    FileHandle out = OpenAtEnd(target);
    if (out == NoFile) {
        CloseFile(in);
        return false;
    }
    // Appending a file to itself would chase its own end for ever.
    struct stat from {
    }, to{};
    // Device and inode together identify a file, so a hard link or another path to the same file
    // is caught as well.
    bool ok = fstat(in, &from) == 0 && fstat(out, &to) == 0 && !(from.st_dev == to.st_dev && from.st_ino == to.st_ino);
    std::vector<char> block(ok ? CopyBlockSize : 0);
    while (ok) {
        long n = ReadRaw(in, block.data(), block.size());
        if (n <= 0) {
            // 0 is the end of the source and means success; a negative count is a failed read, and
            // what was appended before it stays in the target.
            ok = n == 0;
            break;
        }
        ok = WriteRaw(out, block.data(), static_cast<size_t>(n));
    }
    CloseFile(in);
    CloseFile(out);
    return ok;
}

std::string ProgramDirectory() {
    std::string path(256, '\0');
    while (true) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error, so a result that fills the buffer may be
        // incomplete and is read again with twice the room, 256 and then 512.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // The slash is dropped except for the root: "/bin/prog" gives "/bin", while "/prog" gives "/".
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace bx
