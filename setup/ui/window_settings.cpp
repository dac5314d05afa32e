// Window positions and fonts in the Setup settings file.
#include "setup/ui/window_settings.h"

#include <algorithm>
#include <optional>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <QWidget>

#include "common/config/item_table.h"
#include "common/config/vellum.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

constexpr std::string_view DefaultFamilyName = "Helv";
constexpr std::string_view FontKey = "Font";
// At least this much of a restored window stays on a screen.
constexpr int VisibleMargin = 40;
// Room left on the screen for a window manager's frame and title bar.
constexpr int FrameAllowance = 16, TitleAllowance = 32;

QString DefaultSansFamily() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    return font.family();
}

// Positions mean nothing to a Wayland compositor: clients cannot place windows.
bool PositionsApply() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// A stored position from another screen layout is moved onto a visible
// screen; `frame` keeps the window's frame on it too.
QPoint ClampOntoScreen(QPoint pos, QSize size, QMargins frame = {}) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return pos;
    QRect wanted(pos, size.expandedTo(QSize(VisibleMargin, VisibleMargin)));
    for (QScreen* screen : screens) {
        QRect overlap = screen->availableGeometry().intersected(wanted);
        if (overlap.width() >= VisibleMargin && overlap.height() >= VisibleMargin) return pos;
    }
    QRect area = QGuiApplication::primaryScreen()->availableGeometry().marginsRemoved(frame);
    int x = std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - size.width()));
    int y = std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - size.height()));
    return {x, y};
}

// The window's size bounded by its screen (a large font or a scale factor
// of 2 on a small screen must not push the window's buttons off it).
void FitOntoScreen(QWidget* window) {
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QSize room = screen->availableGeometry().size() - QSize(FrameAllowance, FrameAllowance + TitleAllowance);
    QSize fitted = window->size().boundedTo(room);
    if (fitted != window->size()) window->resize(fitted);
}

// Positions are those of the window's inside, not of its frame: a window
// manager may put the frame above the point asked for or around it, and a
// stored frame position then creeps by the title bar's height on every
// start. The inside is placed where asked (static gravity), whatever the frame.
void FitAndPlace(QWidget* window, std::optional<QPoint> inside) {
    FitOntoScreen(window);
    if (!inside) return;
    QSize size = window->size();
    QMargins frame = window->windowHandle() != nullptr ? window->windowHandle()->frameMargins() : QMargins();
    window->setGeometry(QRect(ClampOntoScreen(*inside, size, frame), size));
}

class PlaceOnShow : public QObject {
public:
    PlaceOnShow(QWidget* window, std::optional<QPoint> inside) : QObject(window), inside_(inside) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent()) {
            FitAndPlace(static_cast<QWidget*>(watched), inside_);
            deleteLater();
        }
        return false;
    }

private:
    std::optional<QPoint> inside_;
};

std::string StoredFont(std::string_view app) {
    VellumHandle h = Vellum_OpenINIFile(SetupFileName());
    std::string font;
    if (!Vellum_INIValid(h) || !Vellum_INIGetString(h, app, FontKey, font, FontTextCapacity)) font.clear();
    Vellum_CloseINIFile(h);
    return font.empty() ? std::string(DefaultFontText) : font;
}

}  // namespace

QFont FontFromText(std::string_view text) {
    size_t dot = text.find('.');
    int points = 0;
    for (size_t i = 0; i < dot && i < text.size(); ++i) {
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
    if (points <= 0) points = static_cast<int>(font.pointSizeF() + 0.5);
    if (points <= 0) points = 8;
    std::string family =
        font.family() == DefaultSansFamily() ? std::string(DefaultFamilyName) : font.family().toStdString();
    std::string text = std::to_string(points) + "." + family;
    return text.substr(0, UTF8CutLength(text, FontTextCapacity - 1));
}

void RestoreWindowPosition(QWidget* window, std::string_view label) {
    if (window == nullptr) return;
    std::optional<QPoint> stored;
    int32_t x = 0, y = 0;
    if (PositionsApply() && Vellum_ReadWindowPosition(SetupFileName(), label, x, y)) stored = QPoint(x, y);
    if (window->isVisible()) {
        FitAndPlace(window, stored);
        return;
    }
    // Fitted and placed when it is shown: only then is its size final.
    window->installEventFilter(new PlaceOnShow(window, stored));
}

void SaveWindowPosition(QWidget* window, std::string_view label) {
    if (window == nullptr || !PositionsApply()) return;
    VellumHandle h = Vellum_OpenINIFile(SetupFileName());
    bool valid = Vellum_INIValid(h);
    Vellum_CloseINIFile(h);
    // Only into a usable settings file: a damaged one is never replaced here.
    QPoint at = window->geometry().topLeft();
    if (valid) Vellum_StoreWindowPosition(SetupFileName(), label, at.x(), at.y());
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
    if (Vellum_INIValid(h)) Vellum_INIPutString(h, app, FontKey, FontText(window->font()));
    Vellum_CloseINIFile(h);
}

}  // namespace bx::setup
