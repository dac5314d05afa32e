// The secure server's settings in Setup: the two ports that must agree for
// the server to read what the page shows, the bit of "Enable" that is the
// page's, the certificate and key files (server-wide and per domain), the
// redirect, and IPv4-only listening. Locally in both forms and through the
// remote service; every case checks the file with bramblexctl afterwards.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "setup/pages/page.h"
#include "setup/pages/tests/setup_testkit.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"
#include "setup/store/tests/fake_remote_service.h"
#include "setup/ui/language.h"

using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

// INI and TNI run on local files. Remote starts from the same workspace form as INI and differs in
// the path: the notebook then reaches the files through the fake service.
enum class Mode { INI, TNI, Remote };
const std::pair<Mode, const char*> Modes[] = {{Mode::INI, "INI"}, {Mode::TNI, "TNI"}, {Mode::Remote, "remote"}};

// A failed check here returns from this helper alone; the calling test runs on, already marked as
// failed.
void WriteText(const QString& name, const QByteArray& text) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A configuration in the workspace's form from TNI text.
void WriteConfig(Workspace& ws, const QByteArray& tni) {
    // The cases are written in TNI, so a workspace of that form takes the text unchanged; for the
    // other form bramblexctl converts it.
    if (ws.ConfigFile().endsWith(".tni")) {
        WriteText(ws.Dir() + "/" + ws.ConfigFile(), tni);
        return;
    }
    WriteText(ws.Dir() + "/source.tni", tni);
    // The target goes first, so that nothing it held before can mix with the converted entries.
    QFile::remove(ws.Dir() + "/" + ws.ConfigFile());
    Ctl(ws.Dir(), {"config", "source.tni", "convert", ws.ConfigFile()});
    QFile::remove(ws.Dir() + "/source.tni");
}

// "name=text" sets a line edit (empty text: cleared with Delete), "name=on"
// or "name=off" a check box.
void Apply(QWidget& root, const QStringList& edits) {
    // The edits run in list order, and one entry may appear twice: "basic.secureport=8443"
    // followed by "basic.secureport=444" ends at the value first shown. A case that needs HTTPS
    // switched on must therefore name the check box ahead of the fields it enables.
    for (const QString& edit : edits) {
        // The name ends at the first equals sign and the value is the whole rest, so a value may
        // contain one itself. "basic.secureport=" gives an empty value.
        QString name = edit.section('=', 0, 0), value = edit.section('=', 1);
        if (auto* box = root.findChild<QCheckBox*>(name)) {
            box->setChecked(value == "on");
            continue;
        }
        auto* entry = root.findChild<QLineEdit*>(name);
        QVERIFY2(entry, qPrintable(name));
        // A user could not type into a disabled entry, so an edit of one fails here instead of
        // passing as typed.
        QVERIFY2(entry->isEnabled(), qPrintable(name));
        entry->setFocus();
        // With the old text selected, the first key replaces it. Real key strokes are needed
        // because a NumberEntry reacts to textEdited, which setText does not emit; it then checks
        // the text after each digit, for 8443 as 8, 84, 844 and 8443.
        entry->selectAll();
        if (value.isEmpty()) {
            QTest::keyClick(entry, Qt::Key_Delete);
        } else {
            QTest::keyClicks(entry, value);
        }
    }
}

// "name=text" for line edits, "name=on"/"name=off" for check boxes.
QStringList Shown(QWidget& root, const QStringList& names) {
    // The result has the same "name=value" form as the expected lists, so both can be compared
    // directly. A widget that is not found becomes "name missing", which makes that comparison
    // fail instead of following a null pointer.
    QStringList out;
    for (const QString& name : names) {
        if (auto* box = root.findChild<QCheckBox*>(name)) {
            out << name + "=" + (box->isChecked() ? "on" : "off");
        } else if (auto* entry = root.findChild<QLineEdit*>(name)) {
            out << name + "=" + entry->text();
        } else {
            out << name + " missing";
        }
    }
    return out;
}

