/*
 * Runs one Setup session from start-up to exit status. Start-up comes first, because it settles
 * the settings file from which the window position is then restored. Once the window's loop has
 * ended, the position is stored, the remote session closed and the local edit mark removed,
 * whichever mode was used.
 */
#include "setup/shell/setup_program.h"

#include <QEventLoop>
#include <QTimer>

#include "setup/shell/opening_window.h"
#include "setup/shell/startup.h"
#include "setup/ui/window_settings.h"
#include "setup/store/edit_marker.h"
#include "setup/store/remote_client.h"

namespace bx::setup {
namespace {
std::function<void(QWidget&)> g_openingHook;  // user-interface thread only
}  // namespace

void SetOpeningHook(std::function<void(QWidget& opening)> hook) { g_openingHook = std::move(hook); }

int RunSetupProgram(std::string_view commandLine) {
    StartupResult start = StartSetup(commandLine);
    OpeningWindow window(start);
    RestoreWindowPosition(&window, OpeningPositionLabel);
    QEventLoop loop;
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    window.show();
    // Queued ahead of the mode below, so the hook runs before an automatic GO.
    if (g_openingHook) QTimer::singleShot(0, &window, [&window] { g_openingHook(window); });
    if (start.mode != OpeningMode::None)
        QTimer::singleShot(0, &window, [&window, mode = start.mode] { window.ApplyMode(mode); });
    loop.exec();
    SaveWindowPosition(&window, OpeningPositionLabel);
    RemoteDisconnect();
    UnmarkLocalEditing();
    return window.ExitStatus();
}

}  // namespace bx::setup
