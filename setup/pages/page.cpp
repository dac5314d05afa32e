/*
 * Gives notebook pages their shared behaviour: colours, context menu and font change, with helpers
 * for label texts and accessible names. A page takes its palette from the application's when it is
 * built and again when that one changes. A font chosen from the menu is set on the page first and
 * then announced by a signal that carries only the window and the group, so receivers can read the
 * font from the window.
 */
#include "setup/pages/page.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QMenu>

#include "setup/pages/named.h"
#include "setup/pages/page_colours.h"
#include "setup/ui/language.h"
#include "setup/ui/modal_seam.h"

namespace bx::setup {

QString PageText(std::string_view key, std::string_view a, std::string_view b) {
    return QString::fromStdString(Text(key, a, b));
}

void NameBuddies(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->buddy() == nullptr) continue;
        QString text = label->text();
        // Drops an & that no other follows: "&Name" becomes "Name", and a doubled "&&" leaves the
        // one & that is meant to be read.
        text.remove(QRegularExpression("&(?!&)"));  // the mnemonic marks
        label->buddy()->setAccessibleName(text);
    }
}

std::optional<QFont> AskFont(QWidget* parent, const QFont& current) {
    QFontDialog dialog(current, parent);
    Named(&dialog, ui::FontDialog);
    dialog.setWindowTitle(PageText("Main.FontTitle"));
    if (RunModal(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFont();
}

NotebookPage::NotebookPage(QWidget* parent) : QWidget(parent) {
    // The page colour is the window colour of the page's palette.
    setAutoFillBackground(true);
    setPalette(PagePalette(QApplication::palette()));
}

void NotebookPage::changeEvent(QEvent* event) {
    // A theme switched while Setup runs: light or dark page afresh.
    if (event->type() == QEvent::ApplicationPaletteChange) setPalette(PagePalette(QApplication::palette()));
    QWidget::changeEvent(event);
}

void NotebookPage::SetPageFont(const QFont& font) { setFont(font); }

void NotebookPage::contextMenuEvent(QContextMenuEvent* event) {
    if (fontChanging_) return;
    QMenu menu(this);
    QAction* fontAction = menu.addAction(PageText("Menu.Font"));
    // exec gives null when the menu is dismissed, which equals no action.
    if (menu.exec(event->globalPos()) == fontAction) ChangeFont();
}

void NotebookPage::ChangeFont() {
    if (fontChanging_) return;
    // The font dialog runs an event loop of its own, so this slot can be called again meanwhile;
    // the flag stays up until the emit below has returned.
    fontChanging_ = true;
    if (auto font = AskFont(this, this->font())) {
        setFont(*font);
        emit FontChanged(this, FontGroup::MainNotebook);
    }
    fontChanging_ = false;
}

}  // namespace bx::setup
