#pragma once
// Which form of the configuration file a program uses.
#include <optional>
#include <string>
#include <string_view>

namespace bx {

inline constexpr size_t CommandLineLength = 80;
inline constexpr std::string_view ProgramName = "Bramblex";
inline constexpr std::string_view ServerININame = "Bramblex.ini";
inline constexpr std::string_view ServerTNIName = "Bramblex.tni";
inline constexpr std::string_view SetupININame = "Setup.ini";
inline constexpr std::string_view SetupTNIName = "Setup.tni";

// Server rule: "-" and blanks skipped, I/T (any case) set the choice, any
// other character ends the scan. nullopt when the scan set nothing.
std::optional<bool> ScanServerCommandLine(std::string_view commandLine);
// The server's file name: command line, else Vellum_ChooseDefaultINI, else INI.
std::string ChooseServerConfigFile(std::string_view commandLine);

struct SetupChoice {
    std::optional<bool> useTNI;                      // set when I or T was given
    bool local = false, remote = false, go = false;  // L, R, G letters
};
// Setup rule: the whole text scanned; I/T choose, L/R/G select how Setup runs.
SetupChoice ScanSetupCommandLine(std::string_view commandLine);
// Commits an explicit choice, else asks Vellum_ChooseDefaultINI; false -> INI.
bool ChooseSetupForm(const SetupChoice& choice);

// The command-line text of argv[1..], joined with blanks, cut to CommandLineLength.
std::string JoinCommandLine(int argc, char** argv);

}  // namespace bx
