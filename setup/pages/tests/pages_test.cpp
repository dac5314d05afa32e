// The notebook and its pages, driven by object name on the offscreen
// platform; every test checks the file with bramblexctl afterwards.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>

#include "setup/pages/one_line_dialog.h"
#include "setup/pages/page.h"
#include "setup/pages/tests/setup_testkit.h"
#include "setup/ui/language.h"
#include "setup/shell/notebook.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/tests/fake_remote_service.h"

using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

// Keeps the order of the rows, so comparing the result checks positions as well as names.
QStringList Items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// A failed QVERIFY2 returns only from the function it stands in. The step that called this helper
// goes on with the old selection, so the first message in the log is the one to read.
void Select(QWidget& root, const char* listName, const QString& text) {
    auto* list = Find<QListWidget>(root, listName);
    auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    list->setCurrentItem(found.first());
}

// click() on a disabled button does nothing and reports nothing. The isEnabled() check turns that
// silence into a failure that names the button.
void Click(QWidget& root, const char* name) {
    auto* button = Find<QPushButton>(root, name);
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

// Answers a one-line dialog by typing the text and pressing Enter.
DialogScript::Step Type(const QString& text) {
    // The text is captured by value because the step runs later, when the dialog opens and the
    // argument of Type may be gone. Selecting everything first makes the typed text replace
    // whatever the dialog proposes.
    return [text](QDialog& dialog) {
        auto* entry = Find<QLineEdit>(dialog, "oneline.text");
        entry->selectAll();
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Return);
    };
}

// Sends key events instead of calling setText(), so the entry treats the text as user input and
// can refuse single characters. The old text is selected first and is replaced by the first key.
void SetText(QWidget& root, const char* name, const QString& text) {
    auto* entry = Find<QLineEdit>(root, name);
    QVERIFY2(entry, name);
    entry->selectAll();
    QTest::keyClicks(entry, text);
}

// Every item of the pages, so that a save that writes defaults shows up.
void FullConfig(Workspace& ws) {
    ws.Set("$SYS", "ServerPort", {"--cardinal", "8080"});
    ws.Set("$SYS", "Timeout", {"--cardinal", "120"});
    ws.Set("$SYS", "MaxClients", {"--cardinal", "100"});
    ws.Set("$SYS", "ResolveIP", {"--boolean", "0"});
    ws.Set("$SYS", "EnableCommonLog", {"--boolean", "1"});
    ws.Set("$SYS", "CommonLogName", {"--string", "common.log"});
    // 31 has the five lowest bits set. The logging test finds its boxes checked because of it, and
    // unchecking the disk takes away 1, which leaves 30.
    ws.Set("$SYS", "TransLevel", {"--cardinal", "31"});
    ws.Set("$SYS", "TransLogName", {"--string", "trans.log"});
    ws.Set("$SYS", "SyslogHost", {"--string", "127.0.0.2"});
}

}  // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name, so a new test has to be declared here. The tests share a pattern: fill a
// Workspace, queue steps in a DialogScript by dialog name, then call RunNotebookOn. The steps must
// be queued before that call, since it returns only after the notebook is closed. A failed check
// inside a step leaves that step at once, so a main.close() further down is not reached.
class PagesTest : public QObject {
    Q_OBJECT
private slots:
    void basicChangesOnlyWhatWasEdited_data();
    void basicChangesOnlyWhatWasEdited();
    void basicDefaultsAreWritten();
    void loggingChangesOneItem_data();
    void loggingChangesOneItem();
    void domainsAddRenamePromoteDelete();
    void domainsEmptyListAndUntouchedList();
    void domainEditorProposalAndCancel();
    void oneLineDialogEnterAndEsc();
    void languageSwitchRelabelsEveryPage();
    void fontChangeReachesEveryPageAndIsStored();
    void startingPageAndObsoleteMime();
    void keyboardOnlyEditing();
    void germanShowsOnlyGermanTexts();
    void remoteEditingThroughTheService();
    void remoteFileThatCannotBeOpened();
};

