// bramblexctl: stop or reload a running server, and read, write, check and
// convert configuration files on a machine without a desktop.
#include <cstdio>
#include <string>

#include "tools/bramblexctl/commands.h"

namespace bx::ctl {
namespace {

// Adjacent literals join into one string that main prints unchanged. The numbers in it are typed
// by hand: the 5 s default repeats DefaultReloadWaitSeconds, and the value ranges repeat the
// limits in ParseValueOptions, so a change there must be made here too.
constexpr const char* HelpText =
    "Usage: bramblexctl COMMAND ...\n"
    "\n"
    "Server control (BRAMBLEX_INSTANCE selects the server instance):\n"
    "  shutdown [--wait SECONDS]   ask the server to stop; with --wait, wait until it has finished\n"
    "  reload [--wait SECONDS]     ask the server to re-read its configuration and wait\n"
    "                              (default 5 s) until it has: exit 1 when it refused the\n"
    "                              file (the running settings stay); --wait 0 only asks\n"
    "\n"
    "Configuration files (.ini or .tni; the extension picks the form):\n"
    "  config FILE dump                    the whole file as TNI text\n"
    "  config FILE get APP KEY             one item's value\n"
    "  config FILE set APP KEY VALUE       store an item (creates the file when missing)\n"
    "  config FILE delete APP [KEY]        remove an application or one item\n"
    "  config FILE convert OTHERFILE       copy every item into a new file of the other form\n"
    "  config FILE check                   exit 0 when the file is valid, else show the first error\n"
    "\n"
    "VALUE is one of:\n"
    "  --cardinal N          4 bytes, 0..4294967295\n"
    "  --boolean 0|1         1 byte\n"
    "  --byte N              1 byte, 0..255\n"
    "  --string TEXT         the text's bytes\n"
    "  --string-list TEXT... a list of strings (none: an empty list)\n"
    "  --port-pair N N       two cardinals\n"
    "  --hex HEXBYTES        raw bytes\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

}  // namespace

// Hands the status back so that a caller can report and leave in one statement, as in "return
// Fail(ExitFailure, ...)". The message is an argument of %s, not the format, so a percent sign in
// a file name or value prints literally.
int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "bramblexctl: %s\n", message.c_str());
    return status;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "bramblexctl: %s\nTry 'bramblexctl --help'.\n", message.c_str());
    return ExitUsage;
}

}  // namespace bx::ctl

int main(int argc, char** argv) {
    using namespace bx::ctl;
    // Must come before argv[1] is read and before the range from argv + 2 is formed: with argc 1
    // that range would start beyond its end.
    if (argc < 2) return Usage("missing command");
    std::string command = argv[1];
    // Commands see only what follows their name: "shutdown --wait 5" arrives as {"--wait", "5"},
    // hence their tests for size 2.
    Args args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(HelpText, stdout);
        return ExitOk;
    }
    if (command == "shutdown") return Shutdown(args);
    if (command == "reload") return Reload(args);
    if (command == "config") return Config(args);
    return Usage("unknown command '" + command + "'");
}
