#pragma once
// Files the server keeps for itself (configuration, logs, the FIFO, its
// temporary files) are never served, whatever the document roots are.
#include <string>
#include <vector>

namespace bx {

// Names relative to the working directory or absolute. A file is the
// server's own when it lies in the same directory as one of them and its
// name begins with that name's last component (side files such as
// "Bramblex.ini-journal" or "common.log.1" count too). Temporary files
// ("XXXXXXXX.tmp") of the working directory always count.
void SetServerFileNames(std::vector<std::string> names);
bool IsServerFile(const std::string& fileName);

}  // namespace bx