bool ConnectTo(const bx::setup::test::FakeRemoteService& service) {
    RemoteSettings& settings = CurrentRemoteSettings();
    // The settings are shared by the whole process. Resetting them keeps values of an earlier row
    // from leaking into this one.
    settings = RemoteSettings{};
    settings.port = service.Port();
    settings.password = "secret";
    return RemoteConnect([](const std::string&) {});
}

// Runs the notebook on the workspace, locally or through a fake service.
class Session {
public:
    // The order matters: the configuration is written, then dumped, and the service starts last.
    // Dumping after WriteConfig leaves the notebook's own changes as the difference. The service
    // gets the workspace's directory to serve, so the remote rows can be checked through the same
    // local files.
    Session(Mode mode, const QByteArray& tni) : ws_(mode == Mode::TNI), remote_(mode == Mode::Remote) {
        WriteConfig(ws_, tni);
        before_ = ws_.Config();
        if (remote_) {
            bx::setup::test::FakeRemoteOptions options;
            options.servedPath = ws_.Dir().toStdString();
            service_ = std::make_unique<bx::setup::test::FakeRemoteService>(options);
        }
    }
    NotebookOutcome Run() {
        // Without a connection the notebook does not run, and the caller gets an outcome with its
        // default values.
        if (remote_ && !ConnectTo(*service_)) return {};
        NotebookOutcome outcome = RunNotebookOn(remote_);
        // The connection ends with the run, so the next session can make its own to another
        // service.
        if (remote_) RemoteDisconnect();
        return outcome;
    }
    // Reads the configuration anew at each call and compares it with the dump from the
    // constructor, so it is meant to be called after Run. An entry reads like "$SYS/Enable=byte
    // 7", or "$SYS/TLSCertificate gone" for a removed key.
    QStringList Changes() const { return Differences(before_, ws_.Config()); }
    Workspace& Files() { return ws_; }

private:
    // The order of the members counts: ws_ is constructed first and destroyed last, so the service
    // is gone before the workspace whose directory it serves.
    Workspace ws_;
    bool remote_;
    Dump before_;
    std::unique_ptr<bx::setup::test::FakeRemoteService> service_;
};

// The mnemonic letters of the texts, lower case; a repeated one is named twice.
QStringList RepeatedMnemonics(const QStringList& texts) {
    QSet<QChar> seen;
    QStringList repeated;
    for (const QString& text : texts) {
        // A text without an ampersand, or with one as its last character, has no letter to reach
        // it by and is skipped.
        int amp = text.indexOf('&');
        if (amp < 0 || amp + 1 >= text.size()) continue;
        QChar key = text.at(amp + 1).toLower();
        // What is collected is the whole text of the later control, not its letter: "&Save"
        // followed by "Re&set" gives "Re&set", because both use s. An empty result means that no
        // letter occurs twice.
        if (seen.contains(key)) repeated << text;
        seen.insert(key);
    }
    return repeated;
}

// Labels with a buddy and buttons visible in the window, and the tabs.
QStringList MnemonicTexts(QWidget& window) {
    QStringList texts;
    // A label's letter moves the focus to its buddy, so a label without one does not count.
    // isVisibleTo asks whether the label would show if the window did; this leaves out notebook
    // pages that are not in front, and two pages may share a letter.
    for (auto* label : window.findChildren<QLabel*>())
        if (label->buddy() && label->isVisibleTo(&window)) texts << label->text();
    for (auto* button : window.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&window)) texts << button->text();
    // The titles of all tabs count, whichever page is in front, since their letters work from any
    // page and could clash with a control on it.
    for (auto* tabs : window.findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

}  // namespace

