#pragma once
// One run of Setup on an existing QApplication: start-up, the opening window
// (and through GO the notebook), until the window ends. Tests call it as
// main() does.
#include <functional>
#include <string_view>

class QWidget;

namespace bx::setup {

inline constexpr std::string_view OpeningPositionLabel = "Opening";

// Called once the opening window is shown, from its event loop (tests and
// the screenshot tool drive the window through it). Empty: none.
void SetOpeningHook(std::function<void(QWidget& opening)> hook);

// commandLine: the letters, after Qt removed its own options. Returns the exit status.
int RunSetupProgram(std::string_view commandLine);

}  // namespace bx::setup
