#pragma once
// A fake remote configuration service for tests, on 127.0.0.1 and a free
// port: it records every byte a client sends and answers either by a
// script or, by default, like a real service over the configuration files
// of one directory (so what the client wrote can be read back with the
// configuration library or `bramblexctl config ... dump`).
//
// One connection is served at a time, on the fixture's own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx::setup::test {

struct FakeReply {
    std::string bytes;     // sent as they are (a normal reply ends with "\r\n")
    bool close = false;    // close the connection after sending
    bool silent = false;   // send nothing and never answer again on this connection
    bool endless = false;  // then send bytes without a CR until the client goes
};

inline FakeReply Plus(std::string text = {}) { return {"+" + text + "\r\n"}; }
inline FakeReply Minus(std::string text = {}) { return {"-" + text + "\r\n"}; }

struct FakeRemoteOptions {
    uint16_t port = 0;  // 0: a free port
    bool ipv6 = false;  // listens on ::1 instead of 127.0.0.1
    std::string password = "secret";
    // The only directory "C" accepts; files are served from the real
    // directory servedPath (the current directory when empty).
    std::string directory = "/srv/bramblex";
    std::string servedPath;
    // What a new connection gets first; silent/endless/close as in FakeReply.
    FakeReply greeting = Plus("fake remote configuration service");
    // Every reply to a line waits this long first (a slow link or service).
    int replyDelayMs = 0;
    // Asked for every line first (without CR LF); nullopt: answer as a service would.
    std::function<std::optional<FakeReply>(std::string_view line)> script;
};

class FakeRemoteService {
public:
    explicit FakeRemoteService(FakeRemoteOptions options = {});
    ~FakeRemoteService();
    FakeRemoteService(const FakeRemoteService&) = delete;
    FakeRemoteService& operator=(const FakeRemoteService&) = delete;

    uint16_t Port() const;
    // Every byte received so far, over all connections.
    std::string Received() const;
    // The received lines (CR LF removed), over all connections.
    std::vector<std::string> Lines() const;
    void ClearReceived();
    // Event names posted with "E".
    std::vector<std::string> Events() const;
    int Connections() const;
    // Waits until the current connection was closed (by either side).
    bool WaitIdle(int milliseconds) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bx::setup::test
