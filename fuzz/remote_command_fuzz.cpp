// The remote configuration service's command reader over arbitrary bytes
// fed in arbitrary pieces: never crashes, never holds more than a line and
// a piece, and every line it yields obeys the line rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remoted/command_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bx::remoted;
    if (size == 0) return 0;
    // The first byte chooses the piece size, as a socket's receives would.
    size_t piece = 1 + data[0] % 64 * 97;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    CommandReader reader;
    for (size_t i = 0; i < input.size(); i += piece) {
        reader.Feed(input.substr(i, piece));
        while (auto line = reader.Next()) {
            if (line->fault != LineFault::None) continue;
            if (CommandLetters.find(line->letter) == std::string_view::npos) abort();
            if (line->argument.size() >= MaxLineLength) abort();
            if (line->argument.find('\0') != std::string::npos || line->argument.find('\n') != std::string::npos)
                abort();
        }
        if (reader.Pending() > MaxLineLength + 1 + piece) abort();
    }
    return 0;
}
