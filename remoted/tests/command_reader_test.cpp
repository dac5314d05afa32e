/*
 * Checks that the command reader yields the same commands and faults however its input is cut up.
 * Each case is fed in pieces of several sizes, and the results are turned into short texts that
 * compare easily with the expected list.
 */
#include "remoted/command_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace bx::remoted {
namespace {

// Every line the reader yields for input fed in pieces of `piece` bytes, as
// text: "P:secret" for a command, "!long", "!nul", "!letter" for faults.
std::vector<std::string> Lines(std::string_view input, size_t piece) {
    // One reader serves all pieces, so a line begun in one must be completed by a later one. piece
    // must not be 0, or the feeding loop would never advance.
    CommandReader reader;
    std::vector<std::string> out;
    auto drain = [&] {
        while (auto c = reader.Next()) {
            switch (c->fault) {
                case LineFault::None:
                    out.push_back(std::string(1, c->letter) + ":" + c->argument);
                    break;
                case LineFault::TooLong:
                    out.push_back("!long");
                    break;
                case LineFault::Nul:
                    out.push_back("!nul");
                    break;
                case LineFault::UnknownLetter:
                    out.push_back("!letter");
                    break;
            }
        }
    };
    for (size_t i = 0; i < input.size(); i += piece) {
        reader.Feed(input.substr(i, piece));
        drain();
        // What is held back is bounded by one line, one more byte and the piece just fed, so an
        // endless line can't make the buffer grow with the input.
        EXPECT_LE(reader.Pending(), MaxLineLength + 1 + piece);
    }
    return out;
}

TEST(CommandReader, LinesInAnyPieces) {
    // The command letter counts towards the limit: with it, this argument makes a line of exactly
    // MaxLineLength bytes, and tooLong makes one byte more.
    const std::string longest(MaxLineLength - 1, 'A');
    const std::string tooLong(MaxLineLength, 'A');
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "Psecret\r\nQ\r\n", {"P:secret", "Q:"}},
        {"bare LF", "Csrv\n", {"C:srv"}},
        {"no end yet", "Psecret", {}},
        {"empty argument", "K\r\n", {"K:"}},
        {"argument with blanks", "Amy domain\r\n", {"A:my domain"}},
        {"empty line", "\r\n", {"!letter"}},
        {"lower-case letter", "q\r\n", {"!letter"}},
        {"unknown letter", "Y1\r\nQ\r\n", {"!letter", "Q:"}},
        {"NUL", std::string("Pa\0b\r\n", 6), {"!nul"}},
        {"longest line", "W" + longest + "\r\n", {"W:" + longest}},
        {"one byte too long", "W" + tooLong + "\r\nQ\r\n", {"!long", "Q:"}},
        {"too long without an end", "W" + tooLong + tooLong + tooLong, {"!long"}},
        {"the rest of a long line is dropped", "W" + tooLong + tooLong + "\nQ\n", {"!long", "Q:"}},
        {"CR inside stays", "Aa\rb\r\n", {"A:a\rb"}},
    };
    for (const auto& c : cases) {
        // Single bytes part CR from LF, and size() + 1 delivers the whole input at once.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, c.input.size() + 1})
            EXPECT_EQ(Lines(c.input, piece), c.lines) << c.name << ", pieces of " << piece;
    }
}

}  // namespace
}  // namespace bx::remoted
