// Runs the notebook scripted, as a user would: adds a domain with its own
// HTML root and host name, closes the notebook and tells the server, like
// the program does after GO. Used by the end-to-end tests against a running
// server (locally, or through a remote configuration service).
//
//   setup_notebook_driver [--tni|--ini] [--remote HOST PORT PASSWORD DIR]
//                         add-domain AFTER NAME ROOT HOST
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <string>

#include "setup/pages/tests/setup_testkit.h"
#include "setup/ui/language.h"
#include "setup/shell/notebook.h"
#include "setup/shell/server_notice.h"
#include "setup/store/remote_client.h"
#include "setup/store/store.h"

using namespace bx::setup;
using namespace bx::setup::testkit;

namespace {

int Usage() {
    std::fputs(
        "usage: setup_notebook_driver [--tni|--ini] [--remote HOST PORT PASSWORD DIR] add-domain AFTER NAME ROOT "
        "HOST\n",
        stderr);
    return 2;
}

void Choose(QWidget& root, const char* list, const QString& text) {
    auto* widget = Find<QListWidget>(root, list);
    auto found = widget->findItems(text, Qt::MatchExactly);
    if (!found.isEmpty()) widget->setCurrentItem(found.first());
}

void TypeLine(QDialog& dialog, const QString& text) {
    auto* entry = Find<QLineEdit>(dialog, "oneline.text");
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool tni = true, remote = false;
    RemoteSettings settings;
    while (!args.isEmpty() && args.first().startsWith("--")) {
        QString option = args.takeFirst();
        if (option == "--tni") {
            tni = true;
        } else if (option == "--ini") {
            tni = false;
        } else if (option == "--remote" && args.size() >= 4) {
            remote = true;
            settings.host = args.takeFirst().toStdString();
            settings.port = args.takeFirst().toUInt();
            settings.password = args.takeFirst().toStdString();
            settings.directory = args.takeFirst().toStdString();
        } else {
            return Usage();
        }
    }
    if (args.size() != 5 || args[0] != "add-domain") return Usage();
    const QString after = args[1], name = args[2], root = args[3], host = args[4];

    StoreSetFileNames(tni);
    SetLanguageDirectories({BX_SOURCE_DIR "/lang"});
    StartLanguage("EN");
    if (remote) {
        CurrentRemoteSettings() = settings;
        if (!RemoteConnect([](const std::string& text) { std::printf("status: %s\n", text.c_str()); })) {
            std::fputs("setup_notebook_driver: no connection to the remote service\n", stderr);
            return 1;
        }
    }

    DialogScript script;
    script.On("notebook", [&](QDialog& main) {
        Choose(main, "domains.list", after);
        Find<QPushButton>(main, "domains.add")->click();
        main.close();
    });
    script.On("oneline", [&](QDialog& dialog) { TypeLine(dialog, name); });
    script.On("domaineditor", [&](QDialog& editor) {
        auto* rootEntry = Find<QLineEdit>(editor, "domaineditor.root");
        rootEntry->selectAll();
        QTest::keyClicks(rootEntry, root);
        Choose(editor, "domaineditor.hosts", "*." + name);
        Find<QPushButton>(editor, "domaineditor.delete")->click();
        Find<QPushButton>(editor, "domaineditor.add")->click();
        Find<QPushButton>(editor, "domaineditor.ok")->click();
    });
    script.On("oneline", [&](QDialog& dialog) { TypeLine(dialog, host); });
    RunNotebookOn(remote);

    // What the program does after the notebook: tell the server.
    NotifyServer(remote);
    if (remote) RemoteDisconnect();
    if (script.Unexpected() != 0) return 1;
    std::puts("notebook closed");
    return 0;
}
