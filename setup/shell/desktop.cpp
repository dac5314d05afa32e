#include "setup/shell/desktop.h"

#include <QApplication>
#include <QIcon>

#include "setup/shell/help_window.h"

// The resources live in a static library: they must be pulled in by name.
static void InitSetupResources() { Q_INIT_RESOURCE(setup); }

namespace bx::setup {

QIcon SetupIcon() {
    InitSetupResources();
    return QIcon(QStringLiteral(":/bramblex/bramblex-setup.svg"));
}

void ApplyDesktopConventions(QApplication& app) {
    // The icon theme's copy first (the installed one), then our own.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("bramblex-setup"), SetupIcon()));
    QApplication::setDesktopFileName(QStringLiteral("bramblex-setup"));
    InstallHelpKey(app);
}

}  // namespace bx::setup
