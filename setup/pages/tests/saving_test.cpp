// Saving when the notebook closes: a write that fails keeps the notebook
// open with Retry / Save to a local copy / Discard, a file changed by
// another program is not overwritten without asking (the domain list is
// merged), and nothing reaches the file before the notebook closes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "setup/pages/tests/setup_testkit.h"
#include "setup/ui/language.h"
#include "setup/store/edit_session.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/tests/fake_remote_service.h"

using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

// Replaces the field's content by key events, so the widget sees the edit as typing. A missing
// field fails the test, but QVERIFY2 returns from this helper only: the calling step carries on
// with its next line.
void SetText(QWidget& root, const char* name, const QString& text) {
    auto* entry = Find<QLineEdit>(root, name);
    QVERIFY2(entry, name);
    entry->selectAll();
    QTest::keyClicks(entry, text);
}

void Click(QWidget& root, const char* name) {
    auto* button = Find<QPushButton>(root, name);
    QVERIFY2(button, name);
    button->click();
}

// Builds a step for later: the text is captured by value because the step runs only when the
// dialog opens, long after the argument is gone.
DialogScript::Step Type(const QString& text) {
    return [text](QDialog& dialog) {
        auto* entry = Find<QLineEdit>(dialog, "oneline.text");
        entry->selectAll();
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Return);
    };
}

// Holds the text form's writer lock, as a second writer would.
class HeldLock {
public:
    explicit HeldLock(const QString& file) {
        // Close-on-exec matters because an flock belongs to the open file description. A
        // bramblexctl child that inherited the descriptor would keep the lock alive after
        // Release().
        fd_ = open((file + ".lock").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Blocks until the lock is granted. If open failed, the object holds nothing and the test
        // goes on without a lock.
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~HeldLock() { Release(); }
    // Closing the descriptor drops the lock. Setting fd_ to -1 makes a second call harmless, as
    // happens when the retry row releases early and the destructor calls this again.
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

class SavingTest : public QObject {
    Q_OBJECT
private slots:
    void failedLocalWriteOffersRetryCopyAndDiscard_data();
    void failedLocalWriteOffersRetryCopyAndDiscard();
    void lostConnectionKeepsTheEdits();
    void changedFileIsNotOverwrittenSilently();
    void editorOkWritesNothingBeforeTheNotebookCloses();
    void mergeOfNameLists();
};

// Each row names the button to press and the expected exit status. Only retry expects 0, because
// only then do the edits reach the configuration file; a saved copy still counts as 1.
void SavingTest::failedLocalWriteOffersRetryCopyAndDiscard_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::newRow("discard") << "savefailed.discard" << 1;
    QTest::newRow("copy") << "savefailed.copy" << 1;
    QTest::newRow("retry") << "savefailed.retry" << 0;
}

void SavingTest::failedLocalWriteOffersRetryCopyAndDiscard() {
    QFETCH(QString, answer);
    QFETCH(int, status);
    Workspace ws(true);
    ws.Set("$SYS", "MaxClients", {"--cardinal", "100"});
    // Taken once the starting value 100 is stored, and held through the whole run except in the
    // retry row. In the other rows the later "get" calls therefore read while the lock is held.
    HeldLock lock(ws.ConfigFile());
    QString message;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        SetText(main, "basic.maxclients", "30");
        main.close();
    });
    // Queued once, so a second failure after Retry would find no step left and show up in
    // Unexpected().
    script.On("savefailed", [&](QDialog& box) {
        message = static_cast<QMessageBox&>(box).text();
        // Must come before the click: click() runs the button's handler at once, so a lock
        // released afterwards would be too late for the second write.
        if (answer == "savefailed.retry") lock.Release();
        Click(box, answer.toLatin1().constData());
    });
    NotebookOutcome outcome = RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    // The message names the file and why it could not be written.
    QVERIFY2(message.contains("Bramblex.tni") && message.contains("lock"), qPrintable(message));
    QCOMPARE(outcome.exitStatus, status);
    QString stored = Ctl(ws.Dir(), {"config", "Bramblex.tni", "get", "$SYS", "MaxClients"}).trimmed();
    // With copy, the original keeps 100 and the typed 30 is found only in the Bramblex-unsaved
    // file; with discard, 30 is found nowhere.
    QCOMPARE(stored, QString(answer == "savefailed.retry" ? "cardinal 30" : "cardinal 100"));
    QStringList copies = QDir(ws.Dir()).entryList({"Bramblex-unsaved-*.tni"});
    QCOMPARE(copies.size(), answer == "savefailed.copy" ? 1 : 0);
    if (!copies.isEmpty()) {
        QCOMPARE(Ctl(ws.Dir(), {"config", copies.first(), "get", "$SYS", "MaxClients"}).trimmed(),
                 QString("cardinal 30"));
        QVERIFY(QString::fromStdString(outcome.summary).contains(copies.first()));
    }
}

