// POST: the program's output is collected in a temporary file and sent
// with a Content-Length.
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/time/datetime.h"
#include "server/content/domains.h"
#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"
#include "server/http/context.h"
#include "server/http/response.h"

namespace bx {

namespace {

constexpr size_t ScanBlockSize = 16384;

// Bytes of the program's header section up to and including its first
// empty line (a line of nothing but CRs), or the whole file without one.
// Counting the bytes really there keeps Content-Length equal to what is
// sent, also for lines ended by LF alone or longer than a line buffer.
uint64_t HeaderSectionSize(FileHandle file) {
    std::vector<char> block(ScanBlockSize);
    uint64_t offset = 0;
    bool lineEmpty = true;
    if (lseek(file, 0, SEEK_SET) < 0) return 0;
    for (;;) {
        long n = ReadRaw(file, block.data(), block.size());
        if (n <= 0) return offset;
        for (long i = 0; i < n; ++i) {
            char c = block[i];
            if (c == '\n') {
                if (lineEmpty) return offset + i + 1;
                lineEmpty = true;
            } else if (c != '\r') {
                lineEmpty = false;
            }
        }
        offset += static_cast<uint64_t>(n);
    }
}

uint64_t FileSize(FileHandle file) {
    struct stat info;
    return fstat(file, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Takes the rest of the body off the connection when no program can get it.
void DiscardBody(HTTPContext& context) {
    std::vector<char> block(CGIBufferSize);
    while (context.contentLength > 0) {
        size_t got = context.channel->Receive(block.data(), std::min<size_t>(context.contentLength, block.size()));
        if (got == 0) break;
        context.contentLength -= static_cast<uint32_t>(got);
    }
    context.contentLength = 0;
}

}  // namespace

void HandlePost(HTTPContext& context) {
    if (!context.domain) {
        context.domain = FindDomain(context.host);
        if (!context.domain) {
            SendBadRequest(context, "Invalid Host specification");
            return;
        }
    }
    Translation found;
    if (!TranslateURL(context.domain.get(), context.path, found)) {
        SendNotFound(context, true);
        return;
    }
    if (!found.cgi) {
        SendNotImplemented(context);
        return;
    }

    SendResponseLine(context, "HTTP/1.1 200 OK", true);
    SendResponseLine(context, std::string("Server: Bramblex/").append(ServerVersion), false);
    SendResponseLine(context, "Date: " + HTTPDateNow(), false);
    SendResponseLine(context, context.closeAfter ? "Connection: close" : "Connection: keep-alive", false);

    std::string tempName;
    FileHandle file = CreateTempFile(tempName);
    uint64_t bodyLength = 0;
    if (file == NoFile) {
        LogTransaction(context.logId, "Cannot create a temporary file for the program's output");
        DiscardBody(context);
    } else {
        RunCGIToHandle(context, found.fileName, file);
        uint64_t size = FileSize(file);
        uint64_t header = HeaderSectionSize(file);
        bodyLength = size > header ? size - header : 0;
        CloseFile(file);
    }

    SendResponseLine(context, "Content-Length: " + std::to_string(bodyLength), false);
    if (bodyLength == 0) {
        SendResponseLine(context, "", false);
    } else {
        SendFile(context, tempName);
    }
    if (file != NoFile) DeleteFile(tempName);
}

}  // namespace bx