void PagesTest::basicChangesOnlyWhatWasEdited_data() {
    // QFETCH finds the column by this name and type, so both must match the test. Each row runs
    // the whole test once, with a fresh Workspace in that file format.
    QTest::addColumn<bool>("tni");
    QTest::newRow("INI") << false;
    QTest::newRow("TNI") << true;
}

void PagesTest::basicChangesOnlyWhatWasEdited() {
    QFETCH(bool, tni);
    Workspace ws(tni);
    FullConfig(ws);
    // 50000 does not fit a signed 16-bit number and 70000 does not fit an unsigned one. A page
    // that narrowed either would show another number or save a changed one.
    ws.Set("$SYS", "ServerPort", {"--cardinal", "50000"});
    ws.Set("$SYS", "Timeout", {"--cardinal", "70000"});
    ws.Set("$SYS", "MaxClients", {"--cardinal", "100"});
    ws.Set("$SYS", "ResolveIP", {"--boolean", "0"});
    // Taken after the last Set, so that the preparation itself does not count as a difference.
    Dump before = ws.Config();
    QString refusedText;
    bool hintShown = false;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        QCOMPARE(Find<QLineEdit>(main, "basic.port")->text(), QString("50000"));
        QCOMPARE(Find<QLineEdit>(main, "basic.timeout")->text(), QString("70000"));
        auto* maxClients = Find<QLineEdit>(main, "basic.maxclients");
        maxClients->selectAll();
        QTest::keyClicks(maxClients, "40000");  // the last digit is refused
        // 4000 is still accepted and 40000 is not, so the entry stays at the first four digits.
        // Text and hint are read here, before the entry is changed again.
        refusedText = maxClients->text();
        hintShown = Find<QLabel>(main, "basic.hint")->isVisibleTo(&main);
        // Without selecting the text, "30" would be typed behind the 4000 that is left.
        maxClients->selectAll();
        QTest::keyClicks(maxClients, "30");
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(refusedText, QString("4000"));
    QVERIFY(hintShown);
    // Joining both lists makes QCOMPARE print all the differences, where two lists would show only
    // the first mismatch. Port and Timeout must not appear, although the page displayed them.
    QCOMPARE(Differences(before, ws.Config()).join(" | "), QStringList{"$SYS/MaxClients=cardinal 30"}.join(" | "));
}

void PagesTest::basicDefaultsAreWritten() {
    // Nothing stored: the page shows what the server uses (80, 120, 100)
    // and a save writes none of it; a value typed over one is written.
    Workspace ws(true);
    FullConfig(ws);
    // Only the four items of this page are removed from a full configuration. A default written by
    // the save would then appear as a new key next to Timeout.
    for (const char* key : {"ServerPort", "Timeout", "MaxClients", "ResolveIP"})
        Ctl(ws.Dir(), {"config", ws.ConfigFile(), "delete", "$SYS", key});
    Dump before = ws.Config();
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        QCOMPARE(Find<QLineEdit>(main, "basic.port")->text(), QString("80"));
        QCOMPARE(Find<QLineEdit>(main, "basic.timeout")->text(), QString("120"));
        QCOMPARE(Find<QLineEdit>(main, "basic.maxclients")->text(), QString("100"));
        QVERIFY(!Find<QCheckBox>(main, "basic.resolveip")->isChecked());
        SetText(main, "basic.timeout", "60");
        main.close();
    });
    RunNotebookOn(false);
    // 80 and 100 were shown as well but are missing here: displaying a default does not count as
    // an edit. Only the 60 typed over 120 is stored.
    QCOMPARE(Differences(before, ws.Config()).join(" | "), QStringList({"$SYS/Timeout=cardinal 60"}).join(" | "));
}

void PagesTest::loggingChangesOneItem_data() {
    QTest::addColumn<bool>("tni");
    QTest::newRow("INI") << false;
    QTest::newRow("TNI") << true;
}

