#pragma once
// What Setup's windows share on the desktop: the packaged icon as the
// window icon, and F1 for the manual.
class QApplication;
class QIcon;

namespace bx::setup {

// The icon the package installs (bramblex-setup.svg), from the program's resources.
QIcon SetupIcon();
void ApplyDesktopConventions(QApplication& app);

}  // namespace bx::setup
