// Client sessions: count, watchdog entry, HTTP requests on a pool thread,
// and the connection loop while a request's head arrives.
#include "server/core/sessions.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/console/console.h"
#include "common/net/channel.h"
#include "common/net/prefix_stream.h"
#include "common/net/wait_ready.h"
#include "server/core/connection_loop.h"
#include "server/core/secure_server.h"
#include "server/core/hostnames.h"
#include "server/core/server.h"
#include "server/core/session_pool.h"
#include "server/core/watchdog.h"
#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/http/head_scan.h"
#include "server/settings/server_settings.h"

namespace bx {
namespace {

// A head longer than this goes to a thread before it is complete: the
// reader takes the rest from the socket as it always did.
constexpr size_t HeadGatherLimit = 32 * 1024;
// The loop's reads from a connection, per readiness.
constexpr size_t LoopReadBlock = 16 * 1024;

struct StartRecord {
    int socket;
    PeerAddress address;
    bool secure;
    SettingsPtr settings;  // the session's limits: time-out, name lookup
};

// Shared between the session thread and the killer thread.
struct SessionWatch {
    std::mutex lock;
    int socket = -1;                 // -1 once the killer has cancelled it
    HTTPContext* context = nullptr;  // valid until the entry is cancelled
    bool open = false;
    bool timedOut = false;
    // Its place among the live sessions, under its shard's lock.
    size_t shard = 0;
    SessionWatch* previous = nullptr;
    SessionWatch* next = nullptr;
};

// Sessions begin and end on every loop at once: the live ones are kept in
// shards, each a list under its own lock, so that they seldom wait on each
// other and no node is allocated per session.
constexpr size_t LiveShards = 16;

struct LiveShard {
    std::mutex lock;  // taken before a watch's lock
    SessionWatch* first = nullptr;
};

// Every running session, so that a shutdown can reach them.
struct LiveSessions {
    LiveShard shards[LiveShards];
    std::atomic<bool> draining{false};  // a shutdown was requested: no further requests
};

LiveSessions& Live() {
    static LiveSessions* live = new LiveSessions;  // sessions may outlive main
    return *live;
}

void AddLive(SessionWatch* watch, int socket) {
    watch->shard = static_cast<size_t>(socket) % LiveShards;
    LiveShard& shard = Live().shards[watch->shard];
    std::lock_guard<std::mutex> guard(shard.lock);
    watch->next = shard.first;
    if (shard.first != nullptr) shard.first->previous = watch;
    shard.first = watch;
}

void RemoveLive(SessionWatch* watch) {
    LiveShard& shard = Live().shards[watch->shard];
    std::lock_guard<std::mutex> guard(shard.lock);
    if (watch->previous != nullptr) {
        watch->previous->next = watch->next;
    } else {
        shard.first = watch->next;
    }
    if (watch->next != nullptr) watch->next->previous = watch->previous;
    watch->previous = watch->next = nullptr;
}

// Calls visit for every live session's watch, its shard's lock held.
template <typename Visit>
void ForEachLive(Visit visit) {
    for (LiveShard& shard : Live().shards) {
        std::lock_guard<std::mutex> guard(shard.lock);
        for (SessionWatch* watch = shard.first; watch != nullptr; watch = watch->next) visit(*watch);
    }
}

// Caller holds the watch's lock.
void CancelWatchedSocket(SessionWatch& watch) {
    if (!watch.open) return;
    CancelSocket(watch.socket);  // shutdown only; the session closes the descriptor
    watch.socket = -1;
    watch.open = false;
}

void KillSession(SessionWatch& watch) {
    HTTPContext* context;
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.timedOut = true;
        CancelWatchedSocket(watch);
        context = watch.context;
    }
    if (context != nullptr) KillCGIProcess(*context);
}

// What the bytes of a head so far tell the loop.
enum class Gathered {
    Wait,  // more must come (or nothing came)
    Wake,  // a thread takes it: the client's end, a failure, or too long a head
    Whole, // the reader can read the whole head from them
};

// How the loop left a request it read.
enum class LoopAnswer {
    Done,     // answered, and all of it went out
    Writing,  // answered; the socket has not taken all of it yet
    Wake,     // a thread carries on (answers it, or ends the connection)
};

struct Session;

// A program's pipe while its output waits for the program: the loop's
// second registration for the session (only one of the two is ever parked).
struct StreamPipe final : ParkedConnection {
    Session* session = nullptr;
    bool Readable(int64_t& deadlineMs) override;
    void Wake() override;
};

// One client connection from its accept to its close. It waits in the
// connection loop (holding no thread) until a request's head has come. The
// loop reads the request and answers it itself when that needs no waiting
// on anything but the client (a document kept in memory, a fixed answer);
// otherwise a pool thread answers it.
struct Session final : ParkedConnection, PooledWork {
    StartRecord start;
    LogIDPtr logId;
    std::unique_ptr<SessionWatch> watch;
    std::unique_ptr<WatchdogTimer> timer;  // the Timeout; ends with the session
    std::unique_ptr<HTTPContext> context;
    PrefixStream* prefix = nullptr;  // the channel's stream: the loop's bytes go in front
    ByteStream* tls = nullptr;       // the TLS stream under it, on the secure server
    bool begun = false;
    bool registered = false;  // its socket was parked in the loop before
    bool woken = false;       // back from the loop: a request, the end or a deadline waits
    // The loop's side while the connection waits there: the bytes of the
    // next head so far (no buffer while none came) and when the head's time
    // started (0: with its first byte).
    std::string head;
    HeadScanner scan;
    int64_t headStartMs = 0;
    // The Timeout while the connection waits in the loop: the loop keeps it
    // (the watchdog entry is paused), from the end of the last request.
    int64_t timeoutAtMs = 0;
    // Left by the loop for the thread it wakes: a request read there, to
    // be answered; or the end of the connection after the loop's answer.
    std::optional<RequestStage> staged;
    bool ending = false;
    bool writing = false;     // the loop's answer waits for the socket to take the rest
    bool moreNow = false;     // the socket could take more of it now: the loop's next round sends it
    bool clientGone = false;  // the client closed (or the socket failed) between requests
    // A program's output the client did not take at once goes through the
    // loop (context->cgiStream), its Timeout kept there as between requests;
    // a thread ends the request after it, with what AnswerRequest returned.
    bool streaming = false;
    StreamWait streamNext = StreamWait::Done;  // what the last step waits for
    bool streamStepped = false;                // a step asked for the wake (else the deadline did)
    bool pipeRegistered = false;
    bool streamOk = true;
    bool streamCloseAfter = false;
    StreamPipe pipe;

