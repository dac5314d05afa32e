// Running one CGI program: body to its standard input, its output to the
// client in chunked coding or into a file.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/net/prefix_stream.h"
#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"
#include "server/http/cgi_stream.h"
#include "server/http/context.h"
#include "server/http/environment.h"

namespace bx {

namespace {

constexpr std::string_view LastChunk = "0\r\n\r\n";
constexpr std::string_view ChunkLineEnd = "\r\n";

// Where the program's output goes: the client (its header section first,
// then the body chunked, or as it comes for an HTTP/1.0 client) or a file.
class OutputSink {
public:
    OutputSink(HTTPContext& context, FileHandle file, bool stream, bool bodyWanted)
        : context_(context),
          file_(file),
          stream_(stream),
          bodyWanted_(bodyWanted),
          framing_(context.oldProtocol ? CGIFraming::UntilClose : CGIFraming::Chunked) {}

    // False once nothing more can be delivered (the client went away, the
    // file is full or past its bound).
    bool Consume(const char* data, size_t count) {
        if (abandoned_) return false;
        if (!stream_) {
            if (file_ == NoFile) return true;
            // The file must hold the whole output or the run has failed: a
            // cut output would be sent as if it were complete.
            if (fileBytes_ + count > CGIOutputFileLimit) {
                fileResult_.outcome = FileRunOutcome::OverLimit;
                failed_ = true;
                return false;
            }
            if (!WriteRaw(file_, data, count)) {
                fileResult_ = {FileRunOutcome::WriteFailed, errno};
                failed_ = true;
                return false;
            }
            fileBytes_ += count;
            return true;
        }
        std::string_view block(data, count);
        if (!header_.Done()) {
            block.remove_prefix(header_.Feed(block));
            if (!header_.Done()) return true;
            if (!SendCGIHead(context_, header_, framing_, false)) failed_ = true;
            if (failed_) return false;
        }
        if (block.empty() || !bodyWanted_ || !header_.HasBody()) return true;
        bodyBytes_ += block.size();
        if (framing_ == CGIFraming::UntilClose) return Send(block);
        char size[20];
        int length = std::snprintf(size, sizeof size, "%zX\r\n", block.size());
        iovec pieces[3] = {{size, static_cast<size_t>(length)},
                           {const_cast<char*>(block.data()), block.size()},
                           {const_cast<char*>(ChunkLineEnd.data()), ChunkLineEnd.size()}};
        if (context_.channel->SendV(pieces, 3) < 0) failed_ = true;
        return !failed_;
    }

    // The request is over without an answer (its body came too slowly).
    void Abandon() {
        abandoned_ = true;
        fileResult_.outcome = FileRunOutcome::Abandoned;
    }
    FileRunResult FileResult() const { return fileResult_; }
    bool Failed() const { return failed_ || abandoned_; }
    // The program's further output is of no use to anyone: it is stopped.
    // (A client that went away leaves it to finish on its own.)
    bool Useless() const { return abandoned_ || (!stream_ && failed_); }

    void Finish() {
        if (!stream_ || failed_ || abandoned_) return;
        if (!header_.Done()) {
            header_.End();
            if (!SendCGIHead(context_, header_, framing_, false)) return;
        }
        if (bodyWanted_ && header_.HasBody() && framing_ == CGIFraming::Chunked) Send(LastChunk);
    }

    CGIResult Result() const { return {header_.Status(), bodyBytes_}; }

    // What the loop needs to go on where this sink stops (its head has gone
    // out, or the socket holds some of it).
    void HandOver(CGIStream& stream) const {
        stream.chunked = framing_ == CGIFraming::Chunked;
        stream.bodySent = bodyWanted_ && header_.HasBody();
        stream.bodyLogged = bodyWanted_;
        stream.lastChunkSent = stream.output < 0;  // the output ended: Finish has run
        stream.failed = failed_;
        stream.status = header_.Status();
        stream.bodyBytes = bodyBytes_;
    }

private:
    HTTPContext& context_;
    FileHandle file_;
    bool stream_, bodyWanted_;
    CGIFraming framing_;
    bool failed_ = false;
    bool abandoned_ = false;
    uint64_t bodyBytes_ = 0;
    uint64_t fileBytes_ = 0;
    FileRunResult fileResult_;
    CGIHeader header_;

