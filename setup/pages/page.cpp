#include "setup/pages/page.h"

#include <QContextMenuEvent>
#include <QFontDialog>
#include <QMenu>

#include "setup/pages/named.h"
#include "setup/shell/language.h"
#include "setup/shell/modal_seam.h"

namespace bx::setup {

QString PageText(std::string_view key, std::string_view a) { return QString::fromStdString(Text(key, a)); }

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
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xAA));
    setPalette(p);
}

void NotebookPage::SetPageFont(const QFont& font) { setFont(font); }

void NotebookPage::contextMenuEvent(QContextMenuEvent* event) {
    if (fontChanging_) return;
    QMenu menu(this);
    QAction* fontAction = menu.addAction(PageText("Menu.Font"));
    if (menu.exec(event->globalPos()) == fontAction) ChangeFont();
}

void NotebookPage::ChangeFont() {
    if (fontChanging_) return;
    fontChanging_ = true;
    if (auto font = AskFont(this, this->font())) {
        setFont(*font);
        StorePageFont(this, FontGroup::MainNotebook);
    }
    fontChanging_ = false;
}

}  // namespace bx::setup
