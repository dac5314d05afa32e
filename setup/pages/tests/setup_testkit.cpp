/*
 * Runs bramblexctl in a temporary directory and answers the notebook's modal dialogs, so that a
 * test can compare the stored configuration before and after. A Workspace comes first, because it
 * sets the current directory and file names that the stores rely on. A DialogScript must then
 * exist before RunNotebookOn is called, as its constructor installs the hook that hands dialogs to
 * queued steps. Directory, file names and hook are process-wide, so use one of each at a time.
 */
#include "setup/pages/tests/setup_testkit.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include "setup/ui/language.h"
#include "setup/ui/modal_seam.h"
#include "setup/shell/notebook.h"
#include "setup/store/local_store.h"
#include "setup/store/remote_store.h"
#include "setup/store/store.h"

namespace bx::setup::testkit {

QString Ctl(const QString& dir, const QStringList& args, int* status) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral(BX_BRAMBLEXCTL), args);
    process.waitForFinished(20000);
    if (status) *status = process.exitCode();
    // Only warns; a caller that needs success passes status and checks it, as Workspace::Set does.
    if (process.exitCode() != 0)
        qWarning("bramblexctl %s: %s", qPrintable(args.join(' ')), process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput());
}

Dump DumpConfig(const QString& dir, const QString& file) {
    Dump dump;
    std::string app;
    for (const QString& raw : Ctl(dir, {"config", file, "dump"}).split('\n')) {
        QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            app = line.mid(1, line.size() - 2).toStdString();
            // Creates the entry even if the section has no items.
            dump[app];
            continue;
        }
        // Splits at the first " = ", so a value may contain the same characters.
        int eq = line.indexOf(" = ");
        if (eq < 0) continue;
        dump[app][line.left(eq).toStdString()] = line.mid(eq + 3).toStdString();
    }
    return dump;
}

// The first pass reports added and changed items with their new value, the second only missing
// ones, so a change from 100 to 77 appears once, as "$SYS/MaxClients=cardinal 77".
QStringList Differences(const Dump& before, const Dump& after) {
    QStringList out;
    for (const auto& [app, items] : after)
        for (const auto& [key, value] : items) {
            auto a = before.find(app);
            if (a == before.end() || !a->second.count(key) || a->second.at(key) != value)
                out << QString::fromStdString(app + "/" + key + "=" + value);
        }
    for (const auto& [app, items] : before)
        for (const auto& [key, value] : items) {
            auto a = after.find(app);
            if (a == after.end() || !a->second.count(key)) out << QString::fromStdString(app + "/" + key + " gone");
        }
    out.sort();
    return out;
}

Workspace::Workspace(bool useTNI) {
    dir_ = temp_.path();
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_);
    // Must precede SettingsFile() below, which asks for the name fixed here.
    StoreSetFileNames(useTNI);
    SetLanguageDirectories({BX_SOURCE_DIR "/lang"});
    // An empty settings file, as the program's start-up leaves it.
    Ctl(dir_, {"config", SettingsFile(), "set", "Setup", "Language", "--string", "EN"});
    StartLanguage("EN");
}

// Leaves the directory before temp_, destroyed after this body, removes it.
Workspace::~Workspace() { QDir::setCurrent(previous_); }

QString Workspace::ConfigFile() const { return QString::fromStdString(ServerFileName()); }

QString Workspace::SettingsFile() const { return QString::fromStdString(SetupFileName()); }

void Workspace::Set(const QString& app, const QString& key, const QStringList& value) {
    int status = 0;
    Ctl(dir_, QStringList{"config", ConfigFile(), "set", app, key} + value, &status);
    QVERIFY2(status == 0, qPrintable(key));
}

void Workspace::SetSetting(const QString& app, const QString& key, const QStringList& value) {
    Ctl(dir_, QStringList{"config", SettingsFile(), "set", app, key} + value);
}

DialogScript::DialogScript() {
    SetModalHook([this](QDialog& dialog) {
        auto& queue = steps_[dialog.objectName()];
        if (queue.empty()) {
            ++unexpected_;
            qWarning("unexpected dialog %s", qPrintable(dialog.objectName()));
            dialog.reject();
            return;
        }
        // Taken off the queue before it runs, because a step can open another dialog and re-enter
        // this hook.
        Step step = std::move(queue.front());
        queue.pop_front();
        step(dialog);
        // A step that failed half-way must not leave the test waiting.
        if (dialog.isVisible()) dialog.reject();
    });
}

// The hook captures this, so it must not outlive the object.
DialogScript::~DialogScript() { SetModalHook({}); }

DialogScript& DialogScript::On(const QString& dialogName, Step step) {
    steps_[dialogName].push_back(std::move(step));
    return *this;
}

NotebookOutcome RunNotebookOn(bool remote) {
    if (remote) {
        RemoteStore store(ServerFileName());
        return RunNotebook(nullptr, store);
    }
    LocalStore store(ServerFileName());
    return RunNotebook(nullptr, store);
}

}  // namespace bx::setup::testkit