// QTest runs the private slots as tests and calls the slot with the suffix _data first to get the
// rows. The tests drive the notebook through a DialogScript, whose handlers act as the user, and
// afterwards compare the configuration file.
class SecureServerTest : public QObject {
    Q_OBJECT
private slots:
    void basicPageKeepsThePortsTogether_data();
    void basicPageKeepsThePortsTogether();
    void domainEditorCertificateKeyAndRedirect_data();
    void domainEditorCertificateKeyAndRedirect();
    void samePortForBothServersIsPointedOut();
    void secureFieldsFollowTheCheckBox();
    void mnemonicsStayUnique_data();
    void mnemonicsStayUnique();
};

// In a row, "shown" is what the fields must hold before any edit, "edits" is what is then typed,
// "changes" is the complete difference in the file, and "restart" tells whether the summary must
// ask for a restart.
void SecureServerTest::basicPageKeepsThePortsTogether_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("restart");
    // An empty "shown" checks no field, but empty "changes" is a strict demand: the file must come
    // out with the entries it had.
    struct Case {
        const char* name;
        QByteArray stored;
        QStringList shown, edits, changes;
        bool restart;
    };
    const QByteArray sys = "[$SYS]\n";
    // In the first case the pair 81 and 444 is stored without "ServerPort". Typing 8443 rewrites
    // the pair, and because the absent "ServerPort" counts as 80, not 81, it is written too. With
    // nothing edited, a "ServerPort" of 8080 beside a pair starting with 81 stays as it is. A
    // "ServerPort2" stored as a cardinal is no pair, so 81 and 443 are shown and editing the first
    // port leaves it alone. An "Enable" stored as a cardinal counts as the default 1, so switching
    // HTTPS on gives 3.
    const Case cases[] = {
        {"secure port edited with the pair stored",
         sys + "ServerPort2 = ports 81 444\nEnable = byte 3\n",
         {"basic.port=81", "basic.https=on", "basic.secureport=444"},
         {"basic.secureport=8443"},
         {"$SYS/ServerPort2=ports 81 8443", "$SYS/ServerPort=cardinal 81"},
         true},
        {"first port edited with the pair stored",
         sys + "ServerPort = cardinal 81\nServerPort2 = ports 81 444\nEnable = byte 3\n",
         {"basic.port=81", "basic.secureport=444"},
         {"basic.port=90"},
         {"$SYS/ServerPort2=ports 90 444", "$SYS/ServerPort=cardinal 90"},
         true},
        {"first port edited without the pair",
         sys + "ServerPort = cardinal 81\n",
         {"basic.port=81", "basic.https=off", "basic.secureport=443"},
         {"basic.port=90"},
         {"$SYS/ServerPort=cardinal 90"},
         true},
        {"secure port edited without the pair",
         sys + "ServerPort = cardinal 8080\nEnable = byte 3\n",
         {"basic.port=8080", "basic.secureport=443"},
         {"basic.secureport=8443"},
         {"$SYS/ServerPort2=ports 8080 8443"},
         true},
        {"secure port edited in an empty file",
         sys + "Enable = byte 3\n",
         {"basic.port=80", "basic.secureport=443"},
         {"basic.secureport=8443"},
         {"$SYS/ServerPort2=ports 80 8443"},
         true},
        {"nothing changed writes neither",
         sys + "ServerPort = cardinal 8080\nServerPort2 = ports 81 444\nEnable = byte 5\n",
         {"basic.port=81", "basic.https=off", "basic.secureport=444"},
         {},
         {},
         false},
        {"ports beyond the entries' range survive",
         sys + "ServerPort2 = ports 70000 50000\nEnable = byte 3\n",
         {"basic.port=70000", "basic.secureport=50000"},
         {"basic.timeout=60"},
         {"$SYS/Timeout=cardinal 60"},
         false},
        {"a port typed back to what was shown",
         sys + "ServerPort2 = ports 81 444\nEnable = byte 3\n",
         {},
         {"basic.secureport=8443", "basic.secureport=444"},
         {},
         false},
        {"an emptied secure port keeps the stored one",
         sys + "ServerPort2 = ports 81 444\nEnable = byte 3\n",
         {},
         {"basic.secureport="},
         {},
         false},
        {"a pair of the wrong size is kept and not followed",
         sys + "ServerPort = cardinal 81\nServerPort2 = cardinal 82\n",
         {"basic.port=81", "basic.secureport=443"},
         {"basic.port=90"},
         {"$SYS/ServerPort=cardinal 90"},
         true},
        {"HTTPS on keeps the other bits",
         sys + "Enable = byte 5\n",
         {"basic.https=off"},
         {"basic.https=on"},
         {"$SYS/Enable=byte 7"},
         true},
        {"HTTPS off keeps the other bits",
         sys + "Enable = byte 7\n",
         {"basic.https=on"},
         {"basic.https=off"},
         {"$SYS/Enable=byte 5"},
         true},
        {"HTTPS on without Enable",
         sys + "ServerPort = cardinal 8080\n",
         {"basic.https=off"},
         {"basic.https=on"},
         {"$SYS/Enable=byte 3"},
         true},
        {"HTTPS on with server 0 off",
         sys + "Enable = byte 0\n",
         {"basic.https=off"},
         {"basic.https=on"},
         {"$SYS/Enable=byte 2"},
         true},
        {"Enable of the wrong size counts as the default",
         sys + "Enable = cardinal 2\n",
         {"basic.https=off"},
         {"basic.https=on"},
         {"$SYS/Enable=byte 3"},
         true},
        {"HTTPS on and both ports at once",
         sys + "ServerPort = cardinal 8080\n",
         {},
         {"basic.https=on", "basic.port=8081", "basic.secureport=8443"},
         {"$SYS/Enable=byte 3", "$SYS/ServerPort2=ports 8081 8443", "$SYS/ServerPort=cardinal 8081"},
         true},
        {"certificate and key typed",
         sys + "Enable = byte 3\n",
         {"basic.tlscertificate=", "basic.tlskey="},
         {"basic.tlscertificate=tls/site.crt", "basic.tlskey=tls/site.key"},
         {"$SYS/TLSCertificate=\"tls/site.crt\"", "$SYS/TLSKey=\"tls/site.key\""},
         false},
        {"certificate emptied is removed",
         sys + "Enable = byte 3\nTLSCertificate = \"old.crt\"\nTLSKey = \"old.key\"\n",
         {"basic.tlscertificate=old.crt", "basic.tlskey=old.key"},
         {"basic.tlscertificate="},
         {"$SYS/TLSCertificate gone"},
         false},
        {"a certificate name in Latin-1 is kept",
         sys + "Enable = byte 3\nTLSCertificate = \"caf\\xE9.crt\"\n",
         {QString::fromUtf8("basic.tlscertificate=café.crt")},
         {"basic.ipv4only=on"},
         {"$SYS/IPv4Only=boolean 1"},
         true},
        {"IPv4 only turned off",
         sys + "IPv4Only = boolean 1\n",
         {"basic.ipv4only=on"},
         {"basic.ipv4only=off"},
         {"$SYS/IPv4Only=boolean 0"},
         true},
        {"every field shown as the server uses it",
         "",
         {"basic.port=80", "basic.https=off", "basic.secureport=443",
          "basic.tlscertificate=", "basic.tlskey=", "basic.ipv4only=off"},
         {},
         {},
         false},
    };
    // Each case runs in all three modes with the same expected changes, so the result may not
    // depend on the file's form or on the remote path. The mode closes the row's name.
    for (const Case& c : cases)
        for (auto [mode, modeName] : Modes)
            QTest::newRow(qPrintable(QString("%1, %2").arg(c.name, modeName)))
                << int(mode) << c.stored << c.shown << c.edits << c.changes << c.restart;
}