void SavingTest::lostConnectionKeepsTheEdits() {
    Workspace ws(false);
    ws.Set("$SYS", "MaxClients", {"--cardinal", "100"});
    // Set by the dialog step and read by the service's script. Both hold the same atomic flag, so
    // the connection works while the notebook loads and breaks only at the chosen moment.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    bx::setup::test::FakeRemoteOptions options;
    options.servedPath = ws.Dir().toStdString();
    options.script = [gone](std::string_view) -> std::optional<bx::setup::test::FakeReply> {
        if (*gone) return bx::setup::test::FakeReply{"", true};
        return std::nullopt;
    };
    bx::setup::test::FakeRemoteService service(options);
    RemoteSettings& settings = CurrentRemoteSettings();
    // The settings are a reference to shared state. Resetting comes first, as it would otherwise
    // wipe the port and password set below.
    settings = RemoteSettings{};
    settings.port = service.Port();
    settings.password = "secret";
    QVERIFY(RemoteConnect([](const std::string&) {}));
    QString message;
    bool stillOpen = false;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        SetText(main, "basic.maxclients", "30");
        *gone = true;  // the service stops answering
        main.close();
    });
    script.On("savefailed", [&](QDialog& box) {
        message = static_cast<QMessageBox&>(box).text();
        // Has to be looked at while the question is showing; once RunNotebookOn returns, it is too
        // late to tell whether the notebook had stayed open.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "notebook" && w->isVisible()) stillOpen = true;
        Click(box, "savefailed.discard");
    });
    NotebookOutcome outcome = RunNotebookOn(true);
    // Disconnects before the checks, since a failing check returns at once and would leave the
    // client connected.
    RemoteDisconnect();
    QCOMPARE(script.Unexpected(), 0);
    QVERIFY(stillOpen);
    QVERIFY2(message.contains("Bramblex.ini") && message.contains("connection"), qPrintable(message));
    QCOMPARE(outcome.exitStatus, 1);
    QVERIFY(outcome.discarded);
}

