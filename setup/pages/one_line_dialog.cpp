/*
 * Builds a small modal dialog on the stack, asks for one line of text and hands it back as UTF-8
 * that fits the caller's size. The text goes from bytes to QString for the entry and back again,
 * and its length is limited twice, while typing and on return. The window position is restored
 * before the run and saved after it, whatever the answer was.
 */
#include "setup/pages/one_line_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/config/item_table.h"
#include "setup/pages/named.h"
#include "setup/pages/page.h"
#include "setup/ui/modal_seam.h"
#include "setup/ui/window_settings.h"

namespace bx::setup {
namespace {
constexpr int EntryMinimumWidth = 320;

// The prompt as a label whose first letter is its mnemonic.
QString LabelText(const QString& prompt) {
    QString text = prompt;
    // A literal & is doubled so that the label shows it and takes only the leading one as its
    // mnemonic: "R&D" becomes "&R&&D".
    text.replace('&', "&&");
    return prompt.isEmpty() ? text : "&" + text;
}
}  // namespace

std::string AskOneLine(QWidget* owner, std::string_view prompt, std::string_view text, size_t capacity) {
    QDialog dialog(owner);
    Named(&dialog, ui::OneLine);
    QString promptText = QString::fromUtf8(prompt.data(), static_cast<int>(prompt.size()));
    dialog.setWindowTitle(promptText);
    auto* label = Named(new QLabel(LabelText(promptText)), ui::OneLineLabel);
    auto* entry = Named(new QLineEdit(QString::fromUtf8(text.data(), static_cast<int>(text.size()))), ui::OneLineText);
    // Counts UTF-16 units, while capacity counts bytes with the ending NUL: 256 allows 255 letters
    // here, yet 255 times "é" is 510 bytes, so the text is cut once more after the run.
    entry->setMaxLength(static_cast<int>(capacity > 0 ? capacity - 1 : 0));
    entry->setMinimumWidth(EntryMinimumWidth);
    entry->setAccessibleName(promptText);
    label->setBuddy(entry);
    auto* buttons = new QDialogButtonBox;
    auto* ok = Named(buttons->addButton(PageText("Buttons.OK"), QDialogButtonBox::AcceptRole), ui::OneLineOk);
    auto* cancel =
        Named(buttons->addButton(PageText("Buttons.Cancel"), QDialogButtonBox::RejectRole), ui::OneLineCancel);
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(entry);
    layout->addWidget(buttons);
    RestoreWindowPosition(&dialog, "OneLine");
    int result = RunModal(dialog);
    SaveWindowPosition(&dialog, "OneLine");
    if (result != QDialog::Accepted) return {};
    std::string out = entry->text().toStdString();
    out.resize(UTF8CutLength(out, capacity > 0 ? capacity - 1 : 0));
    return out;
}

}  // namespace bx::setup