void SecureServerTest::basicPageKeepsThePortsTogether() {
    QFETCH(int, mode);
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, changes);
    QFETCH(bool, restart);
    Session session(static_cast<Mode>(mode), stored);
    // The handlers record what they see, and the checks follow after the run: a QCOMPARE inside a
    // lambda would return from the lambda alone and leave the test running.
    QStringList seen;
    bool asked = false;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        QStringList names;
        for (const QString& s : shown) names << s.section('=', 0, 0);
        // The fields are read before Apply touches them, so this is what the page made of the
        // stored file.
        seen = Shown(main, names);
        Apply(main, edits);
        main.close();
    });
    // An emptied number field is named at close; the rest is saved.
    script.On("notebook.problems", [&](QDialog& box) {
        // Remembers that the box came up, then chooses to save, so the run can finish and the
        // remaining fields are written.
        asked = true;
        Find<QPushButton>(box, "notebook.problems.save")->click();
    });
    NotebookOutcome outcome = session.Run();
    QCOMPARE(script.Unexpected(), 0);
    // The box must appear in the case that empties the secure port and must stay away in the
    // others.
    QCOMPARE(asked, edits.contains("basic.secureport="));
    QVERIFY(outcome.saved);
    QCOMPARE(seen, shown);
    // Changes are compared in sorted order, which lets the cases list theirs in the order that
    // reads best.
    changes.sort();
    QCOMPARE(session.Changes(), changes);
    // Edits of the ports, "Enable" and "IPv4Only" must bring the restart text into the summary;
    // the timeout, the certificate and the key must not.
    QCOMPARE(QString::fromStdString(outcome.summary).contains(PageText("Save.restart")), restart);
}

