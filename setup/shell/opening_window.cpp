/*
 * Lets the user choose the local or the remote configuration and carries one editing run from
 * there to the end of the program. Go obtains a store and a snapshot, directly for a local file or
 * through OpenRemote, hands both to the notebook, then tells the server if something was saved and
 * closes the window. Remote work runs in the background while the window stays alive, so Cancel,
 * Esc and the close button turn into a cancel request that the work picks up. A failed remote
 * opening puts the reason on the status line and leaves the window ready for another try. After a
 * successful one the connection stays open for the notebook and the notice to the server.
 */
#include "setup/shell/opening_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <cstdio>
#include <QPushButton>
#include <QRadioButton>

#include "common/net/remote_commands.h"
#include "setup/shell/background_work.h"
#include "setup/shell/help_window.h"
#include "setup/ui/modal_seam.h"
#include "setup/shell/notebook.h"
#include "setup/ui/object_names.h"
#include "setup/shell/remote_dialog.h"
#include "setup/shell/server_notice.h"
#include "setup/ui/ui_text.h"
#include "setup/store/edit_marker.h"
#include "setup/store/local_store.h"
#include "setup/store/remote_choice.h"
#include "setup/store/remote_client.h"
#include "setup/store/remote_store.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

// The parent owns the widget and deletes it, so the members hold plain pointers.
template <class T>
T* Make(QWidget* parent, const ControlName& name) {
    auto* widget = new T(parent);
    widget->setObjectName(ObjectName(name));
    return widget;
}

}  // namespace

OpeningWindow::OpeningWindow(const StartupResult& start) : remoteSelected_(start.remoteSelected) {
    setObjectName(ObjectName(ui::Opening));
    setWindowTitle(QStringLiteral("Bramblex setup"));
    local_ = Make<QRadioButton>(this, ui::OpeningLocal);
    remote_ = Make<QRadioButton>(this, ui::OpeningRemote);
    setup_ = Make<QPushButton>(this, ui::OpeningSetup);
    go_ = Make<QPushButton>(this, ui::OpeningGo);
    exit_ = Make<QPushButton>(this, ui::OpeningExit);
    status_ = Make<QLabel>(this, ui::OpeningStatus);
    label_ = Make<QLabel>(this, ui::OpeningLabel);
    help_ = Make<QPushButton>(this, ui::OpeningHelp);
    // Buttons in a dialog are auto-default unless told otherwise and would take Enter when
    // focused. Turning this off here and on the other side buttons keeps Enter for GO.
    help_->setAutoDefault(false);
    cancel_ = Make<QPushButton>(this, ui::OpeningCancel);
    cancel_->setAutoDefault(false);
    cancel_->hide();
    formGiven_ = start.formGiven;
    label_->setBuddy(local_);
    go_->setDefault(true);
    setup_->setAutoDefault(false);
    exit_->setAutoDefault(false);
    auto* choice = new QButtonGroup(this);
    choice->addButton(local_);
    choice->addButton(remote_);

    auto* layout = new QGridLayout(this);
    layout->addWidget(label_, 0, 0, 1, 2);
    layout->addWidget(local_, 1, 0);
    layout->addWidget(remote_, 2, 0);
    layout->addWidget(setup_, 2, 1);
    layout->addWidget(go_, 1, 2);
    layout->addWidget(exit_, 2, 2);
    layout->addWidget(help_, 0, 2);
    layout->addWidget(status_, 3, 0, 1, 2);
    layout->addWidget(cancel_, 3, 2);
    layout->setColumnStretch(1, 1);
    // Room for about fifty average characters, so the window need not grow with short messages.
    status_->setMinimumWidth(fontMetrics().averageCharWidth() * 50);

    SetLabels();
    local_->setChecked(!remoteSelected_);
    remote_->setChecked(remoteSelected_);
    // Set by hand because setChecked does not emit clicked, the signal SelectRemote is connected
    // to.
    setup_->setEnabled(remoteSelected_);
    SetStatus(QString::fromStdString(start.notice));

    connect(local_, &QRadioButton::clicked, this, [this] { SelectRemote(false); });
    connect(remote_, &QRadioButton::clicked, this, [this] { SelectRemote(true); });
    connect(setup_, &QPushButton::clicked, this, &OpeningWindow::OpenRemoteDetails);
    connect(go_, &QPushButton::clicked, this, &OpeningWindow::Go);
    connect(exit_, &QPushButton::clicked, this, &OpeningWindow::Exit);
    // Only asks for the cancel; the window becomes usable again when the work has returned and
    // RunWithCancel ends the busy state.
    connect(cancel_, &QPushButton::clicked, this, [] { RemoteCancel(); });
    connect(help_, &QPushButton::clicked, this, [this] { ShowManual(this); });
}

