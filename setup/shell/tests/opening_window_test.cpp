// The opening window and the program flow, driven by object name on the
// offscreen platform: command-line letters, GO local and remote, Exit, the
// remote server details, damaged files and the notice to the server.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <optional>

#include "common/config/vellum.h"
#include "common/tasks/named_event.h"
#include "fake_remote_service.h"
#include "setup/ui/language.h"
#include "setup/ui/modal_seam.h"
#include "setup/ui/object_names.h"
#include "setup/shell/opening_window.h"
#include "setup/shell/remote_dialog.h"
#include "setup/shell/setup_program.h"
#include "setup/shell/startup.h"
#include "setup/ui/window_settings.h"
#include "setup/store/edit_marker.h"
#include "setup/store/remote_client.h"
#include "setup/store/remote_store.h"
#include "setup/store/store.h"

using namespace bx;
using namespace bx::setup;
using bx::setup::test::FakeRemoteOptions;
using bx::setup::test::FakeRemoteService;
using bx::setup::test::FakeReply;

namespace {

// Time after which the guard in Run rejects the dialogs that are left. It lies above the 14 s
// reply delay set in slowServiceCancelledAtOnce.
constexpr int GuardMs = 20000;

// Finds a top-level window by object name, but just while it is visible: an opening window hidden
// behind the notebook gives nullptr.
QWidget* TopLevel(const ControlName& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == ObjectName(name) && w->isVisible()) return w;
    return nullptr;
}

// Searches all descendants of window. No window, an unknown name or a control of another type
// gives nullptr; the tests use the result at once, so name and type must match the real window.
template <class T>
T* Control(QWidget* window, const ControlName& name) {
    return window == nullptr ? nullptr : window->findChild<T*>(ObjectName(name));
}

// Reads through a handle of its own, so it sees what the program stored in the file and not what
// it held in memory. nullopt means that the item is absent, which differs from an item stored
// empty.
std::optional<std::string> Setting(const std::string& file, std::string_view app, std::string_view key) {
    VellumHandle h = Vellum_OpenINIFile(file);
    std::string value;
    bool found = Vellum_INIGetString(h, app, key, value, 512);
    Vellum_CloseINIFile(h);
    if (!found) return std::nullopt;
    return value;
}

// Adds the items to the "Setup" section of an existing file or creates the file first. QVERIFY
// returns from this function alone: a failure is recorded, but the calling test goes on.
void WriteSettings(const std::string& file, std::initializer_list<std::pair<std::string, std::string>> items) {
    VellumHandle h = Vellum_OpenINIFile(file);
    if (!Vellum_INIValid(h)) h = Vellum_CreateINIFile(file);
    for (const auto& [key, value] : items) Vellum_INIPutString(h, "Setup", key, value);
    QVERIFY(Vellum_CloseINIFile(h));
}

// Relative names refer to the temporary folder, which init makes the current directory.
bool Exists(const QString& name) { return QFileInfo::exists(name); }

}  // namespace

// Holds the tests and what they observe. A typical test writes a settings file, starts a fake
// service if it needs one, calls Run with the actions for the opening window, and then checks the
// files, the lines the service received and what the modal hook noted in the members. Run blocks
// until the program has ended, so whatever is to be checked about a window must be copied out
// while that window is still there.
class OpeningWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString previous_;
    // What the notebook saw when GO opened it.
    int notebooks_ = 0;
    bool notebookRemote_ = false;
    QString statusAtNotebook_;
    // Drives the remote details dialog for one test. While it is empty, the modal hook rejects
    // that dialog like an unknown one.
    std::function<void(QDialog&)> onRemoteDialog_;
    // The answer to "No configuration file in DIR on HOST. Create ...?", and the question asked.
    QMessageBox::StandardButton createAnswer_ = QMessageBox::Yes;
    // Stays empty when the question never came, which some tests check for.
    QString createAsked_;

    // Runs Setup; `atOpening` runs once the opening window is shown. A guard
    // ends every window should a test leave one open.
    void Run(const std::string& commandLine, std::function<void(QWidget*)> atOpening = {}) {
        // The hook is called later, from the window's event loop, so atOpening is captured by
        // value.
        SetOpeningHook([atOpening](QWidget& opening) {
            if (atOpening) atOpening(&opening);
        });
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        // The timer fires in whichever event loop is running, so it also ends a modal dialog that
        // blocks the opening window.
        connect(&guard, &QTimer::timeout, [&guardFired] {
            guardFired = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        });
        guard.start(GuardMs);
        int status = RunSetupProgram(commandLine);
        // Cleared before the checks, because a failing QCOMPARE returns from Run and would leave
        // the hook set for the next test.
        SetOpeningHook({});
        QCOMPARE(status, 0);
        QVERIFY2(!guardFired, "a window was left open");
    }

    // Leaves by the way that stores the Local or Remote choice; closing the window does not. It is
    // static so that the lambdas given to Run can call it without capturing this.
    static void ClickExit(QWidget* opening) {
        QVERIFY(opening != nullptr);
        Control<QPushButton>(opening, ui::OpeningExit)->click();
    }

