/*
 * Turns the argument words into a ServerOptions in one pass from left to right, and holds the
 * usage text. Options with a value are recognised first and their value fetched second, so a
 * missing value gets its own message instead of "unknown option". The first word that fails ends
 * the parse with nullopt and one line in error. Help and version only set flags, so a bad word
 * after them still fails.
 */
#include "server/core/command_line.h"

#include <vector>

namespace bx {
namespace {

constexpr std::string_view UsageText =
    "Usage: bramblex [-i | -t] [--user NAME] [--drain-seconds N]\n"
    "\n"
    "Serves HTTP from the working directory, which holds the configuration file\n"
    "(Bramblex.ini or Bramblex.tni), MIME.cfg and, by default, the documents.\n"
    "\n"
    "  -i, -t               use Bramblex.ini (-i) or Bramblex.tni (-t); without either\n"
    "                       the form is chosen from the files present\n"
    "  --user NAME          after binding the ports, run as NAME and its groups\n"
    "                       (needed when started as root; CGI programs run as NAME)\n"
    "  --drain-seconds N    at shutdown, wait at most N seconds for requests in\n"
    "                       progress (default 30); idle connections close at once\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Stop: SIGTERM, Ctrl+C or 'bramblexctl shutdown'. Reload: SIGHUP or\n"
    "'bramblexctl reload'. BRAMBLEX_INSTANCE names the instance's control events.\n"
    "Exit status: 0 after a normal run, 1 when the server could not start or\n"
    "failed, 2 for a usage error.\n";

// "-t", "-I", "t", "-it": the letters that choose the configuration file.
bool IsConfigLetters(std::string_view word) {
    // Stays false for "", "-" and "--", which hold no letter and so end up as unknown options.
    bool letter = false;
    for (char c : word) {
        if (c == 'i' || c == 'I' || c == 't' || c == 'T')
            letter = true;
        else if (c != '-')
            return false;
    }
    return letter;
}

// Digits only, so a sign or a space is refused; value is written only on success.
bool ParseSeconds(std::string_view text, uint32_t& value) {
    // Seven digits give at most 9999999, so n cannot overflow before the range test below.
    if (text.empty() || text.size() > 7) return false;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n > MaxDrainSeconds) return false;
    value = n;
    return true;
}

}  // namespace

std::string_view ServerUsageText() { return UsageText; }

std::optional<ServerOptions> ParseServerCommandLine(int argc, const char* const* argv, std::string& error) {
    ServerOptions options;
    // Needs argc of at least 1, since the program name is skipped.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // "--name VALUE" and "--name=VALUE" alike.
        auto value = [&](std::string_view name, std::string_view& out) {
            if (arg == name) {
                if (i + 1 >= args.size()) return false;
                // Moves the outer loop's index past the value, so it is not parsed as an option;
                // the next word is taken even if it starts with "-".
                out = args[++i];
                return true;
            }
            // The "=" must follow the name directly: "--user=bob" gives "bob", while "--username"
            // does not match. "--user=" gives an empty value, which both callers refuse.
            if (arg.substr(0, name.size()) == name && arg.size() > name.size() && arg[name.size()] == '=') {
                out = arg.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        auto takes = [&](std::string_view name) {
            return arg == name ||
                   (arg.substr(0, name.size()) == name && arg.size() > name.size() && arg[name.size()] == '=');
        };
        std::string_view v;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (takes("--user")) {
            if (!value("--user", v) || v.empty()) {
                error = "--user needs a user name";
                return std::nullopt;
            }
            options.user = std::string(v);
        } else if (takes("--drain-seconds")) {
            if (!value("--drain-seconds", v) || !ParseSeconds(v, options.drainSeconds)) {
                error = "--drain-seconds needs a whole number of seconds (0.." + std::to_string(MaxDrainSeconds) + ")";
                return std::nullopt;
            }
        } else if (IsConfigLetters(arg)) {
            // Words are joined by a blank and keep their dashes: "-i" then "T" gives "-i T".
            if (!options.configLetters.empty()) options.configLetters += ' ';
            options.configLetters += arg;
        } else {
            error = "unknown option '" + std::string(arg) + "'";
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace bx
