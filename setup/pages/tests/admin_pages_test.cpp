// What an administrator relies on in the pages: bytes that are not UTF-8
// survive untouched, nothing is written that nobody changed, a new domain
// lands where it is tried first, typed values are checked where they are
// typed, and the desktop's conventions (themes, keys, names, help) hold.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QAbstractButton>
#include <QLineEdit>
#include <QTimer>
#include <QMessageBox>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QRegularExpression>
#include <QTextBrowser>
#include <map>
#include <memory>
#include <set>

#include "common/config/vellum.h"
#include "setup/pages/one_line_dialog.h"
#include "setup/pages/page.h"
#include "setup/pages/page_colours.h"
#include "setup/pages/tests/setup_testkit.h"
#include "setup/shell/desktop.h"
#include "setup/shell/help_window.h"
#include "setup/ui/language.h"
#include "setup/shell/opening_window.h"
#include "setup/shell/startup.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/tests/fake_remote_service.h"

using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

// The hex escape ends at the dot, which is no hex digit, so E9 stays a single byte. Followed by a
// dot it is not valid UTF-8, which is what these names are for.
const std::string CafeLatin1("caf\xE9.log");  // 63 61 66 E9 2E 6C 6F 67
const std::string DomainLatin1("d\xE9");

QStringList Items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Takes the first entry whose shown text matches exactly. As in the other helpers here, a failed
// check returns from the helper only: the test is marked as failed, but the step that called goes
// on.
void Select(QWidget& root, const char* listName, const QString& text) {
    auto* list = Find<QListWidget>(root, listName);
    auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    list->setCurrentItem(found.first());
}

// A disabled button ignores click() silently, so the check makes the step fail here and not at
// some later comparison. When the button opens a modal dialog, the click returns only after that
// dialog has closed.
void Click(QWidget& root, const char* name) {
    auto* button = Find<QPushButton>(root, name);
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

// Builds a step for the one-line dialog. The text is captured by value because the step runs after
// this function has returned. Return presses OK, the dialog's default button.
DialogScript::Step Type(const QString& text) {
    return [text](QDialog& dialog) {
        auto* entry = Find<QLineEdit>(dialog, "oneline.text");
        entry->selectAll();
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Return);
    };
}

// Types through key events and not with setText, because textEdited, on which NumberEntry checks
// its input, comes only from edits by the user. Empty text needs a branch of its own: keyClicks
// without characters would leave the selected text in place.
void SetText(QWidget& root, const char* name, const QString& text) {
    auto* entry = Find<QLineEdit>(root, name);
    QVERIFY2(entry, name);
    entry->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(entry, Qt::Key_Delete);
    } else {
        QTest::keyClicks(entry, text);
    }
}

// The configuration file's items, byte for byte, through the library.
std::map<std::pair<std::string, std::string>, std::string> Items(const QString& file) {
    std::map<std::pair<std::string, std::string>, std::string> out;
    // The cases pass a name relative to the workspace, so the current directory has to be the
    // workspace's. Each key is read through the handle that has just listed it, so its value is
    // taken without a test.
    auto h = bx::Vellum_OpenINIFile(file.toStdString());
    for (const auto& app : bx::Vellum_Applications(h))
        for (const auto& key : bx::Vellum_Keys(h, app)) out[{app, key}] = *bx::Vellum_INIGetBytes(h, app, key);
    bx::Vellum_CloseINIFile(h);
    return out;
}

void WriteText(const QString& name, const QByteArray& text) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A configuration in the workspace's form from TNI text (names may hold any byte).
void WriteConfig(Workspace& ws, const QByteArray& tni) {
    // TNI text is stored as it is; the INI form is made from the same text by the converter, so
    // one fixture serves both.
    if (ws.ConfigFile().endsWith(".tni")) {
        WriteText(ws.Dir() + "/" + ws.ConfigFile(), tni);
        return;
    }
    WriteText(ws.Dir() + "/source.tni", tni);
    // The old file goes first, so that nothing but the converted items can be in the new one.
    QFile::remove(ws.Dir() + "/" + ws.ConfigFile());
    Ctl(ws.Dir(), {"config", "source.tni", "convert", ws.ConfigFile()});
}

bool ConnectTo(const bx::setup::test::FakeRemoteService& service) {
    // A reference to settings shared by the whole process: resetting all of them keeps values of
    // an earlier case out of this connection.
    RemoteSettings& settings = CurrentRemoteSettings();
    settings = RemoteSettings{};
    settings.port = service.Port();
    settings.password = "secret";
    return RemoteConnect([](const std::string&) {});
}

