#pragma once
// "Remote server details": host, port, password and directory of the remote
// configuration service. Enter (or closing the window) saves them to the
// Setup settings file, the password to the keyring; Esc discards.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace bx::setup {

inline constexpr int RemoteHostLength = 511;
inline constexpr int RemotePasswordLength = 31;
inline constexpr int RemoteDirectoryLength = 255;

class RemoteDialog : public QDialog {
    Q_OBJECT
public:
    explicit RemoteDialog(QWidget* owner);
    // The keyring notice of the last save ("" when the keyring holds the password).
    static QString LastPasswordNote();
    // The notice of this dialog's save ("" when none or not saved).
    QString SavedNote() const { return savedNote_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetLabels();
    void Save();

    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* password_;
    QLineEdit* directory_;
    QLabel* hostLabel_;
    QLabel* portLabel_;
    QLabel* passLabel_;
    QLabel* dirLabel_;
    QLabel* note_;
    bool saved_ = false;
    QString savedNote_;
};

}  // namespace bx::setup
