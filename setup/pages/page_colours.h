#pragma once
// The notebook's colours: yellow pages and green tabs with dark text in a
// light theme; in a dark theme the theme's own colours, so that no text is
// ever light on yellow.
#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace bx::setup {

// A palette whose window colour is darker than its text.
bool IsDarkPalette(const QPalette& palette);
// The palette of a notebook page, from the application's.
QPalette PagePalette(const QPalette& base);
// The style sheet of the notebook's tab widget, tabs of the given size.
QString NotebookStyleSheet(const QPalette& base, int tabWidth, int tabHeight);
// Text that warns (a refused entry, a domain that can never be reached).
QColor WarningColour(const QPalette& base);
// Gives a label or line the warning colour (again after a theme change).
void ShowAsWarning(QWidget* widget);
// WCAG contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace bx::setup