    explicit Session(const StartRecord& record) : start(record) { pipe.session = this; }
    bool Readable(int64_t& deadlineMs) override;
    void Wake() override;
    bool MoreNow() const override { return moreNow; }
    bool Writing() const override {
        return writing || (streaming && streamNext == StreamWait::Socket) || (prefix && prefix->WaitsForWritable());
    }
    bool StreamStep(int64_t& deadlineMs, StreamWait parkedOn);
    void StreamWake();
    void Run() override;
    bool EndsInLoop() const;
    Gathered Gather(int64_t& deadlineMs);
    Gathered Examine(int64_t& deadlineMs);
    LoopAnswer AnswerInLoop();
    Gathered AfterAnswer(int64_t& deadlineMs);
};

bool HandToThread(Session* session) { return RunOnPool(session); }

// Logs the client, counts it and opens its context; false (the connection
// closed, nothing left to do) when a limit refused it.
bool BeginSession(Session& session) {
    session.begun = true;
    const StartRecord& start = session.start;
    session.logId = CreateLogID(ServerLogID(), SessionLabel(start.socket));

    std::string clientName;
    if (start.settings->sessions.resolveIP) clientName = GetHostName(start.address, true);
    if (clientName.empty()) clientName = AddressToText(start.address, true);
    LogTransaction(session.logId, "New client " + clientName);

    if (AdmitClient(start.address) == 0) {
        LogTransaction(session.logId, "Too many simultaneous clients");
        close(start.socket);  // no response at all
        DiscardLogID(session.logId);
        return false;
    }

    session.watch = std::make_unique<SessionWatch>();
    session.watch->socket = start.socket;
    session.watch->open = true;
    SessionWatch* w = session.watch.get();
    AddLive(w, start.socket);
    session.timer = std::make_unique<WatchdogTimer>(start.settings->sessions.timeoutSeconds, [w] { KillSession(*w); });
    WatchdogTimer* timer = session.timer.get();
    std::unique_ptr<ByteStream> transport;
    if (!start.secure) {
        transport = MakeSocketStream(start.socket);
    } else if (TLSServerPtr certificates = CurrentTLSServer()) {
        transport = MakeTLSStream(std::move(certificates), start.socket);
        session.tls = transport.get();
    }
    std::unique_ptr<Channel> channel;
    if (transport) {
        auto prefix = std::make_unique<PrefixStream>(std::move(transport));
        session.prefix = prefix.get();
        channel = std::make_unique<Channel>(std::move(prefix));
    } else {
        channel = std::make_unique<Channel>(start.socket, true);  // nothing to speak TLS with: it ends at once
    }
    session.context = OpenHTTPContext(std::move(channel), session.logId.get(), clientName, [timer] { timer->Kick(); });
    session.context->loopOutput = session.prefix;
    session.context->secure = start.secure;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->context = session.context.get();
    }
    return true;
}

