#pragma once
// Client sessions: a thread while a request is read and answered, the
// connection loop between requests.
#include <cstdint>
#include <string>

#include "common/net/peer_address.h"
#include "server/translog/translog.h"

namespace bx {

void InitSessions();  // module start: client count 0, MaxClients 10, "0 clients" on the status line
// Starts a session thread; false (socket closed) when none could be started.
bool NewSession(int socket, const PeerAddress& peer, const LogID* listenerId, bool secure);
uint32_t ClientCount();
// Returns as soon as the count is 0 (true), or after waitMs with sessions
// still counted (false).
bool WaitForNoClients(uint32_t waitMs);
// A shutdown: connections waiting between requests are closed now, and no
// session starts another request.
void CloseIdleSessions();
// The drain time is over: every connection is cut and its CGI program killed.
void CutAllSessions();
// Both limits of admission at once; maxPerHost: sessions allowed from one
// address at a time (an IPv6 client: its /64), 0 for no limit.
void SetSessionLimits(uint32_t maxClients, uint32_t maxPerHost);
// New count, or 0 when a positive delta would pass MaxClients.
uint32_t UpdateClientCount(int32_t delta);
// Counts a new session from address: the new count, or 0 (nothing
// counted) when MaxClients or the per-address limit would be passed.
uint32_t AdmitClient(const PeerAddress& address);
void ReleaseClient(const PeerAddress& address);

// The count and limits alone (InitSessions calls it; tests use it directly).
void InitClientCount(bool showCount);
// "     3" for 3; "*23456" for 123456789.
std::string ClientCountField(uint32_t count);

}  // namespace bx
