#pragma once
// One run of Setup on an existing QApplication: start-up, the opening window
// (and through GO the notebook), until the window ends. Tests call it as
// main() does.
#include <string_view>

namespace bx::setup {

inline constexpr std::string_view OpeningPositionLabel = "Opening";

// commandLine: the letters, after Qt removed its own options. Returns the exit status.
int RunSetupProgram(std::string_view commandLine);

}  // namespace bx::setup
