// bramblex-setup-screenshots OUTDIR [--only NAME]...: runs each scene of Setup
// on the current display and writes its PNG files into OUTDIR.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <set>

#include "common/config/vellum.h"
#include "screenshot_scenes.h"
#include "setup/shell/desktop.h"
#include "setup/ui/language.h"
#include "setup/ui/modal_seam.h"
#include "setup/ui/object_names.h"
#include "setup/shell/setup_program.h"

namespace bx::setup::screenshots {

// The list is a local static, built on the first call, so a SceneRegistration in another source
// file can append to it during static initialization whatever order the files are initialized in.
std::vector<Scene>& Scenes() {
    static std::vector<Scene> scenes;
    return scenes;
}

namespace {

class FileDriver : public SceneDriver {
public:
    explicit FileDriver(QString directory) : directory_(std::move(directory)) {}
    void Shoot(QWidget& window, const std::string& name) override {
        // A window that is not exposed within five seconds is only reported; the grab below is
        // still tried, and only a saved file counts as a shot.
        if (!QTest::qWaitForWindowExposed(&window, 5000))
            std::fprintf(stderr, "%s: window not exposed\n", name.c_str());
        QTest::qWait(200);  // let the layout and fonts settle
        QString file = QDir(directory_).filePath(QString::fromStdString(name) + ".png");
        if (window.grab().save(file, "PNG")) {
            std::printf("%s\n", qPrintable(file));
            ++shots_;
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        }
    }
    int shots_ = 0;

private:
    QString directory_;
};

void RunScene(const Scene& scene, FileDriver& driver) {
    QTemporaryDir work;
    QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    {
        VellumHandle h = Vellum_CreateINIFile("Setup.ini");
        Vellum_INIPutString(h, "Setup", "Language", scene.language);
        Vellum_CloseINIFile(h);
    }
    // A scene may change the palette (a dark theme): the next one starts afresh.
    const QPalette palette = QApplication::palette();
    if (scene.prepare) scene.prepare();
    // Both hooks capture the scene and driver by reference, so they must be in place before Setup
    // runs and are cleared as soon as it returns.
    SetModalHook([&scene, &driver](QDialog& dialog) {
        if (scene.atDialog) {
            scene.atDialog(driver, dialog);
        } else {
            dialog.close();
        }
    });
    SetOpeningHook([&scene, &driver](QWidget& opening) {
        if (scene.atOpening) scene.atOpening(driver, opening);
    });
    RunSetupProgram(scene.commandLine);
    SetOpeningHook({});
    SetModalHook({});
    QApplication::setPalette(palette);
    // The old directory is restored before `work` goes out of scope, because its destructor
    // removes the temporary directory.
    QDir::setCurrent(previous);
}

}  // namespace
}  // namespace bx::setup::screenshots

int main(int argc, char** argv) {
    using namespace bx::setup::screenshots;
    QApplication app(argc, argv);
    bx::setup::ApplyDesktopConventions(app);
    QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bramblex-setup-screenshots OUTDIR [--only NAME]...\n");
        return 2;
    }
    std::set<std::string> only;
    // The bound leaves room for a name after the option, so a trailing `--only` is ignored; an
    // empty set selects every scene.
    for (int i = 2; i + 1 < args.size(); ++i)
        if (args[i] == "--only") only.insert(args[++i].toStdString());
    QDir().mkpath(args[1]);
    bx::setup::SetLanguageDirectories({BX_LANG_DIR});
    // The path is made absolute because RunScene changes the working directory, where a relative
    // OUTDIR would point into the temporary one.
    FileDriver driver(QDir(args[1]).absolutePath());
    int expected = 0;
    for (const Scene& scene : Scenes()) {
        if (!only.empty() && only.count(scene.name) == 0) continue;
        ++expected;
        RunScene(scene, driver);
    }
    // Success needs at least one scene run and at least as many saved files as scenes: a name that
    // matches nothing leaves `expected` at 0 and gives exit code 1.
    return driver.shots_ >= expected && expected > 0 ? 0 : 1;
}
