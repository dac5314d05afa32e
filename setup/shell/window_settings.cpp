// Window positions and fonts in the Setup settings file.
#include "setup/shell/window_settings.h"

#include <algorithm>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "common/config/item_table.h"
#include "common/config/vellum.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

// Stands in stored text for the desktop's own sans family: FontText writes it in place of the real
// name and FontFromText turns it back, so the setting follows the desktop it is read on.
constexpr std::string_view DefaultFamilyName = "Helv";
constexpr std::string_view FontKey = "Font";
// At least this much of a restored window stays on a screen.
constexpr int VisibleMargin = 40;

QString DefaultSansFamily() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    return font.family();
}

// Positions mean nothing to a Wayland compositor: clients cannot place windows.
bool PositionsApply() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// A stored position from another screen layout is moved onto a visible screen.
QPoint ClampOntoScreen(QPoint pos, QSize size) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return pos;
    // Growing the size to the margin lets even a tiny or empty window reach the overlap asked for
    // below.
    QRect wanted(pos, size.expandedTo(QSize(VisibleMargin, VisibleMargin)));
    for (QScreen* screen : screens) {
        QRect overlap = screen->availableGeometry().intersected(wanted);
        if (overlap.width() >= VisibleMargin && overlap.height() >= VisibleMargin) return pos;
    }
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one when the window is
    // wider than the screen, which std::clamp does not allow. With an area from 0 to 1919 and a
    // width of 800, a stored x of 2500 becomes 1119.
    int x = std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - size.width()));
    int y = std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - size.height()));
    return {x, y};
}

std::string StoredFont(std::string_view app) {
    VellumHandle h = Vellum_OpenINIFile(SetupFileName());
    std::string font;
    if (!Vellum_INIValid(h) || !Vellum_INIGetString(h, app, FontKey, font, FontTextCapacity)) font.clear();
    Vellum_CloseINIFile(h);
    return font.empty() ? std::string(DefaultFontText) : font;
}

}  // namespace

// Splits at the first dot, so "10.Helv" gives 10 points in the default sans family, and later dots
// belong to the family name. Text without a dot or a usable size gives the application font
// unchanged.
QFont FontFromText(std::string_view text) {
    size_t dot = text.find('.');
    int points = 0;
    for (size_t i = 0; i < dot && i < text.size(); ++i) {
        // The size is tested before another digit is added, so it can't grow past 10009 and
        // overflow; one digit more resets it to 0, which rejects the text.
        if (text[i] < '0' || text[i] > '9' || points > 1000) {
            points = 0;
            break;
        }
        points = points * 10 + (text[i] - '0');
    }
    QFont font = QGuiApplication::font();
    if (dot == std::string_view::npos || points <= 0) return font;
    std::string_view family = text.substr(dot + 1);
    if (family.empty() || family == DefaultFamilyName) {
        font.setFamily(DefaultSansFamily());
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamily(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    }
    font.setPointSize(points);
    return font;
}

std::string FontText(const QFont& font) {
    int points = font.pointSize();
    // A font set in pixels reports -1 for both sizes; -1 + 0.5 truncates to 0, so the fallback of
    // 8 applies.
    if (points <= 0) points = static_cast<int>(font.pointSizeF() + 0.5);
    if (points <= 0) points = 8;
    std::string family =
        font.family() == DefaultSansFamily() ? std::string(DefaultFamilyName) : font.family().toStdString();
    std::string text = std::to_string(points) + "." + family;
    // StoredFont reads with a capacity of FontTextCapacity, so the text is kept one byte below it.
    return text.substr(0, UTF8CutLength(text, FontTextCapacity - 1));
}

void RestoreWindowPosition(QWidget* window, std::string_view label) {
    if (window == nullptr || !PositionsApply()) return;
    int32_t x = 0, y = 0;
    if (!Vellum_ReadWindowPosition(SetupFileName(), label, x, y)) return;
    // The frame size is used because move() places a window by its outer frame.
    window->move(ClampOntoScreen(QPoint(x, y), window->frameGeometry().size()));
}

void SaveWindowPosition(QWidget* window, std::string_view label) {
    if (window == nullptr || !PositionsApply()) return;
    VellumHandle h = Vellum_OpenINIFile(SetupFileName());
    bool valid = Vellum_INIValid(h);
    // The handle serves only to test the file and is closed before the store call, which works
    // from the file name.
    Vellum_CloseINIFile(h);
    // Only into a usable settings file: a damaged one is never replaced here.
    if (valid) Vellum_StoreWindowPosition(SetupFileName(), label, window->pos().x(), window->pos().y());
}

void RestoreWindowSettings(QWidget* window, std::string_view app) {
    if (window == nullptr) return;
    RestoreWindowPosition(window, app);
    window->setFont(FontFromText(StoredFont(app)));
}

void SaveWindowSettings(QWidget* window, std::string_view app, bool withFont) {
    if (window == nullptr) return;
    SaveWindowPosition(window, app);
    if (!withFont) return;
    VellumHandle h = Vellum_OpenINIFile(SetupFileName());
    // An unusable settings file is left alone here too, while the handle is closed either way.
    if (Vellum_INIValid(h)) Vellum_INIPutString(h, app, FontKey, FontText(window->font()));
    Vellum_CloseINIFile(h);
}

}  // namespace bx::setup