// The lines after "K<key>" up to the next "A" line: what was done to that item.
QStringList CommandsOn(const std::vector<std::string>& lines, const std::string& key) {
    QStringList out;
    // A noted line gives only its first letter, so filter("W") on the result tells whether the
    // item was written. When a key turns up several times, its commands are gathered in the one
    // list.
    bool on = false;
    for (const auto& line : lines) {
        if (line.rfind("A", 0) == 0) on = false;
        if (line == "K" + key) on = true;
        else if (on) out << QString::fromStdString(line.substr(0, 1));
    }
    return out;
}

}  // namespace

// The notebook cases set up a Workspace, register what to do in each dialog under the dialog's
// object name, run the notebook and then compare what the steps noted with what the file holds.
// Steps have to be registered before RunNotebookOn, and the variables they fill are read after it.
// Dialogs nest: Edit, clicked in the notebook's step, returns once the editor's step has closed
// the editor. Stored values are raw bytes: a cardinal is four, low byte first; a list is its
// strings, each with a NUL, and one NUL more.
class AdminPagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void untouchedLatin1NameKeepsItsBytes_data();
    void untouchedLatin1NameKeepsItsBytes();
    void editedLatin1NameIsWrittenAsShown();
    void latin1DomainIsEditedUnderItsOwnName_data();
    void latin1DomainIsEditedUnderItsOwnName();
    void moreDetailFollowsTheServer();
    void openingAndClosingWritesNothing();
    void domainEditorWritesOnlyWhatChanged();
    void newDomainGoesWhereItIsTriedFirst();
    void unreachableDomainIsWarned();
    void domainEditorChecksWhatIsTyped();
    void numberFieldsRefusePortZeroAndFlagEmpty();
    void languagesByNameOnly();
    void darkThemeKeepsTextReadable();
    void windowIconTitleAndHelp();
    void mnemonicsLabelsAndButtons();
    void deleteKeyRemovesFromLists();
    void everyFieldHasAnAccessibleName();
};

void AdminPagesTest::initTestCase() {
    // Qt Test runs this once before the cases, with the QApplication that main has built. The help
    // case needs the manual directory set here.
    ApplyDesktopConventions(*qApp);
    SetManualDirectories({BX_SOURCE_DIR "/docs/man"});
}

// The case below runs once for each row. The remote row works on an INI file, so it differs from
// the first row only in the way the items travel.
void AdminPagesTest::untouchedLatin1NameKeepsItsBytes_data() {
    QTest::addColumn<bool>("tni");
    QTest::addColumn<bool>("remote");
    QTest::newRow("INI") << false << false;
    QTest::newRow("TNI") << true << false;
    QTest::newRow("remote") << false << true;
}

// Opening and closing the notebook must leave odd bytes alone. The file is compared as a whole;
// the remote row also looks at the commands the service received, since writing an equal value
// back would not show in the file.
void AdminPagesTest::untouchedLatin1NameKeepsItsBytes() {
    QFETCH(bool, tni);
    QFETCH(bool, remote);
    Workspace ws(tni);
    // The doubled backslash puts a TNI escape into the text, which reading turns into one raw
    // byte. The comparison with CafeLatin1 makes sure of that before the notebook runs.
    WriteConfig(ws, "[$SYS]\nCommonLogName = \"caf\\xE9.log\"\nEnableCommonLog = boolean 1\n"
                    "SyslogHost = \"h\\xF6st\"\nTransLevel = cardinal 9\n");
    auto before = Items(ws.ConfigFile());
    QCOMPARE((before[{"$SYS", "CommonLogName"}]), CafeLatin1);
    bx::setup::test::FakeRemoteOptions options;
    // The service works on the workspace's own folder, so Items reads the same file whether the
    // notebook ran locally or remotely.
    options.servedPath = ws.Dir().toStdString();
    std::unique_ptr<bx::setup::test::FakeRemoteService> service;
    if (remote) {
        service = std::make_unique<bx::setup::test::FakeRemoteService>(options);
        QVERIFY(ConnectTo(*service));
    }
    QString shown, host;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        shown = Find<QLineEdit>(main, "logging.commonlogname")->text();
        host = Find<QLineEdit>(main, "logging.sysloghost")->text();
        main.close();
    });
    RunNotebookOn(remote);
    if (remote) RemoteDisconnect();
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(shown, QString::fromUtf8("café.log"));  // readable, the odd byte as Latin-1
    QCOMPARE(host, QString::fromUtf8("höst"));
    QCOMPARE(Items(ws.ConfigFile()), before);
    if (remote) {
        QCOMPARE(CommandsOn(service->Lines(), "CommonLogName").filter("W"), QStringList());
        QCOMPARE(CommandsOn(service->Lines(), "SyslogHost").filter("W"), QStringList());
    }
}

