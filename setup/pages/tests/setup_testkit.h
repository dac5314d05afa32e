#pragma once
// Test kit for Setup's notebook: a working directory with the files made by
// bramblexctl, a script that answers the modal dialogs by object name, and
// the configuration as bramblexctl dumps it.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "setup/shell/notebook_save.h"

namespace bx::setup::testkit {

// Runs bramblexctl with the arguments in dir; its standard output.
QString Ctl(const QString& dir, const QStringList& args, int* status = nullptr);

// app -> key -> value text, from `bramblexctl config FILE dump`.
using Dump = std::map<std::string, std::map<std::string, std::string>>;
Dump DumpConfig(const QString& dir, const QString& file);
// The items that differ between two dumps, as "app/key=value" ("app/key gone" when removed).
QStringList Differences(const Dump& before, const Dump& after);

// A temporary working directory that becomes the current one, with Setup's
// file names fixed (local mode) and its language files from the source tree.
class Workspace {
public:
    explicit Workspace(bool useTNI);
    ~Workspace();
    const QString& Dir() const { return dir_; }
    QString ConfigFile() const;
    QString SettingsFile() const;
    // `bramblexctl config <ConfigFile> set APP KEY VALUE...`
    void Set(const QString& app, const QString& key, const QStringList& value);
    void SetSetting(const QString& app, const QString& key, const QStringList& value);
    Dump Config() const { return DumpConfig(dir_, ConfigFile()); }
    Dump Settings() const { return DumpConfig(dir_, SettingsFile()); }

private:
    QTemporaryDir temp_;
    QString dir_, previous_;
};

// Answers modal dialogs in order, per dialog object name. A dialog with no
// step left is rejected and counted as unexpected.
class DialogScript {
public:
    using Step = std::function<void(QDialog&)>;
    DialogScript();
    ~DialogScript();
    DialogScript& On(const QString& dialogName, Step step);
    int Unexpected() const { return unexpected_; }

private:
    std::map<QString, std::deque<Step>> steps_;
    int unexpected_ = 0;
};

// Runs the notebook on the workspace's configuration file, or (remote)
// through the remote service the client is connected to.
NotebookOutcome RunNotebookOn(bool remote);

// Helpers used inside steps.
template <class T>
T* Find(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

}  // namespace bx::setup::testkit
