#pragma once
// The manual of bramblex-setup in a window of its own, opened by F1 in any
// of Setup's windows (and by the Help buttons). The window is not modal:
// the manual stays open beside the window it was asked from.
#include <string>
#include <vector>

class QApplication;
class QWidget;

namespace bx::setup {

// The manual's file name where it is installed, and in the source tree.
inline constexpr const char* ManualFileName = "bramblex-setup.man";
inline constexpr const char* ManualSourceName = "bramblex-setup.1";

// Beside the executable, then its ../share/bramblex/help. Tests set their own.
void SetManualDirectories(std::vector<std::string> directories);
// Opens (or raises) the manual window of `from`'s window.
void ShowManual(QWidget* from);
// F1 anywhere in the application opens the manual.
void InstallHelpKey(QApplication& app);

}  // namespace bx::setup