// Once edited, the whole name is stored as UTF-8: the lone E9 was shown as é, and that é is
// written as C3 A9.
void AdminPagesTest::editedLatin1NameIsWrittenAsShown() {
    Workspace ws(true);
    WriteConfig(ws, "[$SYS]\nCommonLogName = \"caf\\xE9.log\"\nEnableCommonLog = boolean 1\n");
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* entry = Find<QLineEdit>(main, "logging.commonlogname");
        entry->setFocus();
        // Drops any selection and goes to the end, so that the 2 is appended and does not replace
        // the name.
        entry->end(false);
        QTest::keyClicks(entry, "2");
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE((Items(ws.ConfigFile())[{"$SYS", "CommonLogName"}]), std::string("caf\xC3\xA9.log2"));
}

void AdminPagesTest::latin1DomainIsEditedUnderItsOwnName_data() {
    QTest::addColumn<bool>("remote");
    QTest::newRow("local") << false;
    QTest::newRow("remote") << true;
}

// A domain's name is also the name of its section. The entry picked in the list must therefore
// lead back to the stored bytes, not to the UTF-8 form of the text shown, or the editor would miss
// the stored root /x.
void AdminPagesTest::latin1DomainIsEditedUnderItsOwnName() {
    QFETCH(bool, remote);
    Workspace ws(true);
    WriteConfig(ws, "[$SYS]\nDomains = list \"d\\xE9\"\n[\"d\\xE9\"]\nHTMLRoot = \"/x\"\n");
    bx::setup::test::FakeRemoteOptions options;
    options.servedPath = ws.Dir().toStdString();
    std::unique_ptr<bx::setup::test::FakeRemoteService> service;
    if (remote) {
        service = std::make_unique<bx::setup::test::FakeRemoteService>(options);
        QVERIFY(ConnectTo(*service));
    }
    QString root, title;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        QCOMPARE(Items(Find<QListWidget>(main, "domains.list")), QStringList{QString::fromUtf8("dé")});
        Select(main, "domains.list", QString::fromUtf8("dé"));
        Click(main, "domains.edit");
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        root = Find<QLineEdit>(editor, "domaineditor.root")->text();
        title = editor.windowTitle();
        Click(editor, "domaineditor.ok");
    });
    RunNotebookOn(remote);
    if (remote) RemoteDisconnect();
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(root, QString("/x"));
    QCOMPARE(title, PageText("DomainEd.Title", "dé"));
    auto after = Items(ws.ConfigFile());
    // Gathers the section names: had the editor stored its items under the UTF-8 form, a further
    // section would turn up here.
    std::set<std::string> apps;
    for (const auto& [item, value] : after) apps.insert(item.first);
    QCOMPARE(apps, (std::set<std::string>{"$SYS", DomainLatin1}));
    QCOMPARE((after[{DomainLatin1, "HTMLRoot"}]), std::string("/x"));
    QCOMPARE((after[{DomainLatin1, "namesset"}]), std::string("\x01"));
    // Four bytes: the two of the name, the NUL that ends it and the NUL that ends the list.
    QCOMPARE((after[{"$SYS", "Domains"}]), std::string("d\xE9\0\0", 4));
}

void AdminPagesTest::moreDetailFollowsTheServer() {
    // The server logs headers for any level above 15; the page writes
    // exactly the bits its boxes show.
    struct Case {
        uint32_t stored;
        bool detail;
        uint32_t afterUnchecking;
    };
    // 34 is 32 + 2, 50 is 32 + 16 + 2 and 18 is 16 + 2: unchecking the box clears the bits above
    // 15 and leaves 2. 15 has none of them, so the box starts unchecked and the level stays 15.
    for (Case c : {Case{34, true, 2}, Case{50, true, 2}, Case{18, true, 2}, Case{15, false, 15}}) {
        Workspace ws(true);
        ws.Set("$SYS", "TransLevel", {"--cardinal", QString::number(c.stored)});
        bool shown = false;
        DialogScript script;
        script.On("notebook", [&](QDialog& main) {
            auto* extra = Find<QCheckBox>(main, "logging.extra");
            shown = extra->isChecked();
            extra->setChecked(false);
            main.close();
        });
        RunNotebookOn(false);
        QCOMPARE(shown, c.detail);
        std::string level = Items(ws.ConfigFile())[{"$SYS", "TransLevel"}];
        QCOMPARE(level.size(), size_t(4));
        // The low byte comes first and each expected level fits in it. The step through unsigned
        // char keeps a byte above 127 from becoming negative.
        QCOMPARE(static_cast<uint32_t>(static_cast<unsigned char>(level[0])), c.afterUnchecking);
    }
}

