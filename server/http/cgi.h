#pragma once
// CGI programs: run without a shell in their own process group, the
// request's environment as their whole environment, the body on standard
// input, the output on a pipe.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/files/files.h"

namespace bx {

struct HTTPContext;

inline constexpr size_t CGIBufferSize = 16384;
inline constexpr size_t TempNameLength = 512;
// A program's output collected in a file (POST, an include) is bounded, so
// that no request can fill the disk through it.
inline constexpr uint64_t CGIOutputFileLimit = 64ull * 1024 * 1024;

struct CGIResult {
    int status = 200;        // from the program's Status or Location
    uint64_t bodyBytes = 0;  // body bytes sent to the client
    // The rest of the output goes through the connection loop
    // (context.cgiStream): the request ends there.
    bool handedOver = false;
};

// commandText: a file name, possibly followed by "?" and a query.
// Client mode (chunked, outputFile empty): the whole response, the
// program's header section made into the response head, then its body in
// chunks (as it comes, and the connection closed after, for an HTTP/1.0
// client; dropped for HEAD). File mode: the whole output to outputFile
// (created exclusively by the caller or here).
CGIResult RunCGI(HTTPContext& context, std::string_view commandText, const std::string& outputFile, bool chunked,
                 bool bodyWanted);
// Ends the running program's whole process group, if any.
void KillCGIProcess(HTTPContext& context);
void HandlePost(HTTPContext& context);

// "00000000.tmp", "00000001.tmp", ... in the working directory, skipping names that exist.
std::string NewTempName();
// Creates the file exclusively; returns NoFile after too many failures.
FileHandle CreateTempFile(std::string& name);
// For tests: restart the counter.
void ResetTempCounter();

// Reaps every finished child (called by the reaper; safe from any thread).
void StartChildReaper();

}  // namespace bx