// These rows have the meaning of the Basic page's, without the restart column. An expected change
// begins with the domain's section, "site", instead of "$SYS".
void SecureServerTest::domainEditorCertificateKeyAndRedirect_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("changes");
    struct Case {
        const char* name;
        QByteArray stored;
        QStringList shown, edits, changes;
    };
    // The host list is stored as the editor shows it, so that its OK adds nothing else.
    const QByteArray site =
        "[$SYS]\nDomains = list \"site\"\n[site]\nnamesset = boolean 1\nnames = list \"site.test\"\n";
    // The common text ends inside the [site] section, so lines appended to it belong to the
    // domain. An empty stored "TLSKey" looks like an absent one in the editor, yet must survive
    // when another field is edited. A redirect stored as a cardinal shows as off and is likewise
    // kept. The last case puts a certificate in [$SYS]: the domain's field must still show empty,
    // and what is typed there goes to the domain.
    const Case cases[] = {
        {"nothing stored, nothing changed",
         site,
         {"domaineditor.tlscertificate=", "domaineditor.tlskey=", "domaineditor.redirecttohttps=off"},
         {},
         {}},
        {"own pair typed",
         site,
         {},
         {"domaineditor.tlscertificate=/etc/bramblex/site.crt", "domaineditor.tlskey=/etc/bramblex/site.key"},
         {"site/TLSCertificate=\"/etc/bramblex/site.crt\"", "site/TLSKey=\"/etc/bramblex/site.key\""}},
        {"own pair emptied: the server-wide one applies again",
         site + "TLSCertificate = \"site.crt\"\nTLSKey = \"site.key\"\n",
         {"domaineditor.tlscertificate=site.crt", "domaineditor.tlskey=site.key"},
         {"domaineditor.tlscertificate=", "domaineditor.tlskey="},
         {"site/TLSCertificate gone", "site/TLSKey gone"}},
        {"an empty stored text stays",
         site + "TLSKey = \"\"\n",
         {"domaineditor.tlskey="},
         {"domaineditor.redirecttohttps=on"},
         {"site/RedirectToHTTPS=boolean 1"}},
        {"redirect turned off",
         site + "RedirectToHTTPS = boolean 1\n",
         {"domaineditor.redirecttohttps=on"},
         {"domaineditor.redirecttohttps=off"},
         {"site/RedirectToHTTPS=boolean 0"}},
        {"redirect of the wrong size is kept",
         site + "RedirectToHTTPS = cardinal 1\n",
         {"domaineditor.redirecttohttps=off"},
         {"domaineditor.root=/srv/site"},
         {"site/HTMLRoot=\"/srv/site\""}},
        {"the server-wide pair is left alone",
         "[$SYS]\nDomains = list \"site\"\nTLSCertificate = \"all.crt\"\n"
         "[site]\nnamesset = boolean 1\nnames = list \"site.test\"\n",
         {"domaineditor.tlscertificate="},
         {"domaineditor.tlscertificate=site.crt"},
         {"site/TLSCertificate=\"site.crt\""}},
    };
    for (const Case& c : cases)
        for (auto [mode, modeName] : Modes)
            QTest::newRow(qPrintable(QString("%1, %2").arg(c.name, modeName)))
                << int(mode) << c.stored << c.shown << c.edits << c.changes;
}

