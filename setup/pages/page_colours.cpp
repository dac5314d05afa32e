/*
 * Chooses the notebook's colours by comparing the luminance of a palette's window and text. A
 * palette with the darker window keeps its own colours; any other gets the fixed yellow, green and
 * dark text. Page palette, tab style sheet and warning colour all rest on this one decision, so
 * they match as long as they are given the same palette.
 */
#include "setup/pages/page_colours.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace bx::setup {
namespace {
const QColor PageYellow(0xFF, 0xFF, 0xAA);
const QColor TabGreen(0x80, 0xDB, 0xAA);
const QColor BorderGreen(0x4C, 0x9A, 0x74);
const QColor DarkText(0x10, 0x10, 0x10);
const QColor WarningOnLight(0xA0, 0x00, 0x00);
const QColor WarningOnDark(0xFF, 0x8A, 0x80);

// Linearises each sRGB channel and weights the three as WCAG does: black gives 0, white 1 and
// #2b2b2b about 0.024.
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    double la = Luminance(a), lb = Luminance(b);
    // The lighter colour is always on top, so the order of the arguments does not matter; white
    // and black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkPalette(const QPalette& palette) {
    return Luminance(palette.color(QPalette::Window)) < Luminance(palette.color(QPalette::WindowText));
}

QPalette PagePalette(const QPalette& base) {
    QPalette p = base;
    if (IsDarkPalette(base)) return p;
    // Text drawn on the page itself (labels, check boxes, group titles) is
    // dark on the yellow, whatever the theme says.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, PageYellow);
        p.setColor(group, QPalette::WindowText, DarkText);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, PageYellow);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x60));
    return p;
}

QString NotebookStyleSheet(const QPalette& base, int tabWidth, int tabHeight) {
    QColor pane = PageYellow, tab = TabGreen, border = BorderGreen, text = DarkText;
    if (IsDarkPalette(base)) {
        pane = base.color(QPalette::Window);
        tab = base.color(QPalette::Button);
        border = base.color(QPalette::Mid);
        text = base.color(QPalette::ButtonText);
    }
    // The first arg fills %1 to %4 in one pass, then each further one fills the lowest number
    // left, %5 and %6. The dark theme test matches background and color at the start of the tab
    // rule, so their order counts.
    return QString("QTabWidget::pane { background: %1; border: 1px solid %2; }"
                   "QTabBar::tab { background: %3; color: %4; min-width: %5px; min-height: %6px;"
                   " padding: 0 10px; border: 1px solid %2; margin-right: 2px; }"
                   "QTabBar::tab:!selected { margin-top: 4px; }"
                   "QTabBar::tab:focus { text-decoration: underline; }")
        .arg(pane.name(), border.name(), tab.name(), text.name())
        .arg(tabWidth)
        .arg(tabHeight);
}

QColor WarningColour(const QPalette& base) { return IsDarkPalette(base) ? WarningOnDark : WarningOnLight; }

void ShowAsWarning(QWidget* widget) {
    QPalette p = widget->palette();
    // The widget's own palette decides, even when its text is a warning already: dark red on
    // yellow still counts as light, so a repeated call gives the same colour.
    p.setColor(QPalette::WindowText, WarningColour(p));
    widget->setPalette(p);
}

}  // namespace bx::setup
