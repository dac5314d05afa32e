#pragma once
// Setup's start-up before any window exists: the command line, the INI/TNI
// choice, the settings and configuration files, font defaults, the
// language and the remote settings. No widgets: tested without a display.
#include <optional>
#include <string>
#include <string_view>

namespace bx::setup {

inline constexpr std::string_view ProductName = "Bramblex";
inline constexpr std::string_view SetupProgramName = "Setup";
inline constexpr std::string_view DefaultLanguageSetting = "en";

enum class OpeningMode { None, Local, Remote, Go };

// L and R set the mode (a later one wins); G only while none is set.
OpeningMode ScanOpeningMode(std::string_view commandLine);

struct StartupResult {
    OpeningMode mode = OpeningMode::None;
    bool useTNI = false;
    // The command line's I or T: the form for a remote edit too. Without
    // them a remote edit decides against the service.
    std::optional<bool> formGiven;
    bool remoteSelected = false;
    // For the status text: damaged files that were moved aside ("" when none).
    std::string notice;
};

StartupResult StartSetup(std::string_view commandLine);

// "Setup"/"Remote" := 1 or 0 in the Setup settings file.
void WriteRemoteSelected(bool remote);

}  // namespace bx::setup