void AdminPagesTest::openingAndClosingWritesNothing() {
    // An empty folder: the pages show what the server uses, and closing
    // writes nothing that nobody typed.
    Workspace ws(true);
    QFile::remove(ws.Dir() + "/" + ws.ConfigFile());
    QString port, timeout, maxClients, level, logName, syslogHost;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        port = Find<QLineEdit>(main, "basic.port")->text();
        timeout = Find<QLineEdit>(main, "basic.timeout")->text();
        maxClients = Find<QLineEdit>(main, "basic.maxclients")->text();
        QVERIFY(Find<QCheckBox>(main, "logging.screen")->isChecked());
        QVERIFY(!Find<QCheckBox>(main, "logging.disk")->isChecked());
        logName = Find<QLineEdit>(main, "logging.translogname")->text();
        syslogHost = Find<QLineEdit>(main, "logging.sysloghost")->text();
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(port, QString("80"));
    QCOMPARE(timeout, QString("120"));
    QCOMPARE(maxClients, QString("100"));  // what the server allows, not 20
    QCOMPARE(logName, QString("BRAMBLEX.LOG"));
    QCOMPARE(syslogHost, QString("127.0.0.1"));
    QCOMPARE(Items(ws.ConfigFile()), (std::map<std::pair<std::string, std::string>, std::string>{}));
    // Turning the common log on writes the name shown, which the server has no default for.
    DialogScript again;
    again.On("notebook", [&](QDialog& main) {
        Find<QCheckBox>(main, "logging.commonlog")->setChecked(true);
        main.close();
    });
    RunNotebookOn(false);
    auto after = Items(ws.ConfigFile());
    QCOMPARE((after[{"$SYS", "CommonLogName"}]), std::string("COMMON.LOG"));
    // The name and one item more: none of the other values shown may slip into the file along with
    // them.
    QCOMPARE(after.size(), size_t(2));
}

// The editor shows defaults for a domain that has nothing stored, and OK must not turn them into
// stored items. The list of names is the exception: it is written, with the pattern made from the
// domain's name.
void AdminPagesTest::domainEditorWritesOnlyWhatChanged() {
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    QString root, cgi;
    DialogScript script;
    script.On("notebook", [](QDialog& main) {
        Select(main, "domains.list", "site");
        Click(main, "domains.edit");
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        root = Find<QLineEdit>(editor, "domaineditor.root")->text();
        cgi = Find<QLineEdit>(editor, "domaineditor.cgidir")->text();
        Click(editor, "domaineditor.ok");
    });
    RunNotebookOn(false);
    QCOMPARE(root, QString("HTMLRoot"));  // what the server uses when none is stored
    QCOMPARE(cgi, QString("cgi-bin"));
    auto after = Items(ws.ConfigFile());
    QVERIFY(!after.count({"site", "HTMLRoot"}));
    QVERIFY(!after.count({"site", "CGIDir"}));
    // Six characters of "*.site", its NUL and the NUL of the list make 8.
    QCOMPARE((after[{"site", "names"}]), std::string("*.site\0\0", 8));
}

// The server tries the list from its end, and the * of "all" takes any host. A new domain placed
// before "all" would get no request, so with nothing selected it has to land last.
void AdminPagesTest::newDomainGoesWhereItIsTriedFirst() {
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "all", "other"});
    ws.Set("all", "names", {"--string-list", "*"});
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        // With an entry selected the new name would go just after it; clearing the selection leads
        // to the other placement.
        Find<QListWidget>(main, "domains.list")->clearSelection();
        Click(main, "domains.add");
        // By now the click on Add has run both further dialogs, the one for the name and the
        // domain editor.
        QCOMPARE(Items(Find<QListWidget>(main, "domains.list")), QStringList({"all", "other", "blog"}));
        main.close();
    });
    script.On("oneline", Type("blog"));
    script.On("domaineditor", [](QDialog& editor) { Click(editor, "domaineditor.ok"); });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    // 4 + 6 + 5 bytes for the names with their NULs and 1 for the end of the list make 16.
    QCOMPARE((Items(ws.ConfigFile())[{"$SYS", "Domains"}]), std::string("all\0other\0blog\0\0", 16));
}