void PagesTest::loggingChangesOneItem() {
    QFETCH(bool, tni);
    Workspace ws(tni);
    FullConfig(ws);
    Dump before = ws.Config();
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* tabs = Find<QTabWidget>(main, "notebook.tabs");
        // The tabs count from 0: basic, domains, logging, about.
        tabs->setCurrentIndex(2);
        for (const char* box :
             {"logging.disk", "logging.screen", "logging.pipe", "logging.syslog", "logging.extra", "logging.commonlog"})
            QVERIFY2(Find<QCheckBox>(main, box)->isChecked(), box);
        QCOMPARE(Find<QLineEdit>(main, "logging.translogname")->text(), QString("trans.log"));
        // Unchecking the disk disables its file name; the name is still saved.
        Find<QCheckBox>(main, "logging.disk")->click();
        QVERIFY(!Find<QLineEdit>(main, "logging.translogname")->isEnabled());
        main.close();
    });
    RunNotebookOn(false);
    // Clearing the disk box turns 31 into 30. TransLogName is not in the list, so a disabled entry
    // neither loses its stored value nor changes it.
    QCOMPARE(Differences(before, ws.Config()).join(" | "), QStringList{"$SYS/TransLevel=cardinal 30"}.join(" | "));
}

void PagesTest::domainsAddRenamePromoteDelete() {
    Workspace ws(false);
    // The list goes through these states: alpha beta gamma; alpha delta beta gamma after the add;
    // alpha delta bravo gamma after the rename; alpha delta gamma bravo after the promotion; delta
    // gamma bravo after the deletion.
    ws.Set("$SYS", "Domains", {"--string-list", "alpha", "beta", "gamma"});
    ws.Set("beta", "HTMLRoot", {"--string", "/srv/beta"});
    ws.Set("beta", "namesset", {"--boolean", "1"});
    ws.Set("beta", "names", {"--string-list", "beta.test"});
    DialogScript steps;
    steps.On("notebook", [&](QDialog& main) {
        // The notice is checked with isVisibleTo() below, which is false for anything on a page
        // behind another tab, so the domains tab has to be in front.
        Find<QTabWidget>(main, "notebook.tabs")->setCurrentIndex(1);
        auto* list = Find<QListWidget>(main, "domains.list");
        QCOMPARE(Items(list), QStringList({"alpha", "beta", "gamma"}));
        // Nothing is selected yet, so there is no domain to edit.
        QVERIFY(!Find<QPushButton>(main, "domains.edit")->isEnabled());
        // Add after alpha: the editor opens for the new domain.
        Select(main, "domains.list", "alpha");
        // alpha is already the first entry and cannot move further up.
        QVERIFY(!Find<QPushButton>(main, "domains.promote")->isEnabled());
        Click(main, "domains.add");
        QCOMPARE(Items(list), QStringList({"alpha", "delta", "beta", "gamma"}));
        // Rename beta: its keys move with it.
        Select(main, "domains.list", "beta");
        Click(main, "domains.rename");
        // Promote gamma, delete alpha.
        Select(main, "domains.list", "gamma");
        Click(main, "domains.promote");
        Select(main, "domains.list", "alpha");
        Click(main, "domains.delete");
        // Deleting leaves no selection, so a second click cannot remove the next domain by
        // accident.
        QVERIFY(!Find<QPushButton>(main, "domains.delete")->isEnabled());
        // "$SYS" is refused as a name.
        Click(main, "domains.add");
        QVERIFY(Find<QLabel>(main, "domains.notice")->isVisibleTo(&main));
        // So is a name with a control character (a NUL would cut the list).
        Click(main, "domains.add");
        // Both refused names left the list as it was after the deletion.
        QCOMPARE(Items(list), QStringList({"delta", "gamma", "bravo"}));
        main.close();
    });
    // The four "oneline" steps are used in the order they are queued: the name for the add, the
    // new name for beta, then the two names to be refused. Moving one of them gives its text to
    // another click.
    steps.On("oneline", Type("delta"));
    steps.On("domaineditor", [](QDialog& editor) {
        QCOMPARE(editor.windowTitle(), QString("Domain = delta"));
        // A new domain opens with proposals: the text HTMLRoot as its root and "*." plus its name
        // as its only host.
        QCOMPARE(Find<QLineEdit>(editor, "domaineditor.root")->text(), QString("HTMLRoot"));
        QCOMPARE(Items(Find<QListWidget>(editor, "domaineditor.hosts")), QStringList{"*.delta"});
        SetText(editor, "domaineditor.root", "/srv/delta");
        Click(editor, "domaineditor.ok");
    });
    steps.On("oneline", Type("bravo"));
    steps.On("oneline", Type("$SYS"));
    steps.On("oneline", [](QDialog& dialog) {
        // The NUL is added as a QChar because a QString made from a C string ends at the first
        // NUL, which would leave just "bad".
        Find<QLineEdit>(dialog, "oneline.text")->setText(QString("bad") + QChar(0) + "name");
        QTest::keyClick(Find<QLineEdit>(dialog, "oneline.text"), Qt::Key_Return);
    });
    RunNotebookOn(false);
    QCOMPARE(steps.Unexpected(), 0);
    Dump after = ws.Config();
    QCOMPARE(after["$SYS"]["Domains"], std::string("list \"delta\" \"gamma\" \"bravo\""));
    // beta's values have to turn up unchanged under the new name.
    QCOMPARE(after["bravo"]["HTMLRoot"], std::string("\"/srv/beta\""));
    QCOMPARE(after["bravo"]["names"], std::string("list \"beta.test\""));
    // The old section may be gone or may remain without keys; both count as moved. count() comes
    // first because operator[] would create the entry it looks for.
    QVERIFY(!after.count("beta") || after["beta"].empty());
    QCOMPARE(after["delta"]["HTMLRoot"], std::string("\"/srv/delta\""));
    QVERIFY(!after["delta"].count("CGIDir"));  // left as the server has it: nothing written
    // The host was only proposed and never edited, yet OK stores it together with namesset. The
    // directory checked above stays unwritten when it is left alone.
    QCOMPARE(after["delta"]["names"], std::string("list \"*.delta\""));
    QCOMPARE(after["delta"]["namesset"], std::string("boolean 1"));
}

