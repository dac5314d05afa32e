#pragma once
// The secure server's TLS: the certificates of one settings snapshot made
// into contexts (one per certificate and key pair, chosen by the name the
// client asks for), and the byte stream that speaks TLS over an accepted
// socket. A TLSServer never changes once made; a reload makes a new one
// from the old, and connections keep the one they started with.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/net/byte_stream.h"
#include "server/settings/server_settings.h"

namespace bx {

class TLSServer;
using TLSServerPtr = std::shared_ptr<const TLSServer>;

struct TLSLoad {
    TLSServerPtr server;             // null when no certificate pair is usable
    std::vector<std::string> lines;  // transaction-log lines: what was loaded, every problem
};

// One context per distinct (certificate, key) pair of the snapshot: the
// server's own pair and each domain's. A pair whose files did not change
// since previous (same path, device, inode, size and modification time)
// keeps its context; one that no longer loads but did before keeps the
// previous context, with a line saying so. A domain whose key is empty takes
// the key from its certificate file.
TLSLoad LoadTLSServer(const ServerSettings& settings, const TLSServer* previous);

// A server-side TLS stream over an accepted non-blocking socket, which it
// owns and closes. Never fails to make: failures show on first use. The
// handshake happens on the first read or write.
std::unique_ptr<ByteStream> MakeTLSStream(TLSServerPtr server, int socket);

// For a stream made by MakeTLSStream (the stream itself, not one wrapped
// around it): why the handshake or the connection failed, "" if nothing did.
std::string TLSFailure(const ByteStream& stream);

// What a completed handshake agreed on, for log lines.
struct TLSConnectionInfo {
    bool established = false;  // the handshake completed; the rest is empty before
    std::string serverName;    // the name the client asked for (SNI, printable), "" for none
    std::string protocol;      // "TLSv1.3"
    std::string cipher;        // "TLS_AES_128_GCM_SHA256"
    std::string alpn;          // "http/1.1", "" when none was agreed
    bool resumed = false;      // an earlier session was resumed
};
TLSConnectionInfo TLSInfo(const ByteStream& stream);

// Where lines about later events go (an OCSP response that could not be
// fetched or verified, one fetched again after failures): called on the
// module's own thread. Without one they are dropped.
void SetTLSNoticeSink(std::function<void(const std::string&)> sink);

// Session tickets are sealed with keys that change every period; a ticket of
// the key before is still taken (and renewed). Tests turn the ring by hand.
void RotateTicketKeysForTesting();

}  // namespace bx