// "all" stands after "blog" and so is tried before it, and its * takes the requests for
// blog.example.org as well. Swapping the two must make the warning go away without reopening the
// window.
void AdminPagesTest::unreachableDomainIsWarned() {
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "blog", "all"});
    ws.Set("blog", "names", {"--string-list", "blog.example.org"});
    ws.Set("all", "names", {"--string-list", "*"});
    QString warning, afterPromote;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        // isVisibleTo looks at the parents up to the main window, and a page behind another tab is
        // hidden, so the Domains page has to be in front before the warning is read.
        Find<QTabWidget>(main, "notebook.tabs")->setCurrentIndex(1);
        auto* reach = Find<QLabel>(main, "domains.reach");
        warning = reach->isVisibleTo(&main) ? reach->text() : QString();
        Select(main, "domains.list", "all");
        Click(main, "domains.promote");  // "blog" now tried first
        afterPromote = reach->isVisibleTo(&main) ? reach->text() : QString();
        main.close();
    });
    RunNotebookOn(false);
    // The first name is the domain that gets no requests, the second the one that takes them.
    QCOMPARE(warning, PageText("Domains.Unreachable", "blog", "all"));
    QCOMPARE(afterPromote, QString());
}

// Each stage adds its findings to seen, and the whole list is compared at the end, so a failure
// shows the stages beside each other. In the texts 1 stands for true.
void AdminPagesTest::domainEditorChecksWhatIsTyped() {
    Workspace ws(true);
    // The CGI directory is looked up below the root: "cgi" is found as www/cgi. When the root is
    // changed to a missing folder, "cgi" must be flagged too, although its own field was not
    // touched.
    QDir(ws.Dir()).mkpath("www/cgi");
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    ws.Set("site", "HTMLRoot", {"--string", "www"});
    ws.Set("site", "CGIDir", {"--string", "cgi"});
    ws.Set("site", "namesset", {"--boolean", "1"});
    ws.Set("site", "names", {"--string-list", "site.test"});
    QStringList seen;
    DialogScript script;
    script.On("notebook", [](QDialog& main) {
        Select(main, "domains.list", "site");
        Click(main, "domains.edit");
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        auto flagged = [&](const char* name) { return Find<QLabel>(editor, name)->isVisibleTo(&editor); };
        seen << QString("root ok %1 cgi ok %2").arg(!flagged("domaineditor.rootcheck")).arg(!flagged("domaineditor.cgicheck"));
        SetText(editor, "domaineditor.root", ws.Dir() + "/missing");
        seen << QString("root missing %1 cgi missing %2").arg(flagged("domaineditor.rootcheck")).arg(flagged("domaineditor.cgicheck"));
        SetText(editor, "domaineditor.root", "www");
        // Two clicks for the two one-line steps: the first types a name with a space, the second
        // one with a slash. Both must be refused, so the list still holds only site.test.
        Click(editor, "domaineditor.add");
        Click(editor, "domaineditor.add");
        seen << Items(Find<QListWidget>(editor, "domaineditor.hosts")).join(",");
        seen << QString("bad host %1").arg(flagged("domaineditor.hostcheck"));
        Select(editor, "domaineditor.hosts", "site.test");
        // Takes away the only host, because an empty list has to be flagged as well.
        Click(editor, "domaineditor.delete");
        seen << QString("no hosts %1").arg(flagged("domaineditor.hostcheck"));
        // Leaves without storing, as only the checks shown while typing matter here.
        editor.reject();
    });
    script.On("oneline", Type("bad host"));
    script.On("oneline", Type("bad/host"));
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(seen, QStringList({"root ok 1 cgi ok 1", "root missing 1 cgi missing 1", "site.test", "bad host 1",
                                "no hosts 1"}));
}