void EndSession(Session* session) {
    session->timer->Stop();  // from here on KillSession cannot run for this session
    SessionWatch* w = session->watch.get();
    RemoveLive(w);
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->context = nullptr;
    }
    std::unique_ptr<HTTPContext>& context = session->context;
    // A request whose head did not arrive in its time ends the session too.
    bool headTimedOut = context && context->channel && context->channel->TimedOut();
    if (session->tls != nullptr) {
        const std::string failure = TLSFailure(*session->tls);
        if (!failure.empty()) LogTransaction(session->logId, "TLS: " + failure);
    }
    session->tls = nullptr;
    CloseHTTPContext(context);  // a stream's channel closes the socket
    bool timedOut;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        timedOut = w->timedOut || headTimedOut;
        w->open = false;
    }
    LogTransaction(session->logId, timedOut ? "Timed out" : "Session terminated");
    if (session->start.secure && session->prefix == nullptr) close(session->start.socket);  // a secure channel never owns it
    session->watch.reset();
    ReleaseClient(session->start.address);
    DiscardLogID(session->logId);
    delete session;
}

// The header deadline as the channel computes it: from its start, one
// more second per HeaderBytesPerSecond bytes, at most HeaderDeadlineMaxMs.
int64_t HeadDeadline(int64_t startMs, size_t received) {
    uint64_t allowed = HeaderDeadlineMs + received / HeaderBytesPerSecond * 1000;
    return startMs + static_cast<int64_t>(std::min<uint64_t>(allowed, HeaderDeadlineMaxMs));
}

