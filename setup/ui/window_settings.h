#pragma once
// Window positions and fonts kept in the Setup settings file under a label
// (application = label, key "WindowPos": 8 bytes x, y; key "Font":
// "<points>.<family>"). Positions are clamped onto a visible screen; on
// Wayland they are neither restored nor stored.
#include <string>
#include <string_view>

#include <QFont>

class QWidget;

namespace bx::setup {

inline constexpr std::string_view DefaultFontText = "8.Helv";
inline constexpr size_t FontTextCapacity = 256;

// "8.Helv" -> 8 points of the default sans-serif face; "10.DejaVu Serif" -> that family.
QFont FontFromText(std::string_view text);
// The reverse: "<points>.<family>", cut to FontTextCapacity-1 bytes.
std::string FontText(const QFont& font);

void RestoreWindowSettings(QWidget* window, std::string_view app);
void SaveWindowSettings(QWidget* window, std::string_view app, bool withFont);
// Position only (the opening window, the remote dialog, the notebook).
void RestoreWindowPosition(QWidget* window, std::string_view label);
void SaveWindowPosition(QWidget* window, std::string_view label);

}  // namespace bx::setup