void AdminPagesTest::numberFieldsRefusePortZeroAndFlagEmpty() {
    Workspace ws(true);
    ws.Set("$SYS", "ServerPort", {"--cardinal", "8080"});
    ws.Set("$SYS", "Timeout", {"--cardinal", "60"});
    QString portAfterZero, emptyHint, asked, statusAfterBack;
    bool invalidWhileEmpty = false;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* port = Find<QLineEdit>(main, "basic.port");
        port->selectAll();
        // Replaces the selected 8080 by 0 in a single edit. The refusal must bring back the last
        // accepted text and not leave the entry empty.
        QTest::keyClicks(port, "0");
        portAfterZero = port->text();
        SetText(main, "basic.timeout", "");
        auto* hint = Find<QLabel>(main, "basic.hint");
        emptyHint = hint->isVisibleTo(&main) ? hint->text() : QString();
        invalidWhileEmpty = !Find<NotebookPage>(main, "basic")->Problems().isEmpty();
        // This close meets the emptied timeout and asks; the first problems step answers Back, so
        // the window is still open and its status can be read. The second close asks again, and
        // the second step answers Save.
        main.close();
        statusAfterBack = Find<QLabel>(main, "notebook.status")->text();
        main.close();
    });
    // At close the notebook names what cannot be saved: back to it first,
    // then closed again and the rest saved.
    script.On("notebook.problems", [&](QDialog& box) {
        asked = static_cast<QMessageBox&>(box).text();
        Find<QPushButton>(box, "notebook.problems.back")->click();
    });
    script.On("notebook.problems", [](QDialog& box) { Find<QPushButton>(box, "notebook.problems.save")->click(); });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QVERIFY2(asked.contains(emptyHint), qPrintable(asked));
    QCOMPARE(statusAfterBack, QString("Not saved yet: close the window again to save."));
    QCOMPARE(portAfterZero, QString("8080"));  // 0 refused: no server can listen there
    // The hint names the field by its label without the mnemonic mark, the way it reads on the
    // page.
    QCOMPARE(emptyHint, PageText("Page1.EmptyHint", PageText("Page1.Timeout").remove('&').toStdString()));
    QVERIFY(invalidWhileEmpty);
    // 3C is 60: saving the rest leaves the emptied field out, so the stored timeout stays as it
    // was.
    QCOMPARE((Items(ws.ConfigFile())[{"$SYS", "Timeout"}]), std::string("\x3c\0\0\0", 4));
}

// Languages are picked by name from a fixed list, and picking one relabels the page while it is
// open.
void AdminPagesTest::languagesByNameOnly() {
    Workspace ws(true);
    QStringList names;
    bool editable = true;
    QString label;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* language = Find<QComboBox>(main, "basic.language");
        editable = language->isEditable();
        for (int i = 0; i < language->count(); ++i) names << language->itemText(i);
        language->setCurrentIndex(language->findText("Deutsch"));
        // Read before control goes back to the event loop, so the page has to relabel itself
        // within the change of index; anything queued would come too late.
        label = Find<QLabel>(main, "basic.timeoutlabel")->text();
        // The language holds for the whole process, and later cases compare English texts, so it
        // is switched back here.
        language->setCurrentIndex(language->findText("English"));
        main.close();
    });
    RunNotebookOn(false);
    QVERIFY(!editable);
    QCOMPARE(names, QStringList({"Deutsch", "English"}));
    QCOMPARE(label, QString("&Zeitlimit (Sekunden)"));
    QCOMPARE(QString::fromStdString(CurrentLanguage().code).toUpper(), QString("EN"));
}