void OpeningWindow::SetLabels() {
    setWindowTitle(UiText("Opening.title", "Bramblex setup"));
    label_->setText(UiText("Opening.label", "Configuration to edit:"));
    local_->setText(UiText("Opening.local", "&Local"));
    remote_->setText(UiText("Opening.remote", "&Remote"));
    setup_->setText(UiText("Opening.setup", "&Setup..."));
    go_->setText(UiText("Opening.go", "&GO"));
    exit_->setText(UiText("Opening.exit", "E&xit"));
    cancel_->setText(UiText("Opening.cancel", "&Cancel"));
    help_->setText(UiText("Opening.help", "Help"));
    status_->setAccessibleName(UiText("Opening.status", "Status"));
}

void OpeningWindow::SetStatus(const QString& text) {
    status_->setText(text);
}

void OpeningWindow::SelectRemote(bool remote) {
    remoteSelected_ = remote;
    setup_->setEnabled(remote);
}

// Go keeps the choice the window started with. Local and Remote first change it, so Remote checks
// the remote button, enables Setup and then goes on exactly as a press on GO.
void OpeningWindow::ApplyMode(OpeningMode mode) {
    if (mode == OpeningMode::None) return;
    if (mode != OpeningMode::Go) {
        bool remote = mode == OpeningMode::Remote;
        // The check marks follow the choice, so that a failed connection
        // leaves the window showing what GO would do.
        (remote ? remote_ : local_)->setChecked(true);
        // setChecked alone would move the mark and leave remoteSelected_, which Go reads, at its
        // old value.
        SelectRemote(remote);
    }
    Go();
}

// The line is cleared first, so a message about an earlier connection does not stand beside new
// settings.
void OpeningWindow::OpenRemoteDetails() {
    SetStatus({});
    RemoteDialog dialog(this);
    RunModal(dialog);
    if (!dialog.SavedNote().isEmpty()) SetStatus(dialog.SavedNote());
}

void OpeningWindow::ShowBusy(bool busy) {
    // While work runs only Cancel answers; the window keeps painting.
    for (QWidget* w : std::initializer_list<QWidget*>{local_, remote_, go_, exit_}) w->setEnabled(!busy);
    // Setup depends on the choice as well as on the work, so ending the busy state must not enable
    // it for Local.
    setup_->setEnabled(!busy && remoteSelected_);
    cancel_->setVisible(busy);
    cancel_->setEnabled(busy);
    // The button that held the focus has just been disabled, and Cancel is the one wanted now.
    if (busy) cancel_->setFocus();
}

// The old cancel request is cleared before the button appears, so no new one can be lost. Returns
// when the work is done, which callers rely on: they read the variables the work filled in by
// reference right after it. The request itself stays set for them to query.
void OpeningWindow::RunWithCancel(const std::function<void()>& work) {
    RemoteClearCancel();
    ShowBusy(true);
    RunInBackground(work);
    ShowBusy(false);
}

void OpeningWindow::reject() {
    // Esc or the window's close while connecting: cancel, the window stays.
    if (BackgroundWorkRunning()) {
        RemoteCancel();
        return;
    }
    QDialog::reject();
}

