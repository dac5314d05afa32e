#include "setup/pages/one_line_dialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/config/item_table.h"
#include "setup/pages/named.h"
#include "setup/shell/modal_seam.h"
#include "setup/shell/window_settings.h"

namespace bx::setup {

std::string AskOneLine(QWidget* owner, std::string_view prompt, std::string_view text, size_t capacity) {
    QDialog dialog(owner);
    Named(&dialog, ui::OneLine);
    dialog.setWindowTitle(QString::fromUtf8(prompt.data(), static_cast<int>(prompt.size())));
    auto* entry = Named(new QLineEdit(QString::fromUtf8(text.data(), static_cast<int>(text.size()))), ui::OneLineText);
    entry->setMaxLength(static_cast<int>(capacity > 0 ? capacity - 1 : 0));
    entry->setMinimumWidth(320);
    // Hidden default button: Enter ends the dialog with the text (a hidden
    // button is not pressed by the dialog itself, so the entry presses it).
    auto* ok = Named(new QPushButton(&dialog), ui::OneLineOk);
    ok->setDefault(true);
    ok->hide();
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(entry, &QLineEdit::returnPressed, ok, &QPushButton::click);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(entry);
    RestoreWindowPosition(&dialog, "OneLine");
    int result = RunModal(dialog);
    SaveWindowPosition(&dialog, "OneLine");
    if (result != QDialog::Accepted) return {};
    std::string out = entry->text().toStdString();
    out.resize(UTF8CutLength(out, capacity > 0 ? capacity - 1 : 0));
    return out;
}

}  // namespace bx::setup
