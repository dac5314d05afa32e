#include "setup/shell/setup_program.h"

#include <QEventLoop>
#include <QTimer>

#include "setup/shell/opening_window.h"
#include "setup/shell/startup.h"
#include "setup/shell/window_settings.h"
#include "setup/store/remote_client.h"

namespace bx::setup {

int RunSetupProgram(std::string_view commandLine) {
    StartupResult start = StartSetup(commandLine);
    OpeningWindow window(start);
    RestoreWindowPosition(&window, OpeningPositionLabel);
    QEventLoop loop;
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    window.show();
    if (start.mode != OpeningMode::None)
        QTimer::singleShot(0, &window, [&window, mode = start.mode] { window.ApplyMode(mode); });
    loop.exec();
    SaveWindowPosition(&window, OpeningPositionLabel);
    RemoteDisconnect();
    return 0;
}

}  // namespace bx::setup