// Ignoring the event keeps the window open; the running work still refers to it and to locals
// further up the stack.
void OpeningWindow::closeEvent(QCloseEvent* event) {
    if (BackgroundWorkRunning()) {
        RemoteCancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool OpeningWindow::AskCreate(const std::string& fileName) {
    const RemoteSettings& settings = CurrentRemoteSettings();
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    QString::fromStdString(TextOrEnglish("Opening.create", "No configuration file in %a on %b.",
                                                         settings.directory, RemoteServiceName()) +
                                           " " + TextOrEnglish("Opening.createfile", "Create %a?", fileName)),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(ObjectName(ui::OpeningCreate));
    // Enter and Esc both answer No, so a file is created on the server only by choosing Yes.
    ask.setDefaultButton(QMessageBox::No);
    return RunModal(ask) == QMessageBox::Yes;
}

// Works in two background steps, connecting with the choice of form and then reading, with the
// question about a new file between them on the window's thread. On success store and snapshot are
// both filled and the connection is left open; every failure leaves through giveUp.
bool OpeningWindow::OpenRemote(std::unique_ptr<ConfigStore>& store, SnapshotResult& snapshot) {
    // Called from the background, where widgets must not be touched, so the text is copied and set
    // on the window's thread.
    auto status = [this](const std::string& text) {
        OnWindowThread(this, [this, text] { SetStatus(QString::fromStdString(text)); });
    };
    // Quit is sent only while the connection is up. Callers build the error text as the argument,
    // so it is taken before the disconnect can change the last error. Returning false lets them
    // leave in one statement.
    auto giveUp = [this](const QString& text) {
        if (RemoteConnected()) RemoteCommand(remote::Quit, {});
        RemoteDisconnect();
        RemoteSetDeadline(0);
        SetStatus(text);
        return false;
    };
    bool connected = false;
    RemoteFormChoice choice;
    // One allowance covers connecting and choosing the form, and the reading too unless the create
    // question renews it.
    RemoteSetDeadline(RemoteWorkDeadlineMs);
    RunWithCancel([&] {
        connected = RemoteConnect(status);
        if (connected) choice = ChooseRemoteForm(formGiven_);
    });
    if (!connected) return giveUp(QString::fromStdString(RemoteErrorText(RemoteLastError())));
    if (!choice.answered) return giveUp(QString::fromStdString(RemoteErrorText(RemoteLastError())));
    const std::string fileName = ServerFileNameFor(choice.useTNI);
    const RemoteSettings& settings = CurrentRemoteSettings();
    // Three cases: the file exists and is read; only the other form exists, so a new file would
    // not be the one the server reads and the attempt ends; neither exists and the user is asked.
    if (!choice.exists) {
        if (choice.otherExists)
            return giveUp(QString::fromStdString(TextOrEnglish(
                "Opening.otherform", "There is no %a in %b: the server there reads its other form.", fileName,
                settings.directory)));
        if (!AskCreate(fileName))
            return giveUp(UiText("Opening.notcreated", "No configuration file was created in %a.", settings.directory));
        // The question took the user's time, not the service's.
        RemoteSetDeadline(RemoteWorkDeadlineMs);
    }
    store = std::make_unique<RemoteStore>(fileName);
    SetStatus(UiText("Opening.status.loading", "Loading the configuration"));
    RunWithCancel([&] {
        snapshot = ReadSnapshot(*store, [this](size_t done, size_t total) {
            OnWindowThread(this, [this, done, total] {
                SetStatus(QString::fromStdString(TextOrEnglish("Opening.status.reading",
                                                               "Reading the configuration (%a of %b)",
                                                               std::to_string(done), std::to_string(total))));
            });
            // False stops the reading after a cancel.
            return !RemoteCancelled();
        });
    });
    RemoteSetDeadline(0);
    // A connection lost during the reading counts as a failure even when the snapshot was not
    // marked cancelled.
    if (snapshot.cancelled || !RemoteConnected()) {
        RemoteError error = RemoteLastError();
        // A cancel between two requests may leave no fault recorded; this gives the message its
        // reason.
        if (snapshot.cancelled && error.fault == RemoteFault::None) error.fault = RemoteFault::Cancelled;
        return giveUp(QString::fromStdString(RemoteErrorText(error)));
    }
    return true;
}

void OpeningWindow::Go() {
    // The window goes on handling events during background work and the notebook, so Go could be
    // entered again. The flag is reset only when the remote opening fails, since otherwise the
    // window ends here.
    if (running_) return;
    running_ = true;
    std::unique_ptr<ConfigStore> store;
    SnapshotResult snapshot;
    if (remoteSelected_) {
        if (!OpenRemote(store, snapshot)) {
            running_ = false;  // the user may change the settings and try again
            return;
        }
    } else {
        SetStatus(UiText("Opening.status.loading", "Loading the configuration"));
        MarkLocalEditing();  // a Setup started here meanwhile says so
        store = std::make_unique<LocalStore>(ServerFileName());
        // Read directly on this thread, without progress or Cancel.
        snapshot = ReadSnapshot(*store);
    }
    // The snapshot is moved away and must not be used below. The store stays owned here, so it
    // outlives the notebook that writes through it.
    NotebookOutcome outcome = RunNotebookOn(this, *store, std::move(snapshot));
    exitStatus_ = outcome.exitStatus;
    std::string summary = outcome.summary;
    if (outcome.saved) {
        // Failed stands unless NotifyServer returns something else.
        NoticeResult notice = NoticeResult::Failed;
        if (remoteSelected_) {
            RemoteSetDeadline(RemoteTimeout());
            RunInBackground([&notice] { notice = NotifyServer(true); });
            RemoteSetDeadline(0);
        } else {
            notice = NotifyServer(false);
        }
        switch (notice) {
            case NoticeResult::Told:
                summary += " " + TextOrEnglish("Notify.told", "The server was told to reload.");
                break;
            case NoticeResult::NoServer:
                summary += " " + TextOrEnglish("Notify.noserver", "No server runs here, so none was told to reload.");
                break;
            case NoticeResult::Failed:
                summary += " " + TextOrEnglish("Notify.failed", "The server could not be told to reload.");
                break;
        }
    } else if (remoteSelected_ && RemoteConnected()) {
        RemoteSetDeadline(RemoteTimeout());
        RunInBackground([] { RemoteCommand(remote::Quit, {}); });
        RemoteSetDeadline(0);
    }
    // The window ends with the program: the outcome stays on standard output.
    SetStatus(QString::fromStdString(summary));
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    WriteRemoteSelected(remoteSelected_);
    accept();
}

// Stores the Local or Remote choice for the next start, which leaving by Esc or the close button
// does not do.
void OpeningWindow::Exit() {
    WriteRemoteSelected(remoteSelected_);
    accept();
}

}  // namespace bx::setup
