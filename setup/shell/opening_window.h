#pragma once
// The opening window: Local or Remote, Setup (the remote server details),
// GO and Exit, and one status line. GO connects when Remote is chosen, runs
// the notebook, tells the server and ends the window.
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "setup/shell/startup.h"
#include "setup/store/edit_session.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace bx::setup {

class ConfigStore;

class OpeningWindow : public QDialog {
    Q_OBJECT
public:
    explicit OpeningWindow(const StartupResult& start);
    // The command line's L, R or G: as clicks on Local/Remote, then GO.
    void ApplyMode(OpeningMode mode);
    void SetStatus(const QString& text);
    bool RemoteSelected() const { return remoteSelected_; }
    // Non-zero when edits did not reach the configuration file.
    int ExitStatus() const { return exitStatus_; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetLabels();
    void SelectRemote(bool remote);
    void Go();
    void Exit();
    void OpenRemoteDetails();
    // Connects, chooses the form, asks before creating a file and reads
    // it, off this thread; false (with the reason shown) when the window stays.
    bool OpenRemote(std::unique_ptr<ConfigStore>& store, SnapshotResult& snapshot);
    bool AskCreate(const std::string& fileName);
    // Runs remote work off this thread with Cancel shown.
    void RunWithCancel(const std::function<void()>& work);
    void ShowBusy(bool busy);

    QRadioButton* local_;
    QRadioButton* remote_;
    QPushButton* setup_;
    QPushButton* go_;
    QPushButton* exit_;
    QLabel* status_;
    QLabel* label_;
    QPushButton* cancel_;
    QPushButton* help_;
    std::optional<bool> formGiven_;
    bool remoteSelected_ = false;
    int exitStatus_ = 0;
    bool running_ = false;  // GO in progress: a second press is ignored
};

}  // namespace bx::setup