// The path is notebook, domain list, editor and back, so the test covers the editor's fields as
// well as their way into the file.
void SecureServerTest::domainEditorCertificateKeyAndRedirect() {
    QFETCH(int, mode);
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, changes);
    // First Cancel, then OK. Each pass builds its own session from the same stored text, so the
    // second does not see the first one's file.
    for (bool ok : {false, true}) {
        Session session(static_cast<Mode>(mode), stored);
        QStringList seen;
        DialogScript script;
        script.On("notebook", [](QDialog& main) {
            auto* list = Find<QListWidget>(main, "domains.list");
            // For an empty result value(0) gives a null pointer, where first() would need an entry
            // to exist.
            list->setCurrentItem(list->findItems("site", Qt::MatchExactly).value(0));
            // This click leads to the domaineditor handler below, which has to end the editor
            // before the notebook can be closed.
            Find<QPushButton>(main, "domains.edit")->click();
            main.close();
        });
        script.On("domaineditor", [&](QDialog& editor) {
            QStringList names;
            for (const QString& s : shown) names << s.section('=', 0, 0);
            seen = Shown(editor, names);
            // The edits are made in the Cancel pass too; otherwise an unchanged file would not
            // show that Cancel discards them.
            Apply(editor, edits);
            Find<QPushButton>(editor, ok ? "domaineditor.ok" : "domaineditor.cancel")->click();
        });
        session.Run();
        QCOMPARE(script.Unexpected(), 0);
        QCOMPARE(seen, shown);
        QStringList expected = ok ? changes : QStringList();  // Cancel keeps nothing
        expected.sort();
        QCOMPARE(session.Changes(), expected);
    }
}

// Sets both servers to port 8080 and follows the hint through three states: clash, HTTPS off, and
// secure port moved away. The texts are recorded in the handler and compared once the notebook has
// closed.
void SecureServerTest::samePortForBothServersIsPointedOut() {
    Workspace ws(true);
    ws.Set("$SYS", "ServerPort", {"--cardinal", "8080"});
    QString whileOff, whileOn, afterMove;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* hint = Find<QLabel>(main, "basic.hint");
        // A hidden hint counts as no text, so a message left in the invisible label is not taken
        // for a warning.
        auto text = [&] { return hint->isVisibleTo(&main) ? hint->text() : QString(); };
        // "Enable" is not stored here, so HTTPS starts off; without this step the secure port
        // would be disabled and Apply would fail on it.
        Find<QCheckBox>(main, "basic.https")->setChecked(true);
        Apply(main, {"basic.secureport=8080"});
        whileOn = text();
        Find<QCheckBox>(main, "basic.https")->setChecked(false);
        whileOff = text();  // server 1 does not run: no clash
        Find<QCheckBox>(main, "basic.https")->setChecked(true);
        Apply(main, {"basic.secureport=8443"});
        afterMove = text();
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(whileOn, PageText("Page1.SamePort", "8080"));
    QCOMPARE(whileOff, QString());
    QCOMPARE(afterMove, QString());
    // The secure port moved from the default 443 to 8443, so a pair is written, with the stored
    // 8080 as its first port.
    QCOMPARE(ws.Config()["$SYS"]["ServerPort2"], std::string("ports 8080 8443"));
}