private slots:
    void initTestCase() {
        SetLanguageDirectories({BX_LANG_DIR});
        // The process id gives this run an instance of its own, so test runs at the same time do
        // not share the UPDATED event.
        qputenv("BRAMBLEX_INSTANCE", QByteArray("setupgui") + QByteArray::number(getpid()));
        previous_ = QDir::currentPath();
        // Answers modal dialogs in the user's place, chosen by object name. Each branch has to end
        // its dialog, or the run would wait for the guard; that is why a dialog not named here is
        // rejected.
        SetModalHook([this](QDialog& dialog) {
            if (dialog.objectName() == ObjectName(ui::Notebook)) {
                ++notebooks_;
                // A missing property would read as false, so the tests of a remote edit would
                // notice it.
                notebookRemote_ = dialog.property("remote").toBool();
                if (QWidget* opening = TopLevel(ui::Opening); opening == nullptr) {
                    // Hidden by the notebook, as it should be: read the status anyway.
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->objectName() == ObjectName(ui::Opening))
                            statusAtNotebook_ = Control<QLabel>(w, ui::OpeningStatus)->text();
                } else {
                    statusAtNotebook_ = Control<QLabel>(opening, ui::OpeningStatus)->text();
                }
                dialog.close();
            } else if (dialog.objectName() == ObjectName(ui::Remote) && onRemoteDialog_) {
                onRemoteDialog_(dialog);
            } else if (dialog.objectName() == ObjectName(ui::OpeningCreate)) {
                auto& box = static_cast<QMessageBox&>(dialog);
                createAsked_ = box.text();
                // Clicks the real button, so the program handles the answer as it would a user's.
                // createAnswer_ must be a button the question offers, since button() gives nullptr
                // for others.
                box.button(createAnswer_)->click();
            } else {
                dialog.reject();
            }
        });
    }

    // Runs before each test function and before each row of a data-driven one, so rows do not see
    // each other's files. The folder is emptied because Setup reads its settings from the current
    // directory.
    void init() {
        QVERIFY(dir_.isValid());
        QDir d(dir_.path());
        for (const QString& name : d.entryList(QDir::Files)) d.remove(name);
        QVERIFY(QDir::setCurrent(dir_.path()));
        notebooks_ = 0;
        notebookRemote_ = false;
        statusAtNotebook_.clear();
        onRemoteDialog_ = nullptr;
        createAnswer_ = QMessageBox::Yes;
        createAsked_.clear();
        // The current language is process-wide; a test that ended in another one must not change
        // the texts compared in the next.
        StartLanguage("en");
    }

    void cleanupTestCase() {
        // The hook captures this, so it is removed before the test object goes away.
        SetModalHook({});
        QDir::setCurrent(previous_);
    }

    // The modes travel as int, so the enum needs no registration with Qt's type system.
    void scanOpeningMode_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("mode");
        QTest::newRow("nothing") << "" << int(OpeningMode::None);
        // The t chooses the file form in another scan; this one passes over it as it does over the
        // dash and the blank.
        QTest::newRow("-t r") << "-t r" << int(OpeningMode::Remote);
        QTest::newRow("g") << "g" << int(OpeningMode::Go);
        QTest::newRow("l g r: g ignored, later r wins") << "l g r" << int(OpeningMode::Remote);
        QTest::newRow("R L: later L wins") << "R L" << int(OpeningMode::Local);
        // G sets Go because nothing was set yet, and the later L overwrites it: just the G looks
        // at what came before.
        QTest::newRow("G then L") << "G L" << int(OpeningMode::Local);
        QTest::newRow("other characters ignored") << "-x?9 i" << int(OpeningMode::None);
    }
    void scanOpeningMode() {
        QFETCH(QString, line);
        QFETCH(int, mode);
        QCOMPARE(int(ScanOpeningMode(line.toStdString())), mode);
    }

    // A remote edit leaves no configuration file in the working directory.
    void remoteEditCreatesNoLocalFile() {
        QTemporaryDir served;
        FakeRemoteOptions options;
        // The client asks for /srv/site, while the files really lie in the temporary folder. This
        // lets the test look at the served files directly.
        options.directory = "/srv/site";
        options.servedPath = served.path().toStdString();
        FakeRemoteService service(options);
        WriteSettings("Setup.ini",
                      {{"Port", std::to_string(service.Port())}, {"Directory", "/srv/site"}, {"Password", "secret"}});
        // The r starts GO by itself, so nothing has to be clicked in the opening window. Closing
        // the notebook then ends the program.
        Run("r");
        QCOMPARE(notebooks_, 1);
        QVERIFY(notebookRemote_);
        QVERIFY(!Exists("Bramblex.ini") && !Exists("Bramblex.tni"));
        // Nothing was there: asked first, then the text form was made there.
        QCOMPARE(createAsked_, QString("No configuration file in /srv/site on 127.0.0.1:%1. Create Bramblex.tni?")
                                   .arg(service.Port()));
        QVERIFY(QFileInfo::exists(served.path() + "/Bramblex.tni"));
        QVERIFY(!QFileInfo::exists(served.path() + "/Bramblex.ini"));
    }

    // Declining the question creates nothing anywhere and keeps the opening window.
    void remoteCreateDeclined() {
        QTemporaryDir served;
        FakeRemoteOptions options;
        options.directory = "/srv/site";
        options.servedPath = served.path().toStdString();
        FakeRemoteService service(options);
        WriteSettings("Setup.ini",
                      {{"Port", std::to_string(service.Port())}, {"Directory", "/srv/site"}, {"Password", "secret"}});
        createAnswer_ = QMessageBox::No;
        QString shown;
        // Driven by clicks, since the window must still be open after the refusal. The click on GO
        // returns once the attempt is over, so the status can be read on the next line.
        Run("", [&shown](QWidget* opening) {
            Control<QRadioButton>(opening, ui::OpeningRemote)->click();
            Control<QPushButton>(opening, ui::OpeningGo)->click();
            shown = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        QVERIFY(!createAsked_.isEmpty());
        QCOMPARE(notebooks_, 0);
        QCOMPARE(shown, QString("No configuration file was created in /srv/site."));
        QCOMPARE(QDir(served.path()).entryList(QDir::Files), QStringList());
        QVERIFY(!Exists("Bramblex.ini") && !Exists("Bramblex.tni"));
        // A line beginning with F asks for a file by name, so the client must have stopped before
        // it opened one.
        for (const std::string& line : service.Lines()) QVERIFY2(line.front() != 'F', line.c_str());
    }

    // Without I or T the form is the service's: the file that is there
    // (whatever the local folder holds), by the same rule as for local files.
    void remoteFormChosenByService_data() {
        QTest::addColumn<QString>("files");     // made in the served directory: "ini", "tni", with "1"/"0" the UseTNI record
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QString>("edited");    // the file the notebook edited; "" when none opened
        QTest::newRow("only tni, local ini") << "tni" << "" << "Bramblex.tni";
        QTest::newRow("only ini") << "ini" << "" << "Bramblex.ini";
        QTest::newRow("both, no record: tni") << "ini tni" << "" << "Bramblex.tni";
        QTest::newRow("both, records say ini") << "ini0 tni0" << "" << "Bramblex.ini";
        QTest::newRow("both, only ini records tni") << "ini1 tni" << "" << "Bramblex.tni";
        // Here each file names the other form: ini1 asks for TNI and tni0 for INI. The outcome is
        // ini, not the tni of the row without records.
        QTest::newRow("both, records disagree: ini") << "ini1 tni0" << "" << "Bramblex.ini";
        QTest::newRow("T given, both") << "ini tni" << "t" << "Bramblex.tni";
        // The letter is binding: Setup does not switch to the tni that exists, nor does it offer
        // to create an ini beside it.
        QTest::newRow("I given, only tni: nothing opened") << "tni" << "i" << "";
    }
    void remoteFormChosenByService() {
        QFETCH(QString, files);
        QFETCH(QString, letters);
        QFETCH(QString, edited);
        QTemporaryDir served;
        for (const QString& file : files.split(' ')) {
            std::string path = served.path().toStdString() + (file.startsWith("ini") ? "/Bramblex.ini" : "/Bramblex.tni");
            VellumHandle h = Vellum_CreateINIFile(path);
            Vellum_INIPutString(h, "$SYS", "Marker", path);
            // Four characters mean that a digit follows the form. "ini1" puts UseTNI into
            // Bramblex.ini as one binary byte 1, while plain "tni" leaves Bramblex.tni without a
            // record.
            if (file.size() == 4) {
                uint8_t flag = file[3] == '1' ? 1 : 0;
                Vellum_INIPutBinary(h, "$SYS", "UseTNI", &flag, 1);
            }
            QVERIFY(Vellum_CloseINIFile(h));
        }
        // The local folder says otherwise: it must not count.
        {
            VellumHandle local = Vellum_CreateINIFile("Bramblex.ini");
            QVERIFY(Vellum_CloseINIFile(local));
        }
        FakeRemoteOptions options;
        options.servedPath = served.path().toStdString();
        FakeRemoteService service(options);
        // The T letter also moves Setup's own settings to Setup.tni, so the port and password must
        // be written where that run will look.
        const std::string settings = letters.contains('t') ? "Setup.tni" : "Setup.ini";
        WriteSettings(settings, {{"Port", std::to_string(service.Port())}, {"Password", "secret"}});
        QString shown;
        Run(letters.toStdString(), [&shown](QWidget* opening) {
            Control<QRadioButton>(opening, ui::OpeningRemote)->click();
            Control<QPushButton>(opening, ui::OpeningGo)->click();
            if (!opening->isVisible()) return;  // the notebook ran and the program ends
            shown = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        // Some configuration file was there in every row, so the question about creating one must
        // not have come, even when the wanted form was missing.
        QVERIFY(createAsked_.isEmpty());
        if (edited.isEmpty()) {
            QCOMPARE(notebooks_, 0);
            // No Directory was stored, so the text shows the default /srv/bramblex.
            QCOMPARE(shown, QString("There is no Bramblex.ini in /srv/bramblex: the server there reads its other form."));
            QVERIFY(!QFileInfo::exists(served.path() + "/Bramblex.ini"));
            return;
        }
        QCOMPARE(notebooks_, 1);
        // The whole line is compared, so a request for the other form does not count.
        std::string wire = "F" + WireFileName(edited.toStdString());
        bool opened = false;
        for (const std::string& line : service.Lines()) opened = opened || line == wire;
        QVERIFY2(opened, wire.c_str());
        // Never a second form beside the first.
        QCOMPARE(QFileInfo::exists(served.path() + "/Bramblex.ini"), files.contains("ini"));
        QCOMPARE(QFileInfo::exists(served.path() + "/Bramblex.tni"), files.contains("tni"));
    }

    // "-t r": TNI form, remote mode, GO at once; E then Q after the notebook.
    void dashTRemote() {
        FakeRemoteOptions options;
        options.directory = "/srv/site";
        FakeRemoteService service(options);
        WriteSettings("Setup.tni",
                      {{"Port", std::to_string(service.Port())}, {"Directory", "/srv/site"}, {"Password", "secret"}});
        Run("-t r");
        QCOMPARE(notebooks_, 1);
        QVERIFY(notebookRemote_);
        QVERIFY(Exists("Bramblex.tni"));
        QVERIFY(!Exists("Bramblex.ini") && !Exists("Setup.ini"));
        // The last lines may still be on their way when Run returns; the log is read once the
        // service has gone idle.
        QVERIFY(service.WaitIdle(5000));
        std::string sent = service.Received();
        // The password must be the very first line and the directory the second: rfind with
        // position 0 matches at the start alone.
        QVERIFY2(sent.rfind("Psecret\r\nC/srv/site\r\n", 0) == 0, sent.c_str());
        const std::string end = "E\\SEM32\\BRAMBLEX\\UPDATED\r\nQ\r\n";
        // Compared from the back, because the lines in between depend on what the notebook read.
        // The size check comes first, as the subtraction would wrap around for a shorter log.
        QVERIFY2(sent.size() >= end.size() && sent.compare(sent.size() - end.size(), end.size(), end) == 0,
                 sent.c_str());
        // The letter is stored like a choice made in the window, here in the TNI form of the
        // settings.
        QCOMPARE(Setting("Setup.tni", "Setup", "Remote"), std::optional<std::string>("1"));
    }

    // "g" with Remote stored: connects to the stored service at once.
    void goWithRemoteStored() {
        FakeRemoteService service;
        WriteSettings("Setup.ini", {{"Remote", "1"}, {"Port", std::to_string(service.Port())}, {"Password", "secret"}});
        Run("g");
        // The notebook must use the connection that GO made and not open a second one.
        QCOMPARE(service.Connections(), 1);
        QCOMPARE(notebooks_, 1);
        QVERIFY(notebookRemote_);
        // "Loading the configuration..." stood there until the notebook was built; it clears it.
        QCOMPARE(statusAtNotebook_, QString());
    }

    // "l g r": the g is ignored, the later r wins, GO with Remote.
    void localGoRemoteLetters() {
        FakeRemoteService service;
        // Remote is stored as 0, so the remote edit and the 1 stored afterwards must come from the
        // letter r.
        WriteSettings("Setup.ini", {{"Remote", "0"}, {"Port", std::to_string(service.Port())}, {"Password", "secret"}});
        Run("l g r");
        QCOMPARE(service.Connections(), 1);
        QVERIFY(notebookRemote_);
        QCOMPARE(Setting("Setup.ini", "Setup", "Remote"), std::optional<std::string>("1"));
    }

    // Exit after switching to Remote: the next start shows Remote selected.
    void exitAfterSwitchingToRemote() {
        Run("", [](QWidget* opening) {
            QVERIFY(Control<QRadioButton>(opening, ui::OpeningLocal)->isChecked());
            // The server details matter for a remote edit alone, so their button follows the
            // choice of Remote.
            QVERIFY(!Control<QPushButton>(opening, ui::OpeningSetup)->isEnabled());
            Control<QRadioButton>(opening, ui::OpeningRemote)->click();
            QVERIFY(Control<QPushButton>(opening, ui::OpeningSetup)->isEnabled());
            ClickExit(opening);
        });
        QCOMPARE(notebooks_, 0);
        QCOMPARE(Setting("Setup.ini", "Setup", "Remote"), std::optional<std::string>("1"));
        bool checked = false;
        Run("", [&checked](QWidget* opening) {
            // Kept in a variable and checked after Run, so that ClickExit is reached whatever the
            // outcome.
            checked = Control<QRadioButton>(opening, ui::OpeningRemote)->isChecked() &&
                      Control<QPushButton>(opening, ui::OpeningSetup)->isEnabled();
            ClickExit(opening);
        });
        QVERIFY(checked);
    }

    // Closing the window (not Exit) does not write the choice.
    void closingDoesNotWriteChoice() {
        Run("", [](QWidget* opening) {
            Control<QRadioButton>(opening, ui::OpeningRemote)->click();
            opening->close();
        });
        // nullopt and not "0": start-up creates Setup.ini, but must leave this item out until a
        // choice is made.
        QCOMPARE(Setting("Setup.ini", "Setup", "Remote"), std::nullopt);
    }

    // A local GO posts the instance's UPDATED event when a server runs, and
    // never creates the event when none does.
    void localGoPostsUpdated() {
        {
            // The test plays the server and creates the event under the instance set in
            // initTestCase. No server runs in this folder, so NotifyServer falls back to the event
            // of Setup's own instance, which is this one.
            auto server = NamedEvent::CreateFresh(UpdatedEventName);
            QVERIFY(server.has_value());
            Run("l");
            QCOMPARE(notebooks_, 1);
            QVERIFY(!notebookRemote_);
            // The post was made before Run returned, so this comes back at once; the 5 s only
            // limit a failing test.
            QVERIFY(server->Wait(5000));
            // The name must be gone before the second run, which checks that Setup does not create
            // the event itself.
            NamedEvent::Remove(UpdatedEventName);
        }
        Run("l");
        // Two, because init does not run between the two calls of Run and the counter goes on.
        QCOMPARE(notebooks_, 2);
        QVERIFY(!NamedEvent::Open(UpdatedEventName).has_value());
        QCOMPARE(Setting("Setup.ini", "Setup", "Remote"), std::optional<std::string>("0"));
    }

    // A Setup started while another edits the same folder's file says so at
    // start; a local GO marks the folder until the program ends.
    void secondSetupWarnedAtStart() {
        // What another process sees: the folder cannot be locked alone.
        auto marked = [] {
            // flock ties a lock to one opening of the folder, so a fresh descriptor competes with
            // the program's mark even within this process. The exclusive try fails while a shared
            // lock is held; if it succeeds, close gives the lock up again.
            int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
            return held;
        };
        bool whileEditing = false;
        // Stands in for the usual hook, because the lock has to be tried while the notebook is
        // open. Nothing is counted in notebooks_ during this run.
        SetModalHook([&whileEditing, &marked](QDialog& dialog) {
            if (dialog.objectName() == ObjectName(ui::Notebook)) whileEditing = marked();
            dialog.reject();
        });
        Run("l");
        initTestCase();  // the usual hook again
        QVERIFY2(whileEditing, "a local edit left no mark");
        QVERIFY2(!marked(), "the mark outlived the program");

        // Another Setup editing here: its mark, held as a local GO holds it.
        int other = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(flock(other, LOCK_SH), 0);
        QString status;
        Run("", [&status](QWidget* opening) {
            status = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        // Closing the descriptor drops the lock, so the next run finds the folder free.
        close(other);
        // This process holds the lock itself, so the notice must name its own process id.
        QVERIFY2(status.startsWith(QString("Another Setup (process %1) is editing the configuration in this folder")
                                       .arg(getpid())),
                 qPrintable(status));
        QString quiet;
        Run("", [&quiet](QWidget* opening) {
            quiet = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        QCOMPARE(quiet, QString());
    }

    // A failed connection keeps the opening window with the reason.
    void remoteFailures_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("status");
        // The %1 stays in the text because the port is known only once the service runs;
        // remoteFailures fills it in.
        QTest::newRow("password rejected") << "wrong"
                                           << "/srv/bramblex"
                                           << "Password rejected by 127.0.0.1:%1";
        // The fake service accepts "secret" and /srv/bramblex unless told otherwise, so each row
        // is wrong in one thing only.
        QTest::newRow("directory refused") << "secret"
                                           << "/srv/elsewhere"
                                           << "Invalid remote directory /srv/elsewhere on 127.0.0.1:%1";
    }
    void remoteFailures() {
        QFETCH(QString, password);
        QFETCH(QString, directory);
        QFETCH(QString, status);
        FakeRemoteService service;
        WriteSettings("Setup.ini", {{"Remote", "1"},
                                    {"Port", std::to_string(service.Port())},
                                    {"Password", password.toStdString()},
                                    {"Directory", directory.toStdString()}});
        QString shown;
        Run("", [&shown](QWidget* opening) {
            // Remote was stored as 1, so GO connects without a click on the Remote button first.
            Control<QPushButton>(opening, ui::OpeningGo)->click();
            shown = Control<QLabel>(opening, ui::OpeningStatus)->text();
            QVERIFY(TopLevel(ui::Opening) != nullptr);  // still there
            ClickExit(opening);
        });
        QCOMPARE(shown, status.arg(service.Port()));
        QCOMPARE(notebooks_, 0);
        QVERIFY(service.WaitIdle(5000));  // the connection is not kept
    }

    void connectionRefused() {
        int port = 0;
        {
            // Started just to learn a port that was free. Leaving the block ends the service, so
            // the attempt meets a refusal and does not have to wait for a time limit.
            FakeRemoteService gone;
            port = gone.Port();
        }  // a port nobody listens on now
        WriteSettings("Setup.ini", {{"Remote", "1"}, {"Port", std::to_string(port)}});
        QString shown;
        Run("", [&shown](QWidget* opening) {
            Control<QPushButton>(opening, ui::OpeningGo)->click();
            shown = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        QCOMPARE(shown, QString("Connection refused by 127.0.0.1:%1").arg(port));
    }

    // A service that answers every line after 14 s: the window keeps
    // painting and says what it waits for, and Cancel ends the attempt
    // within a second, leaving the window ready for another GO.
    void slowServiceCancelledAtOnce() {
        FakeRemoteOptions options;
        options.replyDelayMs = 14000;
        FakeRemoteService service(options);
        WriteSettings("Setup.ini", {{"Port", std::to_string(service.Port())}, {"Password", "secret"}});
        // Counts the label's paint events. Returning false passes the event on, so the label is
        // still drawn.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } counter;
        QString during, after;
        bool painted = false, goDisabled = false, goEnabledAfter = false;
        qint64 cancelTook = -1;
        QElapsedTimer sinceCancel;
        Run("", [&](QWidget* opening) {
            auto* status = Control<QLabel>(opening, ui::OpeningStatus);
            auto* go = Control<QPushButton>(opening, ui::OpeningGo);
            auto* cancel = Control<QPushButton>(opening, ui::OpeningCancel);
            status->installEventFilter(&counter);
            // Must be set before GO is clicked, because that click returns only when the attempt
            // has ended. The timer fires during the attempt, which shows that events are handled
            // while it waits.
            QTimer::singleShot(600, opening, [&, status, go, cancel] {
                during = status->text();
                goDisabled = !go->isEnabled() && cancel->isVisible();
                int before = counter.paints;
                status->update();
                // update() asks for one more repaint, and the count has to rise above the value
                // taken before it, so earlier paints do not help the test pass.
                painted = QTest::qWaitFor([&] { return counter.paints > before; }, 2000);
                sinceCancel.start();
                cancel->click();
            });
            Control<QRadioButton>(opening, ui::OpeningRemote)->click();
            go->click();  // returns once the attempt has ended
            // If the timer's lambda never ran, the clock was never started. The -1 then fails the
            // check below, where an unstarted clock would give no meaningful time.
            cancelTook = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
            after = status->text();
            goEnabledAfter = go->isEnabled() && !cancel->isVisible();
            status->removeEventFilter(&counter);
            ClickExit(opening);
        });
        const QString at = QString("127.0.0.1:%1").arg(service.Port());
        QCOMPARE(during, "Logging in to " + at + "...");
        QVERIFY(goDisabled);
        QVERIFY2(painted, "the window did not repaint while waiting");
        // Less than 1 s against the 14 s delay shows that Cancel ended the wait and not a reply.
        QVERIFY2(cancelTook >= 0 && cancelTook < 1000, qPrintable(QString::number(cancelTook)));
        QCOMPARE(after, "Cancelled: " + at);
        QVERIFY(goEnabledAfter);
        QCOMPARE(notebooks_, 0);
    }

    // A service that never says a word: the reason names it and the time waited.
    void silentServiceNamedWithTheTimeOut() {
        FakeRemoteOptions options;
        options.greeting = FakeReply{"", false, true};
        FakeRemoteService service(options);
        WriteSettings("Setup.ini", {{"Remote", "1"}, {"Port", std::to_string(service.Port())}});
        // Keeps the test short. The message gives whole seconds, and 300 ms must appear as 1 s,
        // not as 0.
        SetRemoteTimeout(300);
        QString shown;
        Run("", [&shown](QWidget* opening) {
            Control<QPushButton>(opening, ui::OpeningGo)->click();
            shown = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        // The limit holds for the whole process, so it is put back for the later tests, and before
        // the check, which may return early.
        SetRemoteTimeout(RemoteTimeoutMs);
        QCOMPARE(shown, QString("No answer from 127.0.0.1:%1 within 1 s").arg(service.Port()));
    }

    // Enter saves the details (one trailing "/" removed, no password in
    // clear); Esc discards what was typed.
    void remoteDialogEnterAndEsc() {
        // Remote must be the stored choice: the button for the server details is disabled under
        // Local, and clicking a disabled button does nothing.
        WriteSettings("Setup.ini", {{"Remote", "1"}});
        onRemoteDialog_ = [](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Remote server details"));
            Control<QLineEdit>(&dialog, ui::RemoteHost)->setText("127.0.0.9");
            Control<QLineEdit>(&dialog, ui::RemotePort)->setText("4000");
            Control<QLineEdit>(&dialog, ui::RemotePassword)->setText("s3cret pw");
            Control<QLineEdit>(&dialog, ui::RemoteDirectory)->setText("/srv/other/");
            QCOMPARE(Control<QLineEdit>(&dialog, ui::RemotePassword)->echoMode(), QLineEdit::Password);
            // Sent to the dialog and not to one of its fields, so the dialog's own key handling
            // saves the values and closes it.
            QTest::keyClick(&dialog, Qt::Key_Return);
        };
        Run("", [](QWidget* opening) {
            Control<QPushButton>(opening, ui::OpeningSetup)->click();
            ClickExit(opening);
        });
        QCOMPARE(Setting("Setup.ini", "Setup", "Host"), std::optional<std::string>("127.0.0.9"));
        QCOMPARE(Setting("Setup.ini", "Setup", "Port"), std::optional<std::string>("4000"));
        QCOMPARE(Setting("Setup.ini", "Setup", "Directory"), std::optional<std::string>("/srv/other"));
        QVERIFY(Setting("Setup.ini", "Setup", "Password") != std::optional<std::string>("s3cret pw"));
        // The raw bytes are searched as well, since the item's value says nothing about the
        // password turning up elsewhere in the file.
        QFile raw("Setup.ini");
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("s3cret"));

        QString noteShown;
        onRemoteDialog_ = [&noteShown](QDialog& dialog) {
            // A second run fills the dialog from the file, so this shows the directory as it was
            // stored, without its trailing slash.
            QCOMPARE(Control<QLineEdit>(&dialog, ui::RemoteDirectory)->text(), QString("/srv/other"));
            auto* note = Control<QLabel>(&dialog, ui::RemoteNote);
            if (note->isVisible()) noteShown = note->text();
            Control<QLineEdit>(&dialog, ui::RemoteHost)->setText("discarded.example");
            QTest::keyClick(&dialog, Qt::Key_Escape);
        };
        Run("", [](QWidget* opening) {
            Control<QPushButton>(opening, ui::OpeningSetup)->click();
            ClickExit(opening);
        });
        QCOMPARE(Setting("Setup.ini", "Setup", "Host"), std::optional<std::string>("127.0.0.9"));
        // Without a keyring the dialog says that the password lives for this run only.
        if (!RemoteDialog::LastPasswordNote().isEmpty()) QCOMPARE(noteShown, RemoteDialog::LastPasswordNote());
    }

    // A damaged settings file is moved aside, never overwritten, and the status says so.
    void damagedSettingsMovedAside() {
        {
            // Leaving the block closes the file, so its content is written out before start-up
            // examines it.
            QFile f("Setup.ini");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a database, but somebody's file\n");
        }
        QString status;
        Run("", [&status](QWidget* opening) {
            status = Control<QLabel>(opening, ui::OpeningStatus)->text();
            ClickExit(opening);
        });
        // The suffix of the new name is not known beforehand, so the file is found by pattern, and
        // there must be exactly one.
        QStringList aside = QDir().entryList({"Setup.ini.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The words "moved aside" do not occur in the English text built into start-up, so they
        // have to come from the language file.
        QVERIFY2(status.contains(aside[0]) && status.contains("moved aside"), qPrintable(status));
        QFile kept(aside[0]);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().startsWith("this is not a database"));
        // Start-up went on with a new Setup.ini under the old name and wrote its font defaults
        // there.
        QVERIFY(Setting("Setup.ini", "Font", "MainNotebook").has_value());
    }

    // Start-up writes the font defaults and the language; German labels.
    void germanLabelsAndDefaults() {
        WriteSettings("Setup.ini", {{"Language", "de"}});
        QString go, title;
        Run("", [&go, &title](QWidget* opening) {
            go = Control<QPushButton>(opening, ui::OpeningGo)->text();
            title = opening->windowTitle();
            ClickExit(opening);
        });
        // The & is Qt's mark for the shortcut letter, here O, and belongs to the text that text()
        // returns.
        QCOMPARE(go, QString("L&OS"));
        QCOMPARE(title, QString("Bramblex einrichten"));
        QCOMPARE(Setting("Setup.ini", "Setup", "Language"), std::optional<std::string>("de"));
        // The file held no fonts, so start-up filled in both. It does so for missing or empty
        // items and leaves stored ones alone.
        QCOMPARE(Setting("Setup.ini", "Font", "MainNotebook"), std::optional<std::string>("8.Helv"));
        QCOMPARE(Setting("Setup.ini", "Font", "DomainEditor"), std::optional<std::string>("8.Helv"));
    }

    // The opening window's position is stored and restored, clamped onto a screen.
    void positionStoredAndClamped() {
        Run("", [](QWidget* opening) {
            // The position is stored after the window's loop has ended, so moving the window
            // before Exit is enough.
            opening->move(40, 50);
            ClickExit(opening);
        });
        QPoint restored;
        Run("", [&restored](QWidget* opening) {
            restored = opening->pos();
            ClickExit(opening);
        });
        QCOMPARE(restored, QPoint(40, 50));
        // Written straight into the file: a point far to the left of the screen and far below it,
        // as might remain from a larger desktop.
        QVERIFY(Vellum_StoreWindowPosition("Setup.ini", "Opening", -30000, 90000));
        Run("", [&restored](QWidget* opening) {
            restored = opening->pos();
            ClickExit(opening);
        });
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Just the top left corner is checked; the rest of the window may reach beyond the screen.
        QVERIFY2(screen.contains(restored), qPrintable(QString("%1,%2").arg(restored.x()).arg(restored.y())));
    }

    // A font text is the size in points, a dot and the family name: "10.DejaVu Serif" gives size
    // 10 and family "DejaVu Serif". FontText must turn the font back into the same text, also for
    // Helv, which the system may not have.
    void fontTexts() {
        QFont helv = FontFromText("8.Helv");
        QCOMPARE(helv.pointSize(), 8);
        QCOMPARE(FontText(helv), std::string("8.Helv"));
        QFont serif = FontFromText("10.DejaVu Serif");
        QCOMPARE(serif.family(), QString("DejaVu Serif"));
        QCOMPARE(FontText(serif), std::string("10.DejaVu Serif"));
        // An empty text, no dot, no size, a size that is not a number and a size of 0: each gives
        // the application's font.
        for (const char* bad : {"", "Helv", ".Helv", "x.Helv", "0.Helv"})
            QCOMPARE(FontFromText(bad), QGuiApplication::font());
    }

    // The tests find windows and controls by these names, so a name used twice could make them
    // drive the wrong one. A new control is covered once it is listed in AllControlNames.
    void objectNamesUnique() {
        QSet<QString> names;
        for (const ControlName& control : AllControlNames) {
            QString name = ObjectName(control);
            QVERIFY2(!names.contains(name), qPrintable(name));
            QCOMPARE(name, name.toLower());
            names.insert(name);
        }
    }
};

// The .moc file is included after it because the class with Q_OBJECT is defined in this source
// file, so the code that moc generates must be compiled together with it.
QTEST_MAIN(OpeningWindowTest)
#include "opening_window_test.moc"
