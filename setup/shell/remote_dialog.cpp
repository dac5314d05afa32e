/*
 * Edits the host, port, password and directory used for the remote server. The constructor fills
 * the entries from the current settings, and Save writes them back through SaveRemoteSettings.
 * Enter and closing the window both save and accept, while Esc leaves the settings as they were. A
 * note about how the password is kept goes to the caller through the dialog and also outlives it,
 * so that the next dialog can show it.
 */
#include "setup/shell/remote_dialog.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/config/item_table.h"
#include "setup/ui/object_names.h"
#include "setup/shell/startup.h"
#include "setup/ui/ui_text.h"
#include "setup/ui/window_settings.h"
#include "setup/store/password_vault.h"
#include "setup/store/remote_client.h"

namespace bx::setup {
namespace {

constexpr std::string_view PositionLabel = "Remote";
constexpr int MaxPort = 65535;
QString g_lastNote;  // user-interface thread only

// The limit counts UTF-8 bytes, while the entry's maximum length counts characters: twenty "é" fit
// an entry of 32 but take 40 bytes, so the text is cut again here.
std::string Cut(const QString& text, size_t bytes) {
    std::string s = text.toStdString();
    return s.substr(0, UTF8CutLength(s, bytes));
}

QLineEdit* MakeEntry(QWidget* parent, const ControlName& name, int maxLength) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(ObjectName(name));
    entry->setMaxLength(maxLength);
    return entry;
}

// The text comes later, from SetLabels.
QLabel* MakeLabel(QWidget* parent, const ControlName& name, QWidget* buddy) {
    auto* label = new QLabel(parent);
    label->setObjectName(ObjectName(name));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

RemoteDialog::RemoteDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(ObjectName(ui::Remote));
    host_ = MakeEntry(this, ui::RemoteHost, RemoteHostLength);
    port_ = MakeEntry(this, ui::RemotePort, 5);
    // The validator guides typing only. Save reads the text without asking it and checks the range
    // itself.
    port_->setValidator(new QIntValidator(0, MaxPort, port_));
    password_ = MakeEntry(this, ui::RemotePassword, RemotePasswordLength);
    password_->setEchoMode(QLineEdit::Password);
    directory_ = MakeEntry(this, ui::RemoteDirectory, RemoteDirectoryLength);
    hostLabel_ = MakeLabel(this, ui::RemoteHostLabel, host_);
    portLabel_ = MakeLabel(this, ui::RemotePortLabel, port_);
    passLabel_ = MakeLabel(this, ui::RemotePassLabel, password_);
    dirLabel_ = MakeLabel(this, ui::RemoteDirLabel, directory_);
    note_ = new QLabel(this);
    note_->setObjectName(ObjectName(ui::RemoteNote));
    note_->setWordWrap(true);

    // Enter ends the dialog through this hidden button.
    auto* save = new QPushButton(this);
    save->setObjectName(ObjectName(ui::RemoteSave));
    save->hide();
    connect(save, &QPushButton::clicked, this, [this] {
        Save();
        accept();
    });

    auto* form = new QFormLayout;
    form->addRow(hostLabel_, host_);
    form->addRow(portLabel_, port_);
    form->addRow(passLabel_, password_);
    form->addRow(dirLabel_, directory_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note_);
    host_->setMinimumWidth(fontMetrics().averageCharWidth() * 40);

    RestoreWindowPosition(this, PositionLabel);
    SetLabels();
    const RemoteSettings& settings = CurrentRemoteSettings();
    host_->setText(QString::fromStdString(settings.host));
    port_->setText(QString::number(settings.port));
    password_->setText(QString::fromStdString(settings.password));
    directory_->setText(QString::fromStdString(settings.directory));
    // Say before the user types it that a password will not be kept.
    std::string probe;
    // Only the result of the read matters; the probed password is not used. The vault is not asked
    // when a note is already known from earlier in this run.
    if (g_lastNote.isEmpty() &&
        CurrentVault().Read(VaultKey(settings.host, settings.port), probe) == VaultResult::Unavailable)
        g_lastNote =
            UiText("Remote.passwordnote", "No secret service is available: the password is kept for this run only");
    note_->setText(g_lastNote);
    // Hidden when empty, so it takes no space in the layout.
    note_->setVisible(!g_lastNote.isEmpty());
}

QString RemoteDialog::LastPasswordNote() { return g_lastNote; }

void RemoteDialog::SetLabels() {
    setWindowTitle(UiText("Remote.title", "Remote server details"));
    hostLabel_->setText(UiText("Remote.HostLabel", "Hostname"));
    portLabel_->setText(UiText("Remote.PortLabel", "Pemberly port"));
    passLabel_->setText(UiText("Remote.PassLabel", "Pemberly password"));
    dirLabel_->setText(UiText("Remote.DirLabel", "%a directory", ProductName));
}

void RemoteDialog::Save() {
    // A dialog can reach this twice, for instance by Enter and then a close event; only the first
    // call writes.
    if (saved_) return;
    saved_ = true;
    // Starts from the current settings, so whatever this dialog does not edit is stored unchanged.
    RemoteSettings settings = CurrentRemoteSettings();
    settings.host = Cut(host_->text(), RemoteHostLength);
    bool isNumber = false;
    uint32_t port = port_->text().toUInt(&isNumber);
    // An empty entry fails the conversion and 70000 is above the limit; both keep the port as it
    // was. 0 is accepted.
    if (isNumber && port <= MaxPort) settings.port = port;
    settings.password = Cut(password_->text(), RemotePasswordLength);
    settings.directory = Cut(directory_->text(), RemoteDirectoryLength);
    std::string note;
    SaveRemoteSettings(settings, &note);  // also the settings in memory, as stored
    savedNote_ = QString::fromStdString(note);
    // An empty note does not erase an earlier one, which stays for the next dialog.
    if (!note.empty()) g_lastNote = savedNote_;
    SaveWindowPosition(this, PositionLabel);
}

// A line edit passes Enter on to its parent after handling it, so Enter in an entry arrives here
// and ends the dialog before the default button handling of QDialog sees it.
void RemoteDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Save();
        accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Esc: reject, nothing written
}

// The base class is not called, because its close handling would reject the dialog. accept() makes
// the result the same as after Enter.
void RemoteDialog::closeEvent(QCloseEvent* event) {
    // Closing the window keeps what was typed, as Enter does.
    Save();
    event->accept();
    accept();
}

}  // namespace bx::setup