void SecureServerTest::secureFieldsFollowTheCheckBox() {
    // Switched off, the fields keep what they hold and it is saved.
    Workspace ws(true);
    // The value 3 contains the secure server's bit, so the key field is enabled when the handler
    // types into it.
    ws.Set("$SYS", "Enable", {"--byte", "3"});
    QStringList enabled;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        Apply(main, {"basic.tlskey=k.pem"});
        // Off comes before on, which fixes the order of the expected list. The bool goes through
        // arg as a number, so a disabled field reads "basic.tlskey 0".
        for (bool on : {false, true}) {
            Find<QCheckBox>(main, "basic.https")->setChecked(on);
            for (const char* name : {"basic.secureport", "basic.tlscertificate", "basic.tlskey"})
                enabled << QString("%1 %2").arg(name).arg(Find<QWidget>(main, name)->isEnabled());
        }
        // HTTPS is off when the notebook closes, so the key has to be saved from a disabled field.
        Find<QCheckBox>(main, "basic.https")->setChecked(false);
        main.close();
    });
    RunNotebookOn(false);
    QCOMPARE(enabled, QStringList({"basic.secureport 0", "basic.tlscertificate 0", "basic.tlskey 0",
                                   "basic.secureport 1", "basic.tlscertificate 1", "basic.tlskey 1"}));
    QCOMPARE(ws.Config()["$SYS"]["TLSKey"], std::string("\"k.pem\""));
    // Clearing the bit with the value 2 turns 3 into 1; the rest of "Enable" stays.
    QCOMPARE(ws.Config()["$SYS"]["Enable"], std::string("byte 1"));
}

// The column holds the name as the language list shows it, which is why the German row looks for
// "Deutsch".
void SecureServerTest::mnemonicsStayUnique_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "Deutsch";
}

void SecureServerTest::mnemonicsStayUnique() {
    // Alt+letter reaches one control of the window shown, in every language.
    QFETCH(QString, language);
    Workspace ws(true);
    // The editor can be opened only for a selected domain, so the workspace needs one.
    ws.Set("$SYS", "Domains", {"--string-list", "site"});
    QStringList basic, editor;
    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        auto* choice = Find<QComboBox>(main, "basic.language");
        choice->setCurrentIndex(choice->findText(language));
        // The page posts LanguageChanged through the event queue. Without this call the labels
        // would still be in the previous language when their letters are collected.
        QCoreApplication::processEvents();
        // This covers the page in front and all tab titles. The editor's letters are collected
        // separately, since a dialog has its own set.
        basic = RepeatedMnemonics(MnemonicTexts(main));
        auto* list = Find<QListWidget>(main, "domains.list");
        list->setCurrentItem(list->findItems("site", Qt::MatchExactly).value(0));
        // The editor opens while the tested language is still chosen, so its labels are checked in
        // that language too.
        Find<QPushButton>(main, "domains.edit")->click();
        // The current language is shared by the process. Going back to English, and letting the
        // queued relabelling run, keeps the choice from reaching whatever runs next.
        choice->setCurrentIndex(choice->findText("English"));
        QCoreApplication::processEvents();
        main.close();
    });
    script.On("domaineditor", [&](QDialog& dialog) {
        editor = RepeatedMnemonics(MnemonicTexts(dialog));
        // Leaves the editor without storing anything, as only its texts matter here.
        dialog.reject();
    });
    RunNotebookOn(false);
    QCOMPARE(script.Unexpected(), 0);
    QCOMPARE(basic, QStringList());
    QCOMPARE(editor, QStringList());
}

// The QApplication has to exist before the first widget is made and must outlive the tests, so it
// is created first.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SecureServerTest test;
    // qExec returns the number of failed tests, so the exit code is zero when all pass. Passing
    // the arguments on allows a single test or row to be chosen on the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "secure_server_test.moc"
