// POST: the program's output is collected in a temporary file and sent
// with a Content-Length.
#include <errno.h>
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

}  // namespace

uint64_t ReadCGIHeaderSection(FileHandle file, CGIHeader& header) {
    std::vector<char> block(ScanBlockSize);
    uint64_t offset = 0;
    if (lseek(file, 0, SEEK_SET) < 0) {
        header.End();
        return 0;
    }
    while (!header.Done()) {
        long n = ReadRaw(file, block.data(), block.size());
        if (n <= 0) break;
        offset += header.Feed(std::string_view(block.data(), static_cast<size_t>(n)));
    }
    header.End();
    return offset;
}

namespace {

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
        context.domain = FindDomain(*context.settings->domains, context.host);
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

    // The program runs first: its header section decides the status line,
    // and the length is that of its body alone.
    std::string tempName;
    FileHandle file = CreateTempFile(tempName);
    if (file == NoFile) {
        int error = errno;
        DiscardBody(context);
        SendNoTemporaryFile(context, error);
        return;
    }
    CGIHeader header;
    FileRunResult run = RunCGIToHandle(context, found.fileName, file);
    if (run.outcome != FileRunOutcome::Complete) {
        // Never a cut output sent as if it were whole.
        CloseFile(file);
        DeleteFile(tempName);
        if (run.outcome == FileRunOutcome::Abandoned) return;  // the session ends without an answer
        context.closeAfter = true;
        SendServerError(context, FileRunProblem(run));
        return;
    }
    uint64_t size = FileSize(file);
    uint64_t headerSize = ReadCGIHeaderSection(file, header);
    uint64_t bodyLength = size > headerSize && header.HasBody() ? size - headerSize : 0;
    CloseFile(file);

    if (SendCGIHead(context, header, CGIFraming::Length, true, bodyLength) && bodyLength > 0) {
        if (SendFileRange(context, tempName, headerSize, bodyLength) < bodyLength) context.closeAfter = true;
    }
    DeleteFile(tempName);
}

}  // namespace bx