void SavingTest::changedFileIsNotOverwrittenSilently() {
    Workspace ws(true);
    ws.Set("$SYS", "MaxClients", {"--cardinal", "100"});
    ws.Set("$SYS", "Domains", {"--string-list", "example"});
    QString conflictText;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        SetText(main, "basic.maxclients", "30");
        auto* list = Find<QListWidget>(main, "domains.list");
        list->setCurrentRow(0);
        // Returns only after the "oneline" and "domaineditor" steps below have run, so the
        // notebook already holds "mine" when the file changes underneath it.
        Click(main, "domains.add");
        // Meanwhile a second Setup saved its own domain and client limit.
        ws.Set("$SYS", "MaxClients", {"--cardinal", "77"});
        ws.Set("$SYS", "Domains", {"--string-list", "example", "theirs"});
        main.close();
    });
    // Steps are queued per dialog name, so these may be registered after the notebook step
    // although they run in the middle of it.
    script.On("oneline", Type("mine"));
    script.On("domaineditor", [](QDialog& editor) { Click(editor, "domaineditor.ok"); });
    script.On("conflict", [&](QDialog& box) {
        conflictText = static_cast<QMessageBox&>(box).text();
        Click(box, "conflict.overwrite");
    });
    NotebookOutcome outcome = RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QVERIFY(outcome.saved);
    // Asked about the client limit only: the domain lists were merged.
    QVERIFY2(conflictText.contains("MaxClients") && !conflictText.contains("Domains"), qPrintable(conflictText));
    QCOMPARE(Ctl(ws.Dir(), {"config", "Bramblex.tni", "get", "$SYS", "MaxClients"}).trimmed(), QString("cardinal 30"));
    // Base is {example}, this notebook has {example, mine} and the file has {example, theirs}.
    // Both additions survive, the notebook's own first.
    QCOMPARE(Ctl(ws.Dir(), {"config", "Bramblex.tni", "get", "$SYS", "Domains"}).trimmed(),
             QString("list \"example\" \"mine\" \"theirs\""));
}

void SavingTest::editorOkWritesNothingBeforeTheNotebookCloses() {
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "example"});
    Dump before = ws.Config();
    QStringList whileOpen;
    QString hint;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        hint = Find<QLabel>(main, "notebook.status")->text();
        Click(main, "domains.add");
        // Taken after the editor's OK and before the notebook is discarded, the only moment at
        // which an early write could be told from one made on closing.
        whileOpen = Differences(before, ws.Config());
        Click(main, "notebook.discard");
    });
    script.On("oneline", Type("blog"));
    script.On("domaineditor", [](QDialog& editor) {
        SetText(editor, "domaineditor.root", "/srv/blog");
        Click(editor, "domaineditor.ok");
    });
    script.On("notebook.discardask", [](QDialog& box) {
        static_cast<QMessageBox&>(box).button(QMessageBox::Yes)->click();
    });
    NotebookOutcome outcome = RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QVERIFY2(hint.contains("Bramblex.tni") && hint.contains("close"), qPrintable(hint));
    QCOMPARE(whileOpen, QStringList{});
    QVERIFY(outcome.discarded);
    // Discarding on request ends with status 0, unlike discarding after a failed write, which ends
    // with 1.
    QCOMPARE(outcome.exitStatus, 0);
    QCOMPARE(Differences(before, ws.Config()), QStringList{});
}

// Three-way merge of base, mine and theirs. A removal on either side wins over the other side
// merely keeping the name: base {a, b}, mine {a, b, m}, theirs {a} gives {a, m}. Names added by
// theirs follow mine. When mine reorders the base names there is no merged list, and nullopt is
// expected.
void SavingTest::mergeOfNameLists() {
    using List = std::vector<std::string>;
    struct Case {
        const char* name;
        List base, mine, theirs;
        std::optional<List> merged;
    } cases[] = {
        {"both add", {"a"}, {"a", "m"}, {"a", "t"}, List{"a", "m", "t"}},
        {"mine removes, theirs adds", {"a", "b"}, {"b"}, {"a", "b", "t"}, List{"b", "t"}},
        {"both remove the same", {"a", "b"}, {"b"}, {"b"}, List{"b"}},
        {"theirs removed what mine kept", {"a", "b"}, {"a", "b", "m"}, {"a"}, List{"a", "m"}},
        {"added first", {"a"}, {"m", "a"}, {"a", "t"}, List{"m", "a", "t"}},
        {"mine reordered", {"a", "b"}, {"b", "a"}, {"a", "b", "t"}, std::nullopt},
    };
    // Stops at the first row that differs; the row's name is the failure message.
    for (const Case& c : cases) QVERIFY2(MergeNameList(c.base, c.mine, c.theirs) == c.merged, c.name);
}

int main(int argc, char** argv) {
    // Must exist before the tests run, as they create widgets.
    QApplication app(argc, argv);
    SavingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "saving_test.moc"
