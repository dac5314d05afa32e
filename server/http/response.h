#pragma once
// Responses that are not a program's output, and file delivery.
#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

struct HTTPContext;

inline constexpr std::string_view ServerVersion = "2.0";
inline constexpr size_t FileBlockSize = 65536;
inline constexpr size_t StatusLineLength = 128;

// One response line and CR LF (an empty text sends only CR LF); logged as
// "> text" when forceLog or header logging is on.
void SendResponseLine(HTTPContext& context, std::string_view text, bool forceLog);
void HandleGetHead(HTTPContext& context, bool bodyWanted);
// Whether HandleGetHead can answer this GET or HEAD without opening or
// reading a file or starting a program (what it found is kept by the thread
// for the HandleGetHead call that follows on it for the same context).
bool PlanGetHead(HTTPContext& context, bool bodyWanted);
void SendBadRequest(HTTPContext& context, std::string_view reason);
void SendNotFound(HTTPContext& context, bool bodyWanted);
void SendNotImplemented(HTTPContext& context);
// A redirect ("301 Moved Permanently", "308 Permanent Redirect") to
// location, a URL of plain ASCII; a GET gets a short page with the link.
void SendRedirect(HTTPContext& context, std::string_view status, std::string_view location, bool bodyWanted);
// A refusal after which the connection ends: the status ("413 Content Too
// Large"), no body.
void SendRefusal(HTTPContext& context, std::string_view status);
// 500 with a one-line body; the reason goes to the transaction log.
void SendServerError(HTTPContext& context, std::string_view reason);
// What a request that needs a temporary file gets when none can be made.
void SendNoTemporaryFile(HTTPContext& context, int error);
// Copies a file to the channel in 64 KiB blocks, kicking the watchdog per
// block; returns the bytes sent.
uint64_t SendFile(HTTPContext& context, const std::string& fileName);
// The same for length bytes from offset.
uint64_t SendFileRange(HTTPContext& context, const std::string& fileName, uint64_t offset, uint64_t length);

}  // namespace bx
