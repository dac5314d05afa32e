// The README's remote walk-through, followed as written: the example site
// with its Bramblex.tni served by the real bramblex-remoted (directory
// entry "site=INSTANCE"), and `bramblex-setup r` started in an empty
// folder. The first GO (stored defaults) fails; the remote server details
// are typed in, GO, a domain is added, the notebook closed. The server's
// own file gets the domain, its instance is told, and nothing is created
// anywhere else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "common/tasks/named_event.h"
#include "setup/pages/tests/setup_testkit.h"
#include "setup/ui/language.h"
#include "setup/ui/object_names.h"
#include "setup/shell/setup_program.h"

using namespace bx;
using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

constexpr const char* Password = "walk-through secret";

// The zeroed address asks for port 0, so the kernel picks an unused one and getsockname reads back
// which. The socket is closed so that the server can bind that port itself. The result is decimal
// text, as both the Ctl argument and the entry field take strings.
QString FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return QString::number(ntohs(a.sin_port));
}

// A real hash with the smallest costs: a real check that takes no time.
QString CheapHash() {
    char out[crypto_pwhash_STRBYTES];
    // sodium_init returns 1 when the library is already initialised, so only a negative value
    // counts as failure. The string it writes carries its own salt and costs, and the server needs
    // nothing else to check the password. On failure the caller gets an empty string.
    if (sodium_init() < 0 || crypto_pwhash_str(out, Password, strlen(Password), crypto_pwhash_OPSLIMIT_MIN,
                                                crypto_pwhash_MEMLIMIT_MIN) != 0)
        return {};
    return out;
}

// Copies recursively, leaving out log files. The target folder is made first because QFile::copy
// does not create folders, and it does not overwrite a file that exists either. Hidden entries are
// not copied, since the filter does not ask for them.
void CopyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            CopyTree(entry.filePath(), to + "/" + entry.fileName());
        else if (!entry.fileName().endsWith(".log"))
            QFile::copy(entry.filePath(), to + "/" + entry.fileName());
    }
}

}  // namespace

class RemoteWalkthroughTest : public QObject {
    Q_OBJECT

private slots:
    void readmeWalkthroughEditsTheServersFile() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString site = root.path() + "/site", service = root.path() + "/remoted", empty = root.path() + "/tmp";
        CopyTree(BX_SOURCE_DIR "/examples/site", site);
        QVERIFY(QFileInfo::exists(site + "/Bramblex.tni"));
        QVERIFY(QDir().mkpath(service) && QDir().mkpath(empty));

        // The server of instance "demo...": its reload event, waited on below.
        const QByteArray instance = "walk" + QByteArray::number(getpid());
        // The variable is set while the event is created and again for Remove at the end, so both
        // calls work on the same instance. The process id in the name keeps parallel runs apart.
        qputenv("BRAMBLEX_INSTANCE", instance);
        auto updated = NamedEvent::CreateFresh(UpdatedEventName);
        qunsetenv("BRAMBLEX_INSTANCE");  // Setup runs without it, as the README's does
        QVERIFY(updated.has_value());

        const QString port = FreePort();
        Ctl(service, {"config", "Remoted.tni", "set", "Remoted", "Port", "--cardinal", port});
        // Setup runs without the variable, so this entry is what ties the site folder to the
        // instance that has to be told.
        Ctl(service, {"config", "Remoted.tni", "set", "Remoted", "Directories", "--string-list",
                      site + "=" + QString::fromLatin1(instance)});
        Ctl(service, {"config", "Remoted.tni", "set", "Remoted", "PasswordHash", "--string", CheapHash()});
        QProcess remoted;
        remoted.setWorkingDirectory(service);
        remoted.setProcessChannelMode(QProcess::MergedChannels);
        remoted.start(BX_BRAMBLEX_REMOTED, {"-t"});
        QVERIFY(remoted.waitForStarted());
        // A started process need not accept connections yet, so the test waits for its message.
        // peek leaves the output in the buffer, and the log read at the end is still complete;
        // with merged channels it includes stderr.
        QVERIFY(QTest::qWaitFor([&remoted] { return remoted.peek(4096).contains("listening on"); }, 10000));

        QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(empty));
        QString firstStatus;
        int notebooks = 0;
        DialogScript script;
        script.On("remote", [&](QDialog& dialog) {
            Find<QLineEdit>(dialog, "remote.host")->setText("127.0.0.1");
            Find<QLineEdit>(dialog, "remote.port")->setText(port);
            Find<QLineEdit>(dialog, "remote.password")->setText(Password);
            Find<QLineEdit>(dialog, "remote.directory")->setText(site);
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
        // click() runs the button's slot before it returns, so the notebook is closed only after
        // the add has been played through. The counter shows later that just one notebook opened,
        // although GO was pressed twice.
        script.On("notebook", [&](QDialog& main) {
            ++notebooks;
            Find<QTabWidget>(main, "notebook.tabs")->setCurrentIndex(1);
            Find<QListWidget>(main, "domains.list")->clearSelection();
            Find<QPushButton>(main, "domains.add")->click();
            main.close();
        });
        // Two handlers are registered for "oneline", in the order in which the dialogs come up:
        // this one answers with the domain's name, the one after the domain editor with its host
        // name.
        script.On("oneline", [](QDialog& dialog) {
            auto* entry = Find<QLineEdit>(dialog, "oneline.text");
            QTest::keyClicks(entry, "blog");
            QTest::keyClick(entry, Qt::Key_Return);
        });
        script.On("domaineditor", [&](QDialog& editor) {
            auto* rootEntry = Find<QLineEdit>(editor, "domaineditor.root");
            rootEntry->selectAll();
            QTest::keyClicks(rootEntry, site + "/htdocs/docs");
            auto* hosts = Find<QListWidget>(editor, "domaineditor.hosts");
            // MatchExactly takes the asterisk as a plain character, not as a wildcard. The entry
            // "*.blog" is removed, and the add button then brings up the second "oneline" dialog
            // for "blog.example".
            auto found = hosts->findItems("*.blog", Qt::MatchExactly);
            if (!found.isEmpty()) hosts->setCurrentItem(found.first());
            Find<QPushButton>(editor, "domaineditor.delete")->click();
            Find<QPushButton>(editor, "domaineditor.add")->click();
            Find<QPushButton>(editor, "domaineditor.ok")->click();
        });
        script.On("oneline", [](QDialog& dialog) {
            auto* entry = Find<QLineEdit>(dialog, "oneline.text");
            QTest::keyClicks(entry, "blog.example");
            QTest::keyClick(entry, Qt::Key_Return);
        });
        SetOpeningHook([&firstStatus](QWidget& opening) {
            // "r" pressed GO at once with the stored defaults: once that
            // attempt has failed, the details are typed in and GO pressed.
            auto* poll = new QTimer(&opening);
            // The timer is a child of the window and the window is the connection's context, so
            // the captured reference is not used after the window is gone. An attempt counts as
            // finished once GO is enabled again and the status has text.
            QObject::connect(poll, &QTimer::timeout, &opening, [&firstStatus, &opening, poll] {
                auto* status = opening.findChild<QLabel*>("opening.status");
                if (!opening.findChild<QPushButton*>("opening.go")->isEnabled() || status->text().isEmpty()) return;
                // Stopped before the clicks, because a dialog opened by them runs events and the
                // timer could fire again inside it. The status is saved first too, as the second
                // GO may replace it.
                poll->stop();
                firstStatus = status->text();
                opening.findChild<QPushButton*>("opening.setup")->click();
                opening.findChild<QPushButton*>("opening.go")->click();
            });
            poll->start(50);
        });
        int status = RunSetupProgram("r");
        // The hook holds a reference to a local, and the current folder belongs to the whole
        // process. Both are reset before the checks, since a failing check returns from the
        // function at once.
        SetOpeningHook({});
        QDir::setCurrent(previous);

        QCOMPARE(status, 0);
        QCOMPARE(script.Unexpected(), 0);
        QCOMPARE(notebooks, 1);
        QVERIFY2(!firstStatus.isEmpty(), "the first GO said nothing");
        // The server's own file holds the domain; nothing else was created.
        Dump config = DumpConfig(site, "Bramblex.tni");
        // The quotes are part of the search, so only a complete entry matches: "blog.example"
        // would not pass for "blog".
        QVERIFY2(config["$SYS"]["Domains"].find("\"blog\"") != std::string::npos, config["$SYS"]["Domains"].c_str());
        QVERIFY2(config["blog"]["names"].find("blog.example") != std::string::npos, config["blog"]["names"].c_str());
        QVERIFY(!QFileInfo::exists(site + "/Bramblex.ini"));
        QCOMPARE(QDir(empty).entryList({"Bramblex*"}, QDir::Files), QStringList());
        QVERIFY2(updated->Wait(5000), "the server's instance was not told");

        // The log is read after the process has ended, so messages written while it shuts down are
        // included. "write from" shows that the change went through the server.
        remoted.terminate();
        QVERIFY(remoted.waitForFinished(10000));
        QString log = QString::fromUtf8(remoted.readAll());
        QVERIFY2(log.contains("write from") && !log.contains("Sanitizer"), qPrintable(log));
        QVERIFY2(!log.contains(Password), "the password reached the log");
        qputenv("BRAMBLEX_INSTANCE", instance);
        NamedEvent::Remove(UpdatedEventName);
        qunsetenv("BRAMBLEX_INSTANCE");
    }
};

QTEST_MAIN(RemoteWalkthroughTest)
#include "remote_walkthrough_test.moc"