// Runs the notebook under a dark and a light palette and collects the names of whatever is hard to
// read, so that one failure lists them all.
void AdminPagesTest::darkThemeKeepsTextReadable() {
    Workspace ws(true);
    QPalette light = QApplication::palette();
    QPalette dark = light;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        // #eeeeee on #2b2b2b has a contrast of about 12.2, far above the limit of 4.5 used below.
        // Text found unreadable in the dark run is thus due to colours the pages bring in
        // themselves.
        dark.setColor(group, QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        dark.setColor(group, QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    }
    dark.setColor(QPalette::Disabled, QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    QStringList unreadable;
    auto check = [&](QDialog& main) {
        for (auto* page : main.findChildren<NotebookPage*>()) {
            // Labels and check boxes draw straight on the page, so their text is measured against
            // the page's window colour and not against a background of their own.
            QColor background = page->palette().color(QPalette::Window);
            for (auto* widget : page->findChildren<QWidget*>()) {
                // Text of a control that is switched off need not stand out (WCAG).
                if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QCheckBox*>(widget)) continue;
                if (!widget->isEnabled()) continue;
                QColor text = widget->palette().color(QPalette::WindowText);
                if (ContrastRatio(text, background) < 4.5) unreadable << widget->objectName();
            }
        }
        // The tabs say which colours they draw with.
        QString sheet = Find<QTabWidget>(main, "notebook.tabs")->styleSheet();
        // Both colours come from the tab rule that NotebookStyleSheet builds. The pattern expects
        // six lower-case hex digits, as QColor::name writes them; a sheet it no longer matches is
        // reported as "tabs" too.
        QRegularExpression tab("QTabBar::tab \\{ background: (#[0-9a-f]{6}); color: (#[0-9a-f]{6});");
        auto m = tab.match(sheet);
        if (!m.hasMatch() || ContrastRatio(QColor(m.captured(1)), QColor(m.captured(2))) < 4.5) unreadable << "tabs";
        main.close();
    };
    for (const QPalette& palette : {dark, light}) {
        // Set before the notebook is built, because its pages take their palette from the
        // application's in their constructor.
        QApplication::setPalette(palette);
        DialogScript script;
        script.On("notebook", check);
        RunNotebookOn(false);
    }
    QApplication::setPalette(light);
    QCOMPARE(unreadable.join(' '), QString());
}

void AdminPagesTest::windowIconTitleAndHelp() {
    Workspace ws(true);
    QImage icon, packaged;
    QString title, manual, helpButtonManual;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        icon = main.windowIcon().pixmap(48, 48).toImage();
        title = main.windowTitle();
        // The key goes to an entry and not to the window, since help has to open from wherever the
        // user is typing.
        QTest::keyClick(Find<QWidget>(main, "basic.port"), Qt::Key_F1);
        if (auto* help = main.findChild<QDialog*>("help")) {
            manual = Find<QTextBrowser>(*help, "help.text")->toPlainText();
            help->close();
        }
        // The Help button beside F1 opens the same manual.
        Find<QPushButton>(main, "notebook.help")->click();
        // The help window closed above may still exist as a hidden child, so this time it counts
        // only when it is visible.
        if (auto* help = main.findChild<QDialog*>("help"); help && help->isVisible()) {
            helpButtonManual = Find<QTextBrowser>(*help, "help.text")->toPlainText();
            help->close();
        }
        main.close();
    });
    RunNotebookOn(false);
    QFile svg(BX_SOURCE_DIR "/packaging/bramblex-setup.svg");
    QVERIFY(svg.exists());
    // Drawn at the same 48 by 48 as the window's icon, so that the two images can be compared
    // pixel by pixel. The check for null keeps two empty images from passing as equal.
    packaged = QIcon(svg.fileName()).pixmap(48, 48).toImage();
    QVERIFY(!packaged.isNull());
    QCOMPARE(icon, packaged);
    // The title has to name the configuration being edited with its full path, and not the file
    // that holds Setup's own settings.
    QVERIFY2(title.contains(QDir(ws.Dir()).absoluteFilePath(ws.ConfigFile())), qPrintable(title));
    QVERIFY2(!title.contains(ws.SettingsFile()), qPrintable(title));
    QVERIFY2(manual.contains("bramblex-setup - configure the Bramblex web server"), qPrintable(manual.left(200)));
    QCOMPARE(helpButtonManual, manual);
}

