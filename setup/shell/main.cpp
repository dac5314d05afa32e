// bramblex-setup: edits the server's configuration on this machine or,
// through the remote configuration service, on another one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <QApplication>

#include "common/config/config_choice.h"
#include "setup/shell/desktop.h"
#include "setup/shell/setup_program.h"

namespace {

constexpr std::string_view NoDisplayText = "no display: set DISPLAY or use -platform offscreen\n";

constexpr std::string_view HelpText =
    "Usage: bramblex-setup [letters] [Qt options]\n"
    "Edits Bramblex.ini or Bramblex.tni in the working directory, or the\n"
    "configuration of a remote server through bramblex-remoted.\n"
    "Letters (either case, in any order, other characters ignored):\n"
    "  L  edit the local configuration at once\n"
    "  R  edit the remote configuration at once\n"
    "  G  start editing at once with the choice stored last time\n"
    "  I  use the INI form (Bramblex.ini, Setup.ini) and record that choice\n"
    "  T  use the TNI form (Bramblex.tni, Setup.tni) and record that choice\n"
    "A later L or R overrides an earlier one, and so does a later I or T.\n"
    "Qt options such as -platform offscreen are understood as usual.\n";

// While QApplication starts, Qt's messages are held back: when no platform
// can start, Qt's own reasons (such as a display that refused the
// connection) and one line of ours replace Qt's abort.
QtMessageHandler g_previous = nullptr;
std::string g_heldBack;

void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        // The fatal text itself only suggests reinstalling: the held-back
        // lines name the cause.
        std::fputs(g_heldBack.c_str(), stderr);
        std::fputs(NoDisplayText.data(), stderr);
        std::fflush(stderr);
        _exit(1);
    }
    g_heldBack += message.toStdString() + "\n";
}

std::string_view RequestedPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env != nullptr ? env : "";
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A windowing system to talk to, or a platform that needs none.
bool DisplayAvailable(std::string_view platform) {
    if (platform.substr(0, 3) == "xcb") return Set("DISPLAY");
    if (platform.substr(0, 7) == "wayland") return Set("WAYLAND_DISPLAY");
    if (platform.empty()) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    return true;  // offscreen, minimal, vnc, eglfs, ...
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HelpText.data(), stdout);
            return 0;
        }
    }
    if (!DisplayAvailable(RequestedPlatform(argc, argv))) {
        std::fputs(NoDisplayText.data(), stderr);
        return 1;
    }
    g_previous = qInstallMessageHandler(StartupMessages);
    QApplication app(argc, argv);  // removes Qt's own options from argv
    qInstallMessageHandler(g_previous);
    if (!g_heldBack.empty()) std::fputs(g_heldBack.c_str(), stderr);
    QApplication::setApplicationName(QStringLiteral("Bramblex Setup"));
    bx::setup::ApplyDesktopConventions(app);
    return bx::setup::RunSetupProgram(bx::JoinCommandLine(argc, argv));
}
