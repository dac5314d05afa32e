#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/files/files.h"
#include "server/http/context.h"
#include "server/http/file_cache.h"
#include "server/http/response.h"
#include "server/http/response_head.h"

namespace bx {

namespace {

// Bodies up to this size go out in the same write as the header.
constexpr size_t SmallBodyLimit = FileBlockSize;

char* SmallBodyBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique<char[]>(SmallBodyLimit);
    return buffer.get();
}

void Kick(HTTPContext& context) {
    if (context.progress) context.progress();
}

// Reads up to count bytes; fewer only at the end of the file or on an error.
size_t ReadFully(FileHandle file, char* buffer, size_t count) {
    size_t got = 0;
    while (got < count) {
        long n = ReadRaw(file, buffer + got, count - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The file's bytes from start up to end, one block per watchdog restart;
// returns the count sent.
uint64_t SendBlocks(HTTPContext& context, FileHandle file, uint64_t start, uint64_t end) {
    uint64_t offset = start;
    const uint64_t limit = end;
    while (offset < limit) {
        Kick(context);
        long n = context.channel->SendFile(file, offset,
                                           static_cast<size_t>(std::min<uint64_t>(FileBlockSize, limit - offset)));
        // A failed send ends the transfer: the connection is gone or cancelled.
        if (n <= 0) break;
    }
    return offset - start;
}

}  // namespace

uint64_t SendFileResponse(HTTPContext& context, ResponseHead& head, const std::string& fileName, uint64_t size,
                          bool bodyWanted, bool directory) {
    if (!bodyWanted || directory) {
        head.Number("Content-Length: ", directory ? 0 : size);
        head.Line("");
        head.Send();
        return 0;
    }
    uint64_t openedSize = 0;
    bool regular = false;
    FileHandle file = OpenOldFileForReading(fileName, openedSize, regular);
    if (file == NoFile) {
        head.Number("Content-Length: ", size);
        head.Line("");
        head.Send();
        if (size > 0) context.closeAfter = true;  // the promised body never comes
        return 0;
    }
    // The length announced is the length of what this descriptor will deliver.
    if (regular) size = openedSize;
    head.Number("Content-Length: ", size);
    head.Line("");
    uint64_t sent = 0;
    if (size <= SmallBodyLimit) {
        char* buffer = SmallBodyBuffer();
        size_t got = ReadFully(file, buffer, static_cast<size_t>(size));
        Kick(context);
        if (head.Send(std::string_view(buffer, got)) >= 0) sent = got;
    } else if (head.SendBeforeFile() >= 0) {
        sent = SendBlocks(context, file, 0, size);
    }
    CloseFile(file);
    if (sent < size) context.closeAfter = true;
    return sent;
}

CachedFilePtr FindCachedFile(HTTPContext& context, const std::string& fileName, uint64_t size,
                             std::string_view lastModified) {
    const ServerSettings& settings = *context.settings;
    return StaticFileCache().Find(settings.serial.Value(), *settings.mime, fileName, size, lastModified,
                                  CoarseMonotonicNs());
}

uint64_t SendCachedFile(HTTPContext& context, ResponseHead& head, const CachedFile& file) {
    const uint64_t size = file.Size();
    head.Line(file.lengthLine);
    head.Line("");
    uint64_t sent = 0;
    if (file.BytesKept()) {
        Kick(context);
        if (head.Send(file.bytes) >= 0) sent = size;
    } else if (head.SendBeforeFile() >= 0) {
        sent = SendBlocks(context, file.file, 0, size);
    }
    if (sent < size) context.closeAfter = true;
    return sent;
}

uint64_t SendFile(HTTPContext& context, const std::string& fileName) {
    return SendFileRange(context, fileName, 0, UINT64_MAX);
}

uint64_t SendFileRange(HTTPContext& context, const std::string& fileName, uint64_t offset, uint64_t length) {
    FileHandle file = OpenOldFile(fileName, false);
    if (file == NoFile) return 0;
    uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    uint64_t sent = SendBlocks(context, file, offset, end);
    CloseFile(file);
    return sent;
}

}  // namespace bx
