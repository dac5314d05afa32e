// The loop's side of a program's output: one block from the pipe at a
// time, sent as the thread would have sent it, the next one read only once
// the socket has taken it.
#include "server/http/cgi_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/net/prefix_stream.h"
#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"
#include "server/http/common_log.h"
#include "server/http/context.h"

namespace bx {

namespace {

constexpr std::string_view LastChunk = "0\r\n\r\n";
constexpr std::string_view ChunkLineEnd = "\r\n";

void ClosePipe(CGIStream& stream) {
    if (stream.output >= 0) close(stream.output);
    stream.output = -1;
}

// One block to the client as the thread sends it: a chunk, or as it came.
bool SendBlock(HTTPContext& context, const CGIStream& stream, const char* data, size_t count) {
    if (!stream.chunked) return context.channel->Send(data, count) >= 0;
    char size[20];
    int length = std::snprintf(size, sizeof size, "%zX\r\n", count);
    iovec pieces[3] = {{size, static_cast<size_t>(length)},
                       {const_cast<char*>(data), count},
                       {const_cast<char*>(ChunkLineEnd.data()), ChunkLineEnd.size()}};
    return context.channel->SendV(pieces, 3) >= 0;
}

}  // namespace

StreamWait PumpCGIStream(HTTPContext& context, CGIStream& stream, PrefixStream& out, bool& progressed) {
    // One block in memory at a time, as on the thread; only while a stream runs.
    if (stream.block.empty()) stream.block.resize(CGIBufferSize);
    char* block = stream.block.data();
    for (;;) {
        if (out.OutputWaiting()) {
            const int flushed = out.FlushHeld();
            if (flushed == 0) return StreamWait::Socket;
            if (flushed < 0) {
                stream.failed = true;  // the client went: the program meets a closed pipe
                ClosePipe(stream);
                return StreamWait::Done;
            }
        }
        if (stream.failed) return StreamWait::Done;
        if (stream.output < 0) {
            if (stream.lastChunkSent || !stream.chunked || !stream.bodySent) return StreamWait::Done;
            stream.lastChunkSent = true;
            if (context.channel->Send(LastChunk) < 0) stream.failed = true;
            continue;
        }
        ssize_t n = read(stream.output, block, stream.block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return StreamWait::Pipe;
        if (n <= 0) {  // the end of the output (or a failed read, which ends it as well)
            ClosePipe(stream);
            continue;
        }
        progressed = true;
        if (!stream.bodySent) continue;  // read and dropped, as for HEAD
        stream.bodyBytes += static_cast<uint64_t>(n);
        if (!SendBlock(context, stream, block, static_cast<size_t>(n))) {
            stream.failed = true;
            ClosePipe(stream);
        }
    }
}

void AbandonCGIStream(CGIStream& stream) {
    stream.failed = true;
    ClosePipe(stream);
}

void EndCGIStream(HTTPContext& context) {
    std::unique_ptr<CGIStream> stream = std::move(context.cgiStream);
    if (!stream) return;
    ClosePipe(*stream);
    if (stream->pid > 0) {
        {
            std::lock_guard<std::mutex> guard(context.cgiLock);
            if (context.cgiProcess == stream->pid) context.cgiProcess = 0;
        }
        ReapChild(stream->pid);  // no kill can reach it from here on
    }
    CommonLog(context, std::to_string(stream->status), stream->bodyLogged ? stream->bodyBytes : 0);
}

}  // namespace bx
