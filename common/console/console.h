#pragma once
// The text screen: a VT100/ANSI terminal on standard output. Row 0 is the
// status line and row 1 stays blank; the scrolling output runs below them.
// With no terminal HaveScreen() is false and callers skip screen output.
#include <string_view>

namespace bx {

// Reads the terminal geometry and sets up the scrolling region. Idempotent.
// Until it runs, and after ResetTerminal, screen output does nothing.
void InitConsole();
bool HaveScreen();
unsigned ScreenColumns();  // 80 without a screen
unsigned ScreenRows();     // 25 without a screen

// The screen lock: callers hold it around each complete line and around
// every write at a fixed place. Recursive.
void ObtainScreen();
void ReleaseScreen();
struct ScreenGuard {
    ScreenGuard() { ObtainScreen(); }
    ~ScreenGuard() { ReleaseScreen(); }
    ScreenGuard(const ScreenGuard&) = delete;
    ScreenGuard& operator=(const ScreenGuard&) = delete;
};

// Scrolling output at the cursor; wraps at the right edge.
void WriteString(std::string_view text);
void WriteChar(char c);
void WriteNumber(long long value);
void NewLine();
// Write at a fixed place without moving the scrolling cursor; clipped to the width.
void WriteAt(unsigned row, unsigned column, std::string_view text);

// Re-read the geometry (on SIGWINCH).
void ConsoleResized();
// Restore the terminal (scrolling region, cursor); safe to call from any end
// path, takes no lock, acts once. Control characters in written text are
// shown as "?" so that client data never drives the terminal.
void ResetTerminal();

}  // namespace bx
