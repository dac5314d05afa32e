// Which form of the configuration file the server and Setup use.
#include "common/config/config_choice.h"

#include "common/config/item_table.h"
#include "common/config/vellum.h"
#include "common/text/ascii_case.h"

namespace bx {
namespace {

std::string FileName(bool useTNI) { return std::string(useTNI ? ServerTNIName : ServerININame); }

}  // namespace

// A later letter overwrites an earlier one, so "-i -t" gives true, while "-T x -I" stops at the x
// and keeps true.
std::optional<bool> ScanServerCommandLine(std::string_view commandLine) {
    std::optional<bool> choice;
    for (char c : commandLine.substr(0, CommandLineLength)) {
        if (c == '-' || c == ' ') continue;
        c = AsciiUpper(c);
        if (c == 'I') {
            choice = false;
        } else if (c == 'T') {
            choice = true;
        } else {
            break;
        }
    }
    return choice;
}

std::string ChooseServerConfigFile(std::string_view commandLine) {
    if (auto choice = ScanServerCommandLine(commandLine)) return FileName(*choice);
    bool useTNI = false;
    // A false return means that both files exist and record opposite choices. The reset settles
    // that case on INI, whatever the call left in useTNI.
    if (!Vellum_ChooseDefaultINI(ProgramName, useTNI)) useTNI = false;
    return FileName(useTNI);
}

// Unlike the server's scan, other characters are passed over, so letters inside words count too:
// "digital" sets go and local, and its T, coming after both I's, leaves useTNI true.
SetupChoice ScanSetupCommandLine(std::string_view commandLine) {
    SetupChoice choice;
    for (char c : commandLine.substr(0, CommandLineLength)) {
        switch (AsciiUpper(c)) {
            case 'I':
                choice.useTNI = false;
                break;
            case 'T':
                choice.useTNI = true;
                break;
            case 'L':
                choice.local = true;
                break;
            case 'R':
                choice.remote = true;
                break;
            case 'G':
                choice.go = true;
                break;
            default:
                break;
        }
    }
    return choice;
}

bool ChooseSetupForm(const SetupChoice& choice) {
    if (choice.useTNI) {
        Vellum_CommitTNIDecision(ProgramName, *choice.useTNI);
        return *choice.useTNI;
    }
    bool useTNI = false;
    // A choice of INI and no decision at all both come out as false.
    return Vellum_ChooseDefaultINI(ProgramName, useTNI) && useTNI;
}

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    // The limit counts bytes. A two-byte character at offsets 79 and 80 is dropped whole, which
    // leaves 79 bytes.
    return line.substr(0, UTF8CutLength(line, CommandLineLength));
}

}  // namespace bx
