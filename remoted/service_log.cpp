#include "remoted/service_log.h"

#include <unistd.h>

#include "common/console/printable.h"

namespace bx::remoted {

std::string Printable(std::string_view bytes, size_t maxBytes) { return PrintableText(bytes, maxBytes); }

void LogLine(std::string_view line) {
    std::string text = "bramblex-remoted: ";
    text.append(line);
    text += '\n';
    // One write per line keeps lines of parallel sessions whole.
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace bx::remoted
