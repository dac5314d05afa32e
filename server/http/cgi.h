#pragma once
// CGI programs: run without a shell in their own process group, the
// request's environment as their whole environment, the body on standard
// input, the output on a pipe.
#include <string>
#include <string_view>

#include "common/files/files.h"

namespace bx {

struct HTTPContext;

inline constexpr size_t CGIBufferSize = 16384;
inline constexpr size_t TempNameLength = 512;

// commandText: a file name, possibly followed by "?" and a query.
// Chunked mode (outputFile empty): the program's header section, then its
// body in chunks to the client (dropped for HEAD). File mode: the whole
// output to outputFile (created exclusively by the caller or here).
void RunCGI(HTTPContext& context, std::string_view commandText, const std::string& outputFile, bool chunked,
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
