#include "setup/shell/opening_window.h"

#include <QButtonGroup>
#include <cstdio>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "setup/shell/modal_seam.h"
#include "setup/shell/notebook.h"
#include "setup/shell/object_names.h"
#include "setup/shell/remote_dialog.h"
#include "setup/shell/server_notice.h"
#include "setup/shell/ui_text.h"
#include "setup/store/remote_client.h"
#include "setup/store/local_store.h"
#include "setup/store/remote_store.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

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
    layout->addWidget(status_, 3, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    status_->setMinimumWidth(fontMetrics().averageCharWidth() * 50);

    SetLabels();
    local_->setChecked(!remoteSelected_);
    remote_->setChecked(remoteSelected_);
    setup_->setEnabled(remoteSelected_);
    SetStatus(QString::fromStdString(start.notice));

    connect(local_, &QRadioButton::clicked, this, [this] { SelectRemote(false); });
    connect(remote_, &QRadioButton::clicked, this, [this] { SelectRemote(true); });
    connect(setup_, &QPushButton::clicked, this, &OpeningWindow::OpenRemoteDetails);
    connect(go_, &QPushButton::clicked, this, &OpeningWindow::Go);
    connect(exit_, &QPushButton::clicked, this, &OpeningWindow::Exit);
}

void OpeningWindow::SetLabels() {
    setWindowTitle(UiText("Opening.title", "Bramblex setup"));
    label_->setText(UiText("Opening.label", "Configuration to edit:"));
    local_->setText(UiText("Opening.local", "&Local"));
    remote_->setText(UiText("Opening.remote", "&Remote"));
    setup_->setText(UiText("Opening.setup", "&Setup..."));
    go_->setText(UiText("Opening.go", "&GO"));
    exit_->setText(UiText("Opening.exit", "E&xit"));
    status_->setAccessibleName(UiText("Opening.status", "Status"));
}

void OpeningWindow::SetStatus(const QString& text) {
    status_->setText(text);
    // The connection is made on this thread: paint the progress now.
    if (isVisible()) status_->repaint();
}

void OpeningWindow::SelectRemote(bool remote) {
    remoteSelected_ = remote;
    setup_->setEnabled(remote);
}

void OpeningWindow::ApplyMode(OpeningMode mode) {
    if (mode == OpeningMode::None) return;
    if (mode != OpeningMode::Go) {
        bool remote = mode == OpeningMode::Remote;
        // The check marks follow the choice, so that a failed connection
        // leaves the window showing what GO would do.
        (remote ? remote_ : local_)->setChecked(true);
        SelectRemote(remote);
    }
    Go();
}

void OpeningWindow::OpenRemoteDetails() {
    SetStatus({});
    RemoteDialog dialog(this);
    RunModal(dialog);
    if (!dialog.SavedNote().isEmpty()) SetStatus(dialog.SavedNote());
}

void OpeningWindow::Go() {
    if (running_) return;
    running_ = true;
    if (remoteSelected_ &&
        !RemoteConnect([this](const std::string& text) { SetStatus(QString::fromStdString(text)); })) {
        running_ = false;  // the user may change the settings and try again
        return;
    }
    SetStatus(UiText("Opening.status.loading", "Loading the configuration"));
    std::unique_ptr<ConfigStore> store;
    if (remoteSelected_) {
        store = std::make_unique<RemoteStore>(ServerFileName());
    } else {
        store = std::make_unique<LocalStore>(ServerFileName());
    }
    NotebookOutcome outcome = RunNotebook(this, *store);
    exitStatus_ = outcome.exitStatus;
    std::string summary = outcome.summary;
    if (outcome.saved) {
        switch (NotifyServer(remoteSelected_)) {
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
    } else if (remoteSelected_) {
        RemoteCommand('Q', {});
    }
    // The window ends with the program: the outcome stays on standard output.
    SetStatus(QString::fromStdString(summary));
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    WriteRemoteSelected(remoteSelected_);
    accept();
}

void OpeningWindow::Exit() {
    WriteRemoteSelected(remoteSelected_);
    accept();
}

}  // namespace bx::setup