    bool Send(std::string_view text) {
        if (!text.empty() && context_.channel->Send(text) < 0) failed_ = true;
        return !failed_;
    }
};

// Data moving in either direction shows the session is alive: the time-out
// starts again per block, as it does for a file.
void Kick(HTTPContext& context) {
    if (context.progress) context.progress();
}

void CloseDescriptor(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads one block of output into the sink; false at its end or when the
// sink takes no more (the pipe is then closed so the program stops).
bool PumpOutput(HTTPContext& context, int& outputFd, std::vector<char>& buffer, OutputSink& sink) {
    ssize_t n;
    do {
        n = read(outputFd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) Kick(context);
    if (n <= 0 || !sink.Consume(buffer.data(), static_cast<size_t>(n))) {
        CloseDescriptor(outputFd);
        return false;
    }
    return true;
}

// Writes one block to the program while still draining its output, so a
// program that writes much before it reads its input cannot deadlock the
// run. False when the program does not take its input any more.
bool FeedBlock(HTTPContext& context, int inputFd, int& outputFd, const char* data, size_t count,
               std::vector<char>& buffer, OutputSink& sink) {
    size_t done = 0;
    while (done < count) {
        pollfd fds[2] = {{inputFd, POLLOUT, 0}, {outputFd, POLLIN, 0}};
        if (poll(fds, outputFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (outputFd >= 0 && fds[1].revents != 0) PumpOutput(context, outputFd, buffer, sink);
        if (fds[0].revents == 0) continue;
        ssize_t n = write(inputFd, data + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;  // EPIPE: the program closed its input
        }
    }
    return true;
}

// Delivers the request body in blocks, never more than one block in
// memory. The whole body is taken from the connection even when the
// program stops reading, so the next request starts where it should.
void FeedBody(HTTPContext& context, int inputFd, int& outputFd, std::vector<char>& outBuffer, OutputSink& sink) {
    std::vector<char> block(CGIBufferSize);
    bool feeding = inputFd >= 0;
    uint32_t remaining = context.contentLength;
    while (remaining > 0) {
        size_t wanted = std::min<size_t>(remaining, block.size());
        // What has arrived goes on at once, so that a slow upload keeps the
        // session alive block by block.
        size_t got = context.channel->ReceiveSome(block.data(), wanted);
        if (got == 0) break;  // end of connection or cancelled: go on with what arrived
        Kick(context);
        remaining -= static_cast<uint32_t>(got);
        if (feeding) feeding = FeedBlock(context, inputFd, outputFd, block.data(), got, outBuffer, sink);
    }
    // The body is gone from the connection; a later run of the same request
    // (an include of another program) must not wait for it again.
    context.contentLength = 0;
}

// A kill that came just before the program started finds no process; the
// cancelled socket tells that the session is over.
bool SessionCancelled(HTTPContext& context) {
    if (!context.channel || context.channel->Socket() < 0) return false;
    pollfd fd = {context.channel->Socket(), 0, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLHUP) != 0;
}

// A client that does not take the output as fast as it comes: the rest
// goes through the connection loop, and this thread is free.
void HandOverStream(HTTPContext& context, int& outputFd, pid_t pid, const OutputSink& sink) {
    auto handed = std::make_unique<CGIStream>();
    if (outputFd >= 0) fcntl(outputFd, F_SETFL, fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    handed->output = outputFd;
    outputFd = -1;
    handed->pid = pid;
    sink.HandOver(*handed);
    context.cgiStream = std::move(handed);
}

CGIResult Run(HTTPContext& context, std::string_view commandText, FileHandle file, bool stream, bool bodyWanted,
              FileRunResult* fileResult = nullptr) {
    std::string command(commandText);
    // Each run gets exactly its own environment: the query of one program of
    // a page never reaches the next one.
    Environment environment = RequestEnvironment(context.clientName, context.variables);
    if (context.secure) {
        // What a program needs to build its own links back to the secure server.
        environment.Add("HTTPS", "on");
        environment.Add("SERVER_PORT", std::to_string(context.settings->ports.serverPort[1]));
    }
    if (size_t query = command.find('?'); query != std::string::npos) {
        environment.Add("QUERY_STRING", std::string_view(command).substr(query + 1));
        command.resize(query);
    }

    int input[2] = {-1, -1}, output[2] = {-1, -1};
    bool withBody = context.contentLength > 0;
    bool pipesOk = pipe2(output, O_CLOEXEC) == 0 && (!withBody || pipe2(input, O_CLOEXEC) == 0);
    pid_t pid = pipesOk ? SpawnCGIProgram(command, environment, withBody ? input[0] : -1, output[1]) : -1;
    CloseDescriptor(input[0]);
    CloseDescriptor(output[1]);  // the end of the output is seen when the program's side closes
    if (pid < 0) {
        CloseDescriptor(input[1]);
        CloseDescriptor(output[0]);  // cannot start: the output ends at once
    } else {
        {
            std::lock_guard<std::mutex> guard(context.cgiLock);
            context.cgiProcess = pid;
        }
        if (SessionCancelled(context)) KillCGIProcess(context);
    }
    if (input[1] >= 0) fcntl(input[1], F_SETFL, fcntl(input[1], F_GETFL) | O_NONBLOCK);

    OutputSink sink(context, file, stream, bodyWanted);
    std::vector<char> buffer(CGIBufferSize);
    FeedBody(context, input[1], output[0], buffer, sink);
    CloseDescriptor(input[1]);
    if (context.channel && context.channel->TimedOut()) sink.Abandon();
    // From here on what the client does not take at once is held, and the
    // connection loop sends it and the rest of the output.
    PrefixStream* held = stream && file == NoFile && !sink.Failed() ? context.loopOutput : nullptr;
    if (held != nullptr) held->HoldOutput(true);
    bool handedOver = false;
    while (output[0] >= 0 && PumpOutput(context, output[0], buffer, sink)) {
        if (held != nullptr && held->OutputWaiting()) {
            HandOverStream(context, output[0], pid, sink);
            handedOver = true;
            break;
        }
    }
    if (!handedOver) {
        // A program whose output is not wanted any more is not left running.
        if (sink.Useless()) KillCGIProcess(context);
        sink.Finish();
        if (held != nullptr && held->OutputWaiting()) {  // the last chunk waits for the socket
            HandOverStream(context, output[0], pid, sink);
            handedOver = true;
        }
    }
    if (held != nullptr && !handedOver) held->HoldOutput(false);
    if (handedOver) {
        CGIResult result = sink.Result();
        result.handedOver = true;
        return result;
    }
    if (fileResult) *fileResult = sink.FileResult();

    if (pid > 0) {
        {
            std::lock_guard<std::mutex> guard(context.cgiLock);
            if (context.cgiProcess == pid) context.cgiProcess = 0;
        }
        ReapChild(pid);  // no kill can reach it from here on
    }
    return sink.Result();
}

}  // namespace

CGIResult RunCGI(HTTPContext& context, std::string_view commandText, const std::string& outputFile, bool chunked,
                 bool bodyWanted) {
    FileHandle file = NoFile;
    if (!outputFile.empty()) {
        file = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    CGIResult result = Run(context, commandText, file, chunked && outputFile.empty(), bodyWanted);
    if (file != NoFile) CloseFile(file);
    return result;
}

FileRunResult RunCGIToHandle(HTTPContext& context, std::string_view commandText, FileHandle output) {
    FileRunResult result;
    Run(context, commandText, output, false, false, &result);
    return result;
}

std::string FileRunProblem(const FileRunResult& result) {
    switch (result.outcome) {
        case FileRunOutcome::OverLimit:
            return "The program's output passed its limit of " + std::to_string(CGIOutputFileLimit) + " bytes";
        case FileRunOutcome::WriteFailed:
            return std::string("Cannot write the program's output to a temporary file (") + std::strerror(result.error) +
                   ")";
        case FileRunOutcome::Abandoned:
            return "The request's body came too slowly";
        case FileRunOutcome::Complete:
            break;
    }
    return "";
}

void KillCGIProcess(HTTPContext& context) {
    std::lock_guard<std::mutex> guard(context.cgiLock);
    if (context.cgiProcess > 0) killpg(context.cgiProcess, SIGKILL);
    context.cgiProcess = 0;
}

}  // namespace bx
