// Setup's windows on a small screen at a scale factor of 2 (1280x800
// pixels, 640x400 in Qt's units), and stored positions that stay put.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "common/config/vellum.h"
#include "setup/pages/one_line_dialog.h"
#include "setup/pages/tests/setup_testkit.h"
#include "setup/store/store.h"

using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

// Plays setup's windows through scripted dialogs and measures them while they are open. OffScreen
// returns the object names of what reaches beyond the available screen area: the window with its
// frame, and its push buttons in global coordinates, leaving out those hidden within the window,
// as on a tab page that is not shown. The fit test collects the names from three windows in one
// list that must stay empty, so a failure prints which ones stick out.
QStringList OffScreen(QWidget& window) {
    QStringList out;
    QRect screen = window.screen()->availableGeometry();
    if (!screen.contains(window.frameGeometry())) out << window.objectName();
    for (auto* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window)) continue;
        QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!screen.contains(at)) out << button->objectName();
    }
    return out;
}

}  // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT
private slots:
    void everyWindowFitsTheScreen();
    void storedPositionsStayPut();
};

void ScreenFitTest::everyWindowFitsTheScreen() {
    // Proves that the simulated screen is in force: 1280 / 2 = 640 and 800 / 2 = 400. Without the
    // scale factor the windows would have twice the room each way.
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(640, 400));
    Workspace ws(true);
    // One domain is stored so that row 0 exists for the edit and rename buttons.
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    QStringList outside;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        outside << OffScreen(main);
        auto* list = Find<QListWidget>(main, "domains.list");
        list->setCurrentRow(0);
        Find<QPushButton>(main, "domains.edit")->click();
        Find<QPushButton>(main, "domains.rename")->click();
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        outside << OffScreen(editor);
        editor.reject();
    });
    script.On("oneline", [&](QDialog& dialog) {
        outside << OffScreen(dialog);
        dialog.reject();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(outside, QStringList());
}

void ScreenFitTest::storedPositionsStayPut() {
    Workspace ws(true);
    const std::string settings = ws.SettingsFile().toStdString();
    QVERIFY(bx::Vellum_StoreWindowPosition(settings, "MainNotebook", 40, 30));
    // Three rounds on the same settings file, so a shift that each open and close adds would show:
    // the position must read exactly 40, 30 after each one.
    for (int run = 0; run < 3; ++run) {
        DialogScript script;
        script.On("notebook", [](QDialog& main) { main.close(); });
        RunNotebookOn(false);
        int32_t x = 0, y = 0;
        QVERIFY(bx::Vellum_ReadWindowPosition(settings, "MainNotebook", x, y));
        QCOMPARE(QPoint(x, y), QPoint(40, 30));
    }
}

// QTEST_MAIN is not used because the platform and scale factor must be in the environment before
// QApplication is constructed.
int main(int argc, char** argv) {
    // One screen of 1280x800 pixels, and everything twice as large.
    QTemporaryDir dir;
    QString config = dir.filePath("screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 800,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing writes out the buffered text before the platform plugin reads the file. Its "dpr" is
    // 1, so the doubling comes from QT_SCALE_FACTOR alone.
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ScreenFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "screen_fit_test.moc"