// The earlier of two loop deadlines (0: none).
int64_t Earlier(int64_t a, int64_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The bytes the loop gathered go in front of the stream: the reader takes
// the head as if it had just arrived, and a later request's time runs from
// its first byte, as it would there.
void HandHeadToReader(Session& session) {
    if (!session.head.empty()) {
        if (!session.context->firstRequest) session.context->nextHeadStartMs = session.headStartMs;
        session.prefix->PutInFront(std::move(session.head));
        session.head = std::string();
    }
    session.scan = HeadScanner();
}

// Before a request: true when the session waits in the loop for its head
// (it may be running on another thread before this returns). A head that is
// already there after an answer (afterAnswer) is read at once by this
// thread; otherwise the connection goes back to the loop at once, which
// answers what needs no thread. (A thread that waited for a busy client's
// next request kept it on the pool's slower path while it stayed busy.)
// Bytes of the next request received with the last one are gathered like
// any others, so a pipelined head that trickles holds no thread either.
bool WaitInLoop(Session* session, bool afterAnswer) {
    HTTPContext& context = *session->context;
    Channel& channel = *context.channel;
    if (session->prefix == nullptr) return false;
    std::string received = channel.TakeBuffered();
    if (session->prefix->Pending() > 0) received += session->prefix->TakePending();
    // A new connection's first request has the header deadline from its
    // accept on; between requests the time starts with the first byte.
    session->headStartMs = context.firstRequest ? channel.OpenedMs() : 0;
    // The Timeout was started just now (the session began, or its last answer ended).
    const uint32_t timeoutSeconds = session->start.settings->sessions.timeoutSeconds;
    session->timeoutAtMs = MonotonicMs() + int64_t(timeoutSeconds) * 1000;
    int64_t deadline = session->headStartMs != 0 ? HeadDeadline(session->headStartMs, 0) : 0;
    deadline = Earlier(deadline, session->timeoutAtMs);
    if (!received.empty()) {
        // Its time starts now, as the reader's would with the bytes already there.
        if (session->headStartMs == 0) session->headStartMs = MonotonicMs();
        session->head = std::move(received);
    }
    // A whole head that came after an answer is read by this thread; one that
    // came with the accept is read here and answered, when it can be, by the
    // loop. The kernel hands a new connection over with its first bytes, so
    // its first read finds them.
    const bool accepted = context.firstRequest && !afterAnswer;
    // Whether the kernel held it first, handed over with nothing to read. A
    // plain connection's first read tells; a TLS one's may take the hello
    // and still give no HTTP bytes, so its socket is asked before.
    bool silent = false;
    if (accepted && session->tls != nullptr) {
        int waiting = 0;
        silent = ioctl(channel.Socket(), FIONREAD, &waiting) == 0 && waiting == 0;
    }
    bool whole = false;
    if (!session->head.empty() || accepted || (afterAnswer && channel.Stream()->WaitReadable(0) != 0)) {
        const Gathered gathered = session->Gather(deadline);
        whole = gathered == Gathered::Whole;
        if (gathered == Gathered::Wake || (whole && afterAnswer)) {
            HandHeadToReader(*session);
            return false;
        }
    }
    if (session->tls == nullptr) silent = accepted && session->head.empty();
    if (silent) {
        // The kernel held it ListenDeferSeconds first: its header deadline
        // and Timeout run from its connect.
        const int64_t heldMs = int64_t(ListenDeferSeconds) * 1000;
        session->headStartMs -= heldMs;
        session->timeoutAtMs -= heldMs;
        context.nextHeadStartMs = session->headStartMs;  // for a reader that takes over
        deadline = Earlier(HeadDeadline(session->headStartMs, 0), session->timeoutAtMs);
    }
    // An entry that expired already has cancelled the socket: the loop wakes at once.
    session->timer->Pause();
    if (ParkConnection(channel.Socket(), session, deadline, session->registered, whole)) return true;
    session->timer->Resume(timeoutSeconds);
    HandHeadToReader(*session);
    return false;
}

// Back from the loop: the watchdog keeps the Timeout again, with the time left.
void ResumeTimeout(Session& session) {
    int64_t left = session.timeoutAtMs - MonotonicMs();
    uint32_t seconds = left <= 1000 ? 1 : static_cast<uint32_t>(std::min<int64_t>((left + 999) / 1000, UINT32_MAX));
    session.timer->Resume(seconds);
}

// On the loop thread (or the session's own before it parks): takes what
// the socket holds. Wakes the session at the client's end or a failure (the
// reader meets them after the bytes that came), or past HeadGatherLimit.
Gathered Session::Gather(int64_t& deadlineMs) {
    char block[LoopReadBlock];
    for (;;) {
        const long n = prefix->ReadNow(block, sizeof block);
        if (n == ByteStream::NothingNow) break;
        if (n <= 0) {
            clientGone = head.empty();
            return Gathered::Wake;
        }
        if (head.empty() && headStartMs == 0) headStartMs = MonotonicMs();
        head.append(block, static_cast<size_t>(n));
        if (head.size() >= HeadGatherLimit) return Gathered::Wake;
        if (static_cast<size_t>(n) < sizeof block) break;  // the rest comes with the next readiness
    }
    return Examine(deadlineMs);
}

// The head so far: whole, or the deadline it may take until.
Gathered Session::Examine(int64_t& deadlineMs) {
    if (head.empty()) return Gathered::Wait;  // a wake-up without bytes: wait on as before
    const bool complete = scan.Complete(head);
    // The log shows a request line as it arrives, and a stop waits for its request.
    if (scan.FirstLineRead() && !context->requestLineNoted) {
        NoteRequestLine(*context, scan.FirstLine());
        context->requestLineNoted = true;
    }
    if (complete) return Gathered::Whole;
    deadlineMs = Earlier(HeadDeadline(headStartMs, head.size()), timeoutAtMs);
    return Gathered::Wait;
}

// Loop thread, the head whole: the request is read here. What needs no
// waiting is answered here too, through output that never blocks (what the
// socket does not take waits for it to become writable; the next request
// is not read before). The access log line waits for the answer to go out,
// so that it tells what a blocking send would have.
LoopAnswer Session::AnswerInLoop() {
    HandHeadToReader(*this);
    prefix->HoldOutput(true);
    context->holdLogLine = true;
    const RequestStage read = ReadRequest(*context);
    if (read == RequestStage::Ended) {
        ending = true;
    } else if (read == RequestStage::Answered ? context->contentLength == 0 : AnswerWithoutWaiting(*context)) {
        bool closeAfter = true;
        ending = !AnswerRequest(*context, read, closeAfter) || closeAfter;
        // The Timeout restarts as a send's progress restarts it.
        timeoutAtMs = MonotonicMs() + int64_t(start.settings->sessions.timeoutSeconds) * 1000;
    } else {
        staged = read;
    }
    context->holdLogLine = false;
    if (prefix->OutputWaiting()) return LoopAnswer::Writing;
    WriteHeldLogLine(*context, true);
    return ending || staged ? LoopAnswer::Wake : LoopAnswer::Done;
}

// Loop thread, the answer gone out: the next head, from what came with
// this one; a thread is woken to end the connection or answer the request.
Gathered Session::AfterAnswer(int64_t& deadlineMs) {
    if (ending || staged) return Gathered::Wake;
    // Before the stop's flag is looked at: a stop sees either this or closes it.
    context->idle.store(true);
    if (Live().draining.load()) return Gathered::Wake;
    // The Timeout runs from the end of the last request.
    timeoutAtMs = MonotonicMs() + int64_t(start.settings->sessions.timeoutSeconds) * 1000;
    std::string received = context->channel->TakeBuffered();
    if (prefix->Pending() > 0) received += prefix->TakePending();
    scan = HeadScanner();
    // A request's time starts with its first byte, here at once.
    headStartMs = received.empty() ? 0 : MonotonicMs();
    head = std::move(received);
    deadlineMs = timeoutAtMs;
    return Examine(deadlineMs);
}

// The loop's readiness: bytes of a head (answered here once it is whole,
// when that needs no thread), or room for an answer waiting to go out.
bool Session::Readable(int64_t& deadlineMs) {
    if (streaming) return StreamStep(deadlineMs, StreamWait::Socket);
    Gathered gathered;
    if (writing) {
        const uint64_t unsent = prefix->Unsent();
        const int flushed = prefix->FlushHeld(LoopFileTurnBytes);
        // The Timeout restarts as a send's progress restarts it (a large file's body goes out here).
        if (prefix->Unsent() < unsent)
            timeoutAtMs = MonotonicMs() + int64_t(start.settings->sessions.timeoutSeconds) * 1000;
        moreNow = flushed == 2;
        if (flushed == 0 || flushed == 2) {
            deadlineMs = timeoutAtMs;
            return false;
        }
        writing = false;
        WriteHeldLogLine(*context, flushed > 0, prefix->FileBytesSent());
        if (flushed < 0) ending = true;  // the connection failed: the answer never went out
        gathered = AfterAnswer(deadlineMs);
    } else {
        gathered = Gather(deadlineMs);
    }
    while (gathered == Gathered::Whole) {
        const LoopAnswer answer = AnswerInLoop();
        if (answer == LoopAnswer::Wake) return true;
        if (answer == LoopAnswer::Writing) {
            writing = true;
            deadlineMs = timeoutAtMs;
            return false;
        }
        gathered = AfterAnswer(deadlineMs);
    }
    return gathered == Gathered::Wake;
}

// Loop thread: the program's output moves on as far as it can without
// waiting. True when the other descriptor (or a thread) is to carry on.
bool Session::StreamStep(int64_t& deadlineMs, StreamWait parkedOn) {
    bool progressed = false;
    streamNext = PumpCGIStream(*context, *context->cgiStream, *prefix, progressed);
    // As on a thread, each block from the program starts the Timeout again.
    if (progressed) timeoutAtMs = MonotonicMs() + int64_t(start.settings->sessions.timeoutSeconds) * 1000;
    deadlineMs = timeoutAtMs;
    if (streamNext == parkedOn) return false;
    streamStepped = true;
    return true;
}

bool StreamPipe::Readable(int64_t& deadlineMs) { return session->StreamStep(deadlineMs, StreamWait::Pipe); }

void StreamPipe::Wake() { session->StreamWake(); }

// Loop thread: the stream waits on the other descriptor now, or its end
// (or the Timeout) has come and a thread ends the request.
void Session::StreamWake() {
    if (!streamStepped) {
        // The Timeout passed with the output waiting: it ends as the watchdog ends it.
        KillSession(*watch);
        AbandonCGIStream(*context->cgiStream);
        streamNext = StreamWait::Done;
    }
    streamStepped = false;
    if (streamNext == StreamWait::Pipe) {
        if (ParkConnection(context->cgiStream->output, &pipe, timeoutAtMs, pipeRegistered)) return;
    } else if (streamNext == StreamWait::Socket) {
        // Parked for reading first: the step it makes at once parks it for writing.
        if (ParkConnection(context->channel->Socket(), this, timeoutAtMs, registered, true)) return;
    }
    // A stream the loop could not take on is pumped by the thread.
    streaming = false;
    woken = true;
    if (HandToThread(this)) return;
    AbandonCGIStream(*context->cgiStream);
    prefix->DropHeld();
    prefix->HoldOutput(false);
    EndCGIStream(*context);
    EndSession(this);
}

// Thread: a stream the loop did not take (or left unfinished) moves on
// here, waiting as a blocking send would; the watchdog keeps the Timeout
// and ends the waits by cancelling the socket and killing the program.
void PumpOnThread(Session& session) {
    CGIStream& stream = *session.context->cgiStream;
    for (;;) {
        bool progressed = false;
        const StreamWait next = PumpCGIStream(*session.context, stream, *session.prefix, progressed);
        if (progressed) session.timer->Kick();
        if (next == StreamWait::Done) return;
        pollfd fd{};
        fd.fd = next == StreamWait::Pipe ? stream.output : session.context->channel->Socket();
        fd.events = next == StreamWait::Pipe ? POLLIN : POLLOUT;
        if (poll(&fd, 1, -1) < 0 && errno != EINTR) AbandonCGIStream(stream);
    }
}

// Thread, the request answered: a program's output the client has not
// taken yet goes on in the loop; true when it does (the session may run on
// another thread before this returns).
bool StreamInLoop(Session* session, bool ok, bool closeAfter) {
    session->streamOk = ok;
    session->streamCloseAfter = closeAfter;
    session->streaming = true;
    session->streamStepped = false;
    session->streamNext = StreamWait::Socket;
    session->pipeRegistered = false;
    const uint32_t timeoutSeconds = session->start.settings->sessions.timeoutSeconds;
    // The last block came from the program just now.
    session->timeoutAtMs = MonotonicMs() + int64_t(timeoutSeconds) * 1000;
    session->timer->Pause();
    if (ParkConnection(session->context->channel->Socket(), session, session->timeoutAtMs, session->registered,
                       true))
        return true;
    session->streaming = false;
    session->timer->Resume(timeoutSeconds);
    return false;
}

// Thread: the end of a request whose output went through the loop: what
// is left of it, the program reaped, its access log line.
bool EndStreamedRequest(Session& session, bool& closeAfter) {
    PumpOnThread(session);
    session.prefix->DropHeld();  // the client went with bytes still held
    session.prefix->HoldOutput(false);
    EndCGIStream(*session.context);
    closeAfter = session.streamCloseAfter;
    return session.streamOk;
}

// Reads and answers requests until the connection ends (the session is
// gone then) or waits in the loop.
void Serve(Session* session) {
    if (!session->begun && !BeginSession(*session)) {
        delete session;
        return;
    }
    HTTPContext* context = session->context.get();
    if (context) {
        bool closeAfter = false;
        for (;;) {
            // A session that began after the shutdown request starts no
            // request either; one whose request line came in the loop ends it.
            if (Live().draining.load() && (!session->woken || context->idle.load())) break;
            if (!session->woken) {
                session->timer->Kick();  // the Timeout runs from the end of the last request
                context->idle.store(true);
                if (WaitInLoop(session, true)) return;
            }
            if (session->woken) ResumeTimeout(*session);
            session->woken = false;
            if (session->ending) break;  // the loop answered the last request
            bool ok;
            if (context->cgiStream) {  // back from the loop, the program's output sent
                ok = EndStreamedRequest(*session, closeAfter);
            } else if (session->staged) {
                ok = AnswerRequest(*context, *session->staged, closeAfter);
                session->staged.reset();
            } else {
                ok = HandleRequest(*context, closeAfter);
            }
            if (context->cgiStream) {
                if (StreamInLoop(session, ok, closeAfter)) return;
                ok = EndStreamedRequest(*session, closeAfter);
            }
            if (!ok || closeAfter) break;
        }
    }
    EndSession(session);
}

void Session::Run() { Serve(this); }

// Nothing is left to read, answer or wait for: the client went between
// requests, or the loop answered the last one. The session ends on the loop
// thread at once, so the client's place counts free again before its next
// connection comes (through a thread, a busy pool would keep it counted).
// A drain before the close waits on the client: that stays on a thread.
bool Session::EndsInLoop() const {
    return (clientGone || ending) && !writing && !staged && head.empty() && !context->drainOnClose &&
           MonotonicMs() < timeoutAtMs;
}

void Session::Wake() {
    moreNow = false;
    if (streaming) {
        StreamWake();
        return;
    }
    if (EndsInLoop()) {
        EndSession(this);
        return;
    }
    woken = true;
    // The Timeout passed in the loop: the session ends as the watchdog ends it.
    if (MonotonicMs() >= timeoutAtMs) KillSession(*watch);
    if (writing) {  // the answer did not go out in time: the connection ends as a failed send ends it
        writing = false;
        prefix->DropHeld();
        WriteHeldLogLine(*context, false, prefix->FileBytesSent());
        ending = true;
    }
    if (prefix != nullptr) prefix->HoldOutput(false);  // a thread waits for the client as it always did
    HandHeadToReader(*this);
    // Without a thread the connection cannot be served: it ends here.
    if (!HandToThread(this)) EndSession(this);
}

}  // namespace

