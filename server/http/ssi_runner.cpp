/*
 * Runs a server-side include's program with its output going to a temporary file, then hands the
 * bytes after the CGI header section to the caller's write function, block by block. Waiting for
 * the whole run first means a failed one leaves no partial insert in the page. The temporary file
 * is closed and deleted on either path.
 */
#include "server/http/ssi_runner.h"

#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"

namespace bx {

FileHandle RequestSSIRunner::CreateTempFile(std::string& name) { return bx::CreateTempFile(name); }

void RequestSSIRunner::RunProgram(const std::string& command, const std::function<void(std::string_view)>& write) {
    std::string tempName;
    FileHandle file = bx::CreateTempFile(tempName);
    if (file == NoFile) return;
    // An output that is not whole inserts nothing; nor do the program's header lines.
    if (RunCGIToHandle(context_, command, file).outcome == FileRunOutcome::Complete) {
        CGIHeader header;
        uint64_t offset = ReadCGIHeaderSection(file, header);
        // The program's output went through this same handle, so its position must be set to the
        // first body byte before reading.
        if (header.HasBody() && lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0) {
            std::vector<char> block(CGIBufferSize);
            long n;
            while ((n = ReadRaw(file, block.data(), block.size())) > 0)
                write(std::string_view(block.data(), static_cast<size_t>(n)));
        }
    }
    CloseFile(file);
    DeleteFile(tempName);
}

}  // namespace bx