void AdminPagesTest::mnemonicsLabelsAndButtons() {
    Workspace ws(true);
    QString label, ok, cancel;
    // Both pointers are left over when AskOneLine has returned and its dialog is gone, so they may
    // be compared but not followed.
    QWidget* buddy = nullptr;
    QLineEdit* entry = nullptr;
    DialogScript script;
    script.On("oneline", [&](QDialog& dialog) {
        auto* prompt = Find<QLabel>(dialog, "oneline.label");
        label = prompt->text();
        buddy = prompt->buddy();
        entry = Find<QLineEdit>(dialog, "oneline.text");
        ok = Find<QPushButton>(dialog, "oneline.ok")->text();
        cancel = Find<QPushButton>(dialog, "oneline.cancel")->text();
        QTest::keyClicks(entry, "typed");
        Find<QPushButton>(dialog, "oneline.cancel")->click();
    });
    // The step types a text and then presses Cancel, so an empty result shows that the typed text
    // was dropped.
    QCOMPARE(AskOneLine(nullptr, "Name of it", "", 256), std::string());
    QCOMPARE(label, QString("&Name of it"));
    QVERIFY(buddy != nullptr && buddy == entry);
    QCOMPARE(ok, PageText("Buttons.OK"));
    QCOMPARE(cancel, PageText("Buttons.Cancel"));
    // The opening window: a label above the choice, a mnemonic on every button.
    OpeningWindow opening(StartupResult{});
    auto* choice = Find<QLabel>(opening, "opening.label");
    QVERIFY(choice != nullptr && !choice->text().isEmpty());
    // The label's mnemonic moves the focus to its buddy, here the local choice.
    QCOMPARE(choice->buddy(), static_cast<QWidget*>(Find<QWidget>(opening, "opening.local")));
    QSet<QChar> keys;
    for (const char* name : {"opening.local", "opening.remote", "opening.setup", "opening.go", "opening.exit"}) {
        QString text = Find<QAbstractButton>(opening, name)->text();
        // The letter after the first & is the button's key. It is compared in lower case because
        // Alt with a letter ignores case: "&Go" and "E&gg" would share one key, and neither would
        // then be pressed directly.
        int amp = text.indexOf('&');
        QVERIFY2(amp >= 0 && amp + 1 < text.size(), name);
        QChar key = text.at(amp + 1).toLower();
        QVERIFY2(!keys.contains(key), name);  // each its own
        keys.insert(key);
    }
}

// The Delete key must do the same as the Delete button in both lists, the hosts in the editor and
// the domains in the notebook, and the removals must reach the file.
void AdminPagesTest::deleteKeyRemovesFromLists() {
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "a", "b"});
    ws.Set("a", "namesset", {"--boolean", "1"});
    ws.Set("a", "names", {"--string-list", "x.test", "y.test"});
    QStringList hosts;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        Select(main, "domains.list", "a");
        Click(main, "domains.edit");
        // The editor has closed by now with OK, so the change to "a" is made before "b" is
        // removed.
        Select(main, "domains.list", "b");
        QTest::keyClick(Find<QListWidget>(main, "domains.list"), Qt::Key_Delete);
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        Select(editor, "domaineditor.hosts", "x.test");
        QTest::keyClick(Find<QListWidget>(editor, "domaineditor.hosts"), Qt::Key_Delete);
        hosts = Items(Find<QListWidget>(editor, "domaineditor.hosts"));
        Click(editor, "domaineditor.ok");
    });
    RunNotebookOn(false);
    QCOMPARE(hosts, QStringList{"y.test"});
    auto after = Items(ws.ConfigFile());
    // Only "a" is left: its letter, its NUL and the NUL of the list.
    QCOMPARE((after[{"$SYS", "Domains"}]), std::string("a\0\0", 3));
    QCOMPARE((after[{"a", "names"}]), std::string("y.test\0\0", 8));
}

// A screen reader says the accessible name of a field. Entries and lists get theirs from their
// labels, as NameBuddies does it, while a button falls back on its own text.
void AdminPagesTest::everyFieldHasAnAccessibleName() {
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "a"});
    QStringList nameless;
    auto check = [&](QWidget& root) {
        for (auto* widget : root.findChildren<QWidget*>()) {
            bool field = qobject_cast<QLineEdit*>(widget) || qobject_cast<QListWidget*>(widget) ||
                         qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractButton*>(widget);
            // A widget without an object name could not be reported, so it is passed over, as are
            // those hidden in the window being checked.
            if (!field || widget->objectName().isEmpty() || !widget->isVisibleTo(&root)) continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
            if (a == nullptr || a->text(QAccessible::Name).trimmed().isEmpty()) nameless << widget->objectName();
        }
    };
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* tabs = Find<QTabWidget>(main, "notebook.tabs");
        // Each tab is brought to the front in turn, since a page behind another is not visible to
        // the window and its fields would be passed over.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            check(main);
        }
        Select(main, "domains.list", "a");
        Click(main, "domains.edit");
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        check(editor);
        editor.reject();
    });
    RunNotebookOn(false);
    // Controls outside the pages are met again with each tab, so a nameless one would be listed
    // several times.
    nameless.removeDuplicates();
    QCOMPARE(nameless, QStringList());
}

int main(int argc, char** argv) {
    // Widgets need the QApplication before the first case runs. The arguments let single cases be
    // picked by name, and the result of qExec, 0 when all passed, becomes the exit code.
    QApplication app(argc, argv);
    AdminPagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "admin_pages_test.moc"