void PagesTest::domainsEmptyListAndUntouchedList() {
    Workspace ws(true);
    FullConfig(ws);
    ws.Set("$SYS", "Domains", {"--string-list", "only"});
    Dump before = ws.Config();
    {
        // The inner scope ends this script before the next one is created, so the two never wait
        // for the same "notebook" dialog at once.
        DialogScript untouched;
        untouched.On("notebook", [](QDialog& main) { main.close(); });
        RunNotebookOn(false);
    }
    // Opening and closing without an edit must not rewrite anything, the domain list included.
    QCOMPARE(Differences(before, ws.Config()).join(" | "), QStringList().join(" | "));
    DialogScript script;
    script.On("notebook", [](QDialog& main) {
        Select(main, "domains.list", "only");
        Click(main, "domains.delete");
        main.close();
    });
    RunNotebookOn(false);
    // Stored with length 0: the dump shows an empty value.
    QCOMPARE(Differences(before, ws.Config()).join(" | "), QStringList{"$SYS/Domains=\"\""}.join(" | "));
}

void PagesTest::domainEditorProposalAndCancel() {
    Workspace ws(false);
    FullConfig(ws);
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    ws.Set("site", "names", {"--string-list", "old.test"});  // no "namesset": only the proposal shows
    ws.Set("site", "HTMLRoot", {"--string", "www"});
    Dump before = ws.Config();
    DialogScript script;
    // The editor is opened twice, and the two "domaineditor" steps below answer in that order: the
    // first cancels, the second accepts.
    script.On("notebook", [](QDialog& main) {
        Select(main, "domains.list", "site");
        Click(main, "domains.edit");  // Cancel after adding a host writes nothing
        Select(main, "domains.list", "site");
        Click(main, "domains.edit");  // OK without changes: names and namesset only
        main.close();
    });
    script.On("domaineditor", [](QDialog& editor) {
        QCOMPARE(Items(Find<QListWidget>(editor, "domaineditor.hosts")), QStringList{"*.site"});
        Click(editor, "domaineditor.add");
        // The added host is placed above the proposal. This is the list in the open editor only;
        // Escape then drops it.
        QCOMPARE(Items(Find<QListWidget>(editor, "domaineditor.hosts")), QStringList({"extra.test", "*.site"}));
        QTest::keyClick(&editor, Qt::Key_Escape);
    });
    script.On("oneline", Type("extra.test"));
    script.On("domaineditor", [](QDialog& editor) {
        QCOMPARE(Find<QLineEdit>(editor, "domaineditor.root")->text(), QString("www"));
        QTest::keyClick(Find<QLineEdit>(editor, "domaineditor.root"), Qt::Key_Return);  // the default button: OK
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    // Without namesset the stored old.test is ignored, so OK writes the proposal "*.site" over it
    // and sets the flag. extra.test is missing because its editor was cancelled, and HTMLRoot
    // because www was not changed.
    QCOMPARE(
        Differences(before, ws.Config()).join(" | "),
        QStringList({"site/names=list \"*.site\"", "site/namesset=boolean 1"}).join(" | "));
}

void PagesTest::oneLineDialogEnterAndEsc() {
    Workspace ws(true);
    DialogScript script;
    // The three steps answer the three AskOneLine calls below in turn: Enter, Escape, and closing
    // the window.
    script.On("oneline", [](QDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QString("Prompt"));
        QCOMPARE(Find<QLineEdit>(dialog, "oneline.text")->text(), QString("start"));
        // Nothing is selected first, so the keys go behind the given text: "start" and "ed" make
        // "started".
        QTest::keyClicks(Find<QLineEdit>(dialog, "oneline.text"), "ed");
        QTest::keyClick(Find<QLineEdit>(dialog, "oneline.text"), Qt::Key_Return);
    });
    script.On("oneline", [](QDialog& dialog) {
        QTest::keyClicks(Find<QLineEdit>(dialog, "oneline.text"), "typed");
        QTest::keyClick(Find<QLineEdit>(dialog, "oneline.text"), Qt::Key_Escape);
    });
    script.On("oneline", [](QDialog& dialog) { dialog.close(); });
    QCOMPARE(AskOneLine(nullptr, "Prompt", "start", 256), std::string("started"));
    // Leaving with Escape gives an empty string even though text was typed, and closing the window
    // does the same with "kept". A caller therefore cannot tell a cancelled dialog from an empty
    // answer.
    QCOMPARE(AskOneLine(nullptr, "Prompt", "", 256), std::string());
    QCOMPARE(AskOneLine(nullptr, "Prompt", "kept", 256), std::string());
}

void PagesTest::languageSwitchRelabelsEveryPage() {
    Workspace ws(true);
    // Labels of every page and the tabs, looked up afresh in the language shown.
    auto labels = [](QDialog& main) {
        auto* tabs = Find<QTabWidget>(main, "notebook.tabs");
        return QStringList{tabs->tabText(0),
                           tabs->tabText(1),
                           tabs->tabText(2),
                           tabs->tabText(3),
                           Find<QLabel>(main, "basic.portlabel")->text(),
                           Find<QPushButton>(main, "domains.add")->text(),
                           Find<QCheckBox>(main, "logging.disk")->text(),
                           Find<QLabel>(main, "about.2")->text()};
    };
    // PageText answers in the language loaded at the moment of the call. This has to be a function
    // called right after each switch; a list built once would stay English.
    auto expected = [] {
        return QStringList{PageText("Page1.tab"),    PageText("Domains.tab"),   PageText("Logging.tab"),
                           PageText("About.tab"),    PageText("Page1.Port"),    PageText("Buttons.Add"),
                           PageText("Logging.Disk"), PageText("About.2", "2.0")};
    };
    QStringList english, german, back;
    QString germanTitle, germanTitleExpected;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        english = labels(main);
        // Without this check, two lists full of empty texts could be equal and the comparison
        // below would pass with no language at all.
        QVERIFY(!english.contains(QString()));  // a language is loaded
        QCOMPARE(english, expected());
        auto* language = Find<QComboBox>(main, "basic.language");
        // findText gives -1 for a missing entry, and setCurrentIndex(-1) would just clear the box,
        // so the language has to be found first.
        QVERIFY(language->findText("Deutsch") >= 0);
        language->setCurrentIndex(language->findText("Deutsch"));
        QCoreApplication::processEvents();  // the notebook hears of it through its queue
        german = labels(main);
        QCOMPARE(german, expected());
        germanTitle = main.windowTitle();
        // Built while German is still loaded, because PageText would return the English word after
        // the switch back. The title is that word, six spaces and the absolute path of the
        // configuration file.
        germanTitleExpected = PageText("Main.local") + "      " + QDir(ws.Dir()).absoluteFilePath(ws.ConfigFile());
        language->setCurrentIndex(language->findText("English"));
        QCoreApplication::processEvents();
        back = labels(main);
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    // Each list matched its own expectation, which would also hold if the switch had changed
    // nothing. This shows that the texts really differ.
    QVERIFY(english != german);
    QCOMPARE(back, english);
    QCOMPARE(germanTitle, germanTitleExpected);
    QVERIFY(germanTitle.contains(QString::fromUtf8("lokal")));
    // The last choice is the one stored, not the German in between.
    QCOMPARE(QString::fromStdString(ws.Settings()["Setup"]["Language"]), QString("\"EN\""));
}

void PagesTest::fontChangeReachesEveryPageAndIsStored() {
    Workspace ws(false);
    QFont chosen("DejaVu Serif", 13);
    QStringList families;
    QList<int> sizes;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        QWidget* logging = Find<QWidget>(main, "logging");
        // The call starts at a single page, to show that the change spreads to the other three. It
        // runs the slot directly and returns after the font dialog has been answered, so the fonts
        // can be read right below.
        QVERIFY(QMetaObject::invokeMethod(logging, "ChangeFont"));
        for (const char* page : {"basic", "domains", "logging", "about"}) {
            families << Find<QWidget>(main, page)->font().family();
            sizes << Find<QWidget>(main, page)->font().pointSize();
        }
        main.close();
    });
    script.On("notebook.fontdialog", [&](QDialog& dialog) {
        // The cast is unchecked: the step name has to belong to a QFontDialog.
        static_cast<QFontDialog&>(dialog).setCurrentFont(chosen);
        dialog.accept();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    // The platform may use another family if DejaVu Serif is not installed. QFontInfo names the
    // family really in use, so the test does not depend on the installed fonts.
    QString family = QFontInfo(chosen).family();
    QCOMPARE(families, QStringList({family, family, family, family}));
    QCOMPARE(sizes, QList<int>({13, 13, 13, 13}));
    // The setting is one string with the point size, a dot and the family, such as "13.DejaVu
    // Serif".
    QCOMPARE(QString::fromStdString(ws.Settings()["Font"]["MainNotebook"]), "\"13." + family + "\"");
}

void PagesTest::startingPageAndObsoleteMime() {
    Workspace ws(true);
    // There are four tabs, 0 to 3, so a stored 7 points past the end; the notebook is expected to
    // open on tab 0.
    ws.SetSetting("StartingPage", "MainNotebook", {"--byte", "7"});
    ws.Set("$SYS", "MIME", {"--string", "old"});
    // -1 is no valid tab, so the comparison with 0 fails if the step never ran.
    int shown = -1;
    DialogScript first;
    first.On("notebook", [&](QDialog& main) {
        auto* tabs = Find<QTabWidget>(main, "notebook.tabs");
        shown = tabs->currentIndex();
        tabs->setCurrentIndex(3);
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(shown, 0);
    // The obsolete item disappears just by opening and closing the notebook; no step touches it.
    QVERIFY(!ws.Config()["$SYS"].count("MIME"));
    QCOMPARE(ws.Settings()["StartingPage"]["MainNotebook"], std::string("byte 3"));
    // The second run shows that the stored 3 is read back as well as written. The value left over
    // from the first run is 0, so it cannot pass by chance.
    DialogScript second;
    second.On("notebook", [&](QDialog& main) {
        shown = Find<QTabWidget>(main, "notebook.tabs")->currentIndex();
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(shown, 3);
}

void PagesTest::keyboardOnlyEditing() {
    // Mnemonics from the language file, Tab, Enter and Esc, without a mouse.
    Workspace ws(true);
    FullConfig(ws);
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    QString focusAfterMnemonic, focusAfterTab;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        // Mnemonics and focusWidget() work only in the active window, so the test activates it
        // itself. The editor step does the same for its own window.
        QApplication::setActiveWindow(&main);
        QTest::keyClick(&main, Qt::Key_D, Qt::AltModifier);  // the "&Domains" tab
        QCOMPARE(Find<QTabWidget>(main, "notebook.tabs")->currentIndex(), 1);
        QTest::keyClick(&main, Qt::Key_M, Qt::AltModifier);  // "Virtual do&mains:" -> the list
        auto* list = Find<QListWidget>(main, "domains.list");
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        // With a single domain in the list, Down can only lead to "site".
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);   // Enter on a domain edits it
        QTest::keyClick(&main, Qt::Key_Escape);  // closing saves; there is no cancel
    });
    script.On("domaineditor", [&](QDialog& editor) {
        QApplication::setActiveWindow(&editor);
        QTest::keyClick(&editor, Qt::Key_C, Qt::AltModifier);  // "&CGI directory:" selects its text
        // focusWidget() is null when nothing has the focus, so an empty name stands for that and
        // fails the comparison after the run.
        focusAfterMnemonic = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        // The mnemonic has selected the old directory, so these keys replace it. Otherwise the
        // stored value would be more than "scripts".
        QTest::keyClicks(QApplication::focusWidget(), "scripts");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focusAfterTab = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // Enter on a host name: OK
    });
    Dump before = ws.Config();
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(focusAfterMnemonic, QString("domaineditor.cgidir"));
    QCOMPARE(focusAfterTab, QString("domaineditor.hosts"));
    QCOMPARE(ws.Config()["site"]["CGIDir"], std::string("\"scripts\""));
}

// Every text a user reads in the window: labels, buttons, group titles, tabs.
QStringList VisibleTexts(QWidget& window) {
    QStringList texts{window.windowTitle()};
    // Labels without an object name are passed over. isVisibleTo() also leaves out labels and
    // buttons on pages behind another tab, so those count only for the tab in front, while group
    // and tab titles are taken from all pages.
    for (auto* w : window.findChildren<QLabel*>())
        if (!w->objectName().isEmpty() && w->isVisibleTo(&window)) texts << w->text();
    for (auto* w : window.findChildren<QAbstractButton*>())
        if (w->isVisibleTo(&window)) texts << w->text();
    for (auto* w : window.findChildren<QGroupBox*>()) texts << w->title();
    for (auto* tabs : window.findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

void PagesTest::germanShowsOnlyGermanTexts() {
    // Each text shown in German is the German file's text, never the English one.
    Workspace ws(true);
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    QStringList notebookTexts, editorTexts;
    // English texts that differ from their German ones ("Port" is both).
    QSet<QString> english;
    // Both languages are loaded through handles of their own, so they can be compared whatever
    // language the window shows.
    LanguageHandle en = LoadLanguage("Setup", "EN"), de = LoadLanguage("Setup", "DE");
    QFile file(BX_SOURCE_DIR "/lang/Setup.EN.lng");
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The key is the first word of a line; blank lines and lines starting with # carry none.
        // split() returns at least one item even for an empty line, so first() is valid.
        std::string key = line.trimmed().split(' ').first().toStdString();
        if (key.empty() || key[0] == '#') continue;
        std::string text = LookupText(en, key, "2.0");
        // Texts that are the same in both languages stay out of the set, or a correct German
        // "Port" would be reported as English. The "2.0" fills in the version, so the text is
        // compared in the form the window shows.
        if (text != LookupText(de, key, "2.0")) english << QString::fromStdString(text);
    }
    // The set holds copies of the texts, so the handles are no longer needed.
    DropLanguage(en);
    DropLanguage(de);
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* language = Find<QComboBox>(main, "basic.language");
        language->setCurrentIndex(language->findText("Deutsch"));
        QCoreApplication::processEvents();
        // Collected after the queued switch has been processed and before the editor opens over
        // the notebook.
        notebookTexts = VisibleTexts(main);
        Select(main, "domains.list", "site");
        Click(main, "domains.edit");
        main.close();
    });
    script.On("domaineditor", [&](QDialog& editor) {
        editorTexts = VisibleTexts(editor);
        editor.reject();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    for (const QString& text : notebookTexts + editorTexts) {
        // An empty text is checked separately because it is not in the English set and would pass
        // the next check.
        QVERIFY2(!text.isEmpty(), "a control without its German text");
        QVERIFY2(!english.contains(text), qPrintable("English text in German: " + text));
    }
    QVERIFY(notebookTexts.contains(PageText("Page1.tab")));  // still German at the end
    QVERIFY(editorTexts.contains(PageText("DomainEd.Title", "site")));
}

namespace {
// Connects Setup's client to a fake service serving the workspace.
bool ConnectTo(const bx::setup::test::FakeRemoteService& service) {
    RemoteSettings& settings = CurrentRemoteSettings();
    // The settings are one shared object. Resetting them first keeps a value from an earlier
    // connection out of this one; the host stays at its default.
    settings = RemoteSettings{};
    settings.port = service.Port();
    settings.password = "secret";
    return RemoteConnect([](const std::string&) {});
}

void EndRemote() {
    // What the program does after the notebook: the service posts the event.
    RemoteCommand('E', UpdatedEventWireName);
    RemoteCommand('Q', "");
    RemoteDisconnect();
}
}  // namespace

void PagesTest::remoteEditingThroughTheService() {
    Workspace ws(false);
    FullConfig(ws);
    ws.Set("$SYS", "Domains", {"--string-list", "example"});
    Dump before = ws.Config();
    bx::setup::test::FakeRemoteOptions options;
    // The service serves the workspace directory itself, so ws.Config() reads the very file that
    // the notebook edits through the connection.
    options.servedPath = ws.Dir().toStdString();
    bx::setup::test::FakeRemoteService service(options);
    QVERIFY(ConnectTo(service));
    QString title;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        title = main.windowTitle();
        QCOMPARE(Find<QLineEdit>(main, "basic.port")->text(), QString("8080"));
        SetText(main, "basic.maxclients", "42");
        // Selecting "example" makes the new domain go in behind it, as the stored list below
        // expects.
        Select(main, "domains.list", "example");
        Click(main, "domains.add");
        main.close();
    });
    script.On("oneline", Type("remote"));
    script.On("domaineditor", [](QDialog& editor) {
        SetText(editor, "domaineditor.root", "/srv/remote");
        Click(editor, "domaineditor.ok");
    });
    RunNotebookOn(true);
    EndRemote();
    QCOMPARE(script.Unexpected(), 0);
    QVERIFY(title.startsWith(PageText("Main.remote")));
    QCOMPARE(Differences(before, ws.Config()).join(" | "),
             QStringList({"$SYS/Domains=list \"example\" \"remote\"", "$SYS/MaxClients=cardinal 42",
                          "remote/HTMLRoot=\"/srv/remote\"",
                          "remote/names=list \"*.remote\"", "remote/namesset=boolean 1"})
                 .join(" | "));
    // Exactly one event: the one from EndRemote. Saving in the notebook posts none of its own.
    QCOMPARE(service.Events(), std::vector<std::string>{std::string(UpdatedEventWireName)});
}

void PagesTest::remoteFileThatCannotBeOpened() {
    // The service refuses the file: the title says so, the pages show their defaults.
    Workspace ws(false);
    bx::setup::test::FakeRemoteOptions options;
    options.servedPath = ws.Dir().toStdString();
    // The hook sees each line before the fake answers it. Lines starting with F get a refusal, and
    // nullopt leaves the others to the normal reply, so connecting still works and only the file
    // fails.
    options.script = [](std::string_view line) -> std::optional<bx::setup::test::FakeReply> {
        if (!line.empty() && line[0] == 'F') return bx::setup::test::Minus("no such file");
        return std::nullopt;
    };
    bx::setup::test::FakeRemoteService service(options);
    QVERIFY(ConnectTo(service));
    QString title, port;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        title = main.windowTitle();
        port = Find<QLineEdit>(main, "basic.port")->text();
        main.close();
    });
    RunNotebookOn(true);
    EndRemote();
    QVERIFY2(title.startsWith(PageText("Main.cantopen") + "      "), qPrintable(title));
    // 80 is the default the basic page also shows when no port is stored.
    QCOMPARE(port, QString("80"));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PagesTest test;
    // The result is the number of failed tests, so the exit code is 0 only if all passed. The
    // QApplication above has to exist before a test creates a widget.
    return QTest::qExec(&test, argc, argv);
}

#include "pages_test.moc"