void CloseIdleSessions() {
    // Before any shard is looked at: a session added to one already passed
    // sees the flag when it looks before its next request.
    Live().draining.store(true);
    ForEachLive([](SessionWatch& watch) {
        std::lock_guard<std::mutex> watchGuard(watch.lock);
        // No context yet: the session has not begun to read its first request.
        if (watch.context == nullptr || watch.context->idle.load()) CancelWatchedSocket(watch);
    });
}

void CutAllSessions() {
    ForEachLive([](SessionWatch& watch) {
        HTTPContext* context;
        {
            std::lock_guard<std::mutex> watchGuard(watch.lock);
            CancelWatchedSocket(watch);
            context = watch.context;
        }
        // The context stays valid while its watch is registered.
        if (context != nullptr) KillCGIProcess(*context);
    });
}

void InitSessions() {
    InitClientCount(HaveScreen());
    // Without the loop every connection keeps its thread between requests, as before.
    StartConnectionLoop();
}

bool NewSession(int socket, const PeerAddress& address, const LogID* listenerId, bool secure) {
    auto* session = new Session(StartRecord{socket, address, secure, CurrentSettings()});
    const bool resolve = session->start.settings->sessions.resolveIP;
    if (resolve) {
        RequestHostName(address);
    } else {
        // No name to wait for: the session begins here and its first head
        // (after the TLS handshake, on the secure server) arrives in the
        // loop, holding no thread.
        if (!BeginSession(*session)) {
            delete session;
            return true;
        }
        session->context->idle.store(true);
        if (!Live().draining.load() && WaitInLoop(session, false)) return true;
        session->woken = true;  // its head (or the loop's failure) is taken on a thread now
        if (HandToThread(session)) return true;
        EndSession(session);
        return true;
    }
    if (HandToThread(session)) return true;
    delete session;
    if (resolve) ReleaseHostName(address);
    if (close(socket) != 0) LogTransaction(listenerId, "soclose failed, error code " + std::to_string(errno));
    return false;
}

}  // namespace bx
