#pragma once
// Server-side includes in ".shtml" documents.
#include <functional>
#include <string>
#include <string_view>

#include "server/content/domains.h"

#include "common/files/files.h"

namespace bx {

// What an expansion needs of the request: its temporary files, and running
// an "exec cgi" program of the CGI directory.
class SSIProgramRunner {
public:
    virtual ~SSIProgramRunner() = default;
    // A new temporary file (its name in name), or NoFile.
    virtual FileHandle CreateTempFile(std::string& name) = 0;
    // Runs the program and hands its body, without its header lines, to
    // write block by block: nothing when its output is not whole or has no body.
    virtual void RunProgram(const std::string& command, const std::function<void(std::string_view)>& write) = 0;
};

inline constexpr size_t SSILineLength = 1024;
inline constexpr int SSIMaxDepth = 16;
inline constexpr int SSIMaxFiles = 256;  // files and program outputs expanded for one page

// Expands the document into a new temporary file and replaces fileName by
// its name; false (fileName unchanged, errno set) when no temporary file
// could be made or written whole.
bool ExpandSSIFile(SSIProgramRunner& runner, const Domain& domain, std::string& fileName,
                   std::string_view documentDirectory);

}  // namespace bx
