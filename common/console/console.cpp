#include "common/console/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>

#include "common/console/screen_text.h"

namespace bx {

namespace {

constexpr unsigned DefaultColumns = 80, DefaultRows = 25;
// Row 0 is the status line and row 1 stays blank: output scrolls below them.
constexpr unsigned ScrollTop = 2;
// Pending output is written once it grows past this, even mid-line.
constexpr size_t PendingLimit = 16 * 1024;

struct Screen {
    std::recursive_mutex lock;
    unsigned depth = 0;   // holds of the lock
    std::string pending;  // output not yet written, flushed per line
};

// Never destroyed: threads left behind at the end may still write.
Screen& TheScreen() {
    static Screen* screen = new Screen;
    return *screen;
}

std::once_flag initOnce;
std::atomic<bool> present{false};  // standard output is a terminal
std::atomic<bool> enabled{false};  // geometry known and terminal not yet reset
std::atomic<bool> resetDone{false};
std::atomic<unsigned> columns{DefaultColumns}, rows{DefaultRows};
std::atomic<unsigned> cursorColumn{0};  // of the scrolling output

void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void Flush(Screen& s) {
    if (s.pending.empty()) return;
    WriteAll(s.pending);
    s.pending.clear();
}

// The screen lock as used inside this module: the outermost release writes.
class Hold {
public:
    Hold() : s_(TheScreen()) { ObtainScreen(); }
    ~Hold() { ReleaseScreen(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Screen& operator*() { return s_; }

private:
    Screen& s_;
};

void AppendNumber(std::string& out, unsigned value) {
    char digits[12];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// ESC[row;colH, zero-based arguments.
void AppendCursorTo(std::string& out, unsigned row, unsigned column) {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
}

void AppendScrollRegion(std::string& out, unsigned lastRow) {
    out += "\x1b[";
    AppendNumber(out, ScrollTop + 1);
    out += ';';
    AppendNumber(out, lastRow + 1);
    out += 'r';
}

// Geometry from the terminal; false when it reports no rows or columns.
bool ReadGeometry() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        columns = DefaultColumns;
        rows = DefaultRows;
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

void NewLineLocked(Screen& s) {
    s.pending += "\r\n";
    cursorColumn.store(0, std::memory_order_relaxed);
    Flush(s);
}

}  // namespace

void InitConsole() {
    std::call_once(initOnce, [] {
        if (!isatty(STDOUT_FILENO)) return;
        present = true;
        if (!ReadGeometry()) return;
        Hold hold;
        std::string& out = (*hold).pending;
        unsigned lastRow = rows - 1;
        if (rows > ScrollTop) {
            // Push what the screen shows into the terminal's history, then
            // keep the top rows out of the scrolling.
            AppendCursorTo(out, lastRow, 0);
            out.append(rows, '\n');
            AppendScrollRegion(out, lastRow);
            AppendCursorTo(out, ScrollTop, 0);
        } else {
            out += '\r';
        }
        cursorColumn = 0;
        enabled = true;
    });
}

bool HaveScreen() { return present.load(std::memory_order_relaxed); }

unsigned ScreenColumns() { return enabled.load(std::memory_order_relaxed) ? columns.load() : DefaultColumns; }

unsigned ScreenRows() { return enabled.load(std::memory_order_relaxed) ? rows.load() : DefaultRows; }

void ObtainScreen() {
    Screen& s = TheScreen();
    s.lock.lock();
    ++s.depth;
}

void ReleaseScreen() {
    Screen& s = TheScreen();
    if (s.depth > 0 && --s.depth == 0) Flush(s);
    s.lock.unlock();
}

void WriteString(std::string_view text) {
    if (!enabled.load(std::memory_order_relaxed)) return;
    Hold hold;
    Screen& s = *hold;
    const unsigned width = columns.load(std::memory_order_relaxed);
    unsigned column = cursorColumn.load(std::memory_order_relaxed);
    size_t pos = 0;
    while (pos < text.size()) {
        if (column >= width) {
            s.pending += "\r\n";
            column = 0;
        }
        pos = AppendScreenCharacter(text, pos, s.pending);
        ++column;
    }
    cursorColumn.store(column, std::memory_order_relaxed);
    if (s.pending.size() > PendingLimit) Flush(s);
}

void WriteChar(char c) { WriteString(std::string_view(&c, 1)); }

void WriteNumber(long long value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    WriteString(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void NewLine() {
    if (!enabled.load(std::memory_order_relaxed)) return;
    Hold hold;
    NewLineLocked(*hold);
}

void WriteAt(unsigned row, unsigned column, std::string_view text) {
    if (!enabled.load(std::memory_order_relaxed)) return;
    Hold hold;
    Screen& s = *hold;
    const unsigned width = columns.load(std::memory_order_relaxed);
    if (row >= rows.load(std::memory_order_relaxed) || column >= width) return;
    s.pending +=
        "\x1b"
        "7";
    AppendCursorTo(s.pending, row, column);
    size_t pos = 0;
    for (unsigned room = width - column; pos < text.size() && room > 0; --room) {
        pos = AppendScreenCharacter(text, pos, s.pending);
    }
    s.pending +=
        "\x1b"
        "8";
    Flush(s);
}

void ConsoleResized() {
    if (!HaveScreen() || resetDone.load()) return;
    Hold hold;
    Screen& s = *hold;
    Flush(s);
    if (!ReadGeometry()) {
        enabled = false;
        return;
    }
    const unsigned lastRow = rows - 1;
    if (rows > ScrollTop) {
        // The terminal may have moved lines into the top rows: clear them
        // (the status line is repainted by its owner) and go on at the bottom.
        AppendScrollRegion(s.pending, lastRow);
        for (unsigned row = 0; row < ScrollTop; ++row) {
            AppendCursorTo(s.pending, row, 0);
            s.pending += "\x1b[2K";
        }
        AppendCursorTo(s.pending, lastRow, 0);
    } else {
        s.pending += "\x1b[r\r";
    }
    cursorColumn = 0;
    enabled = true;
    Flush(s);
}

void ResetTerminal() {
    // No lock here: this runs on fatal paths, where the lock may be held by
    // a thread that will never release it. One write, once.
    if (!HaveScreen() || resetDone.exchange(true)) return;
    enabled = false;
    std::string out =
        "\x1b"
        "7"
        "\x1b[r"
        "\x1b"
        "8"
        "\x1b[?25h";
    if (cursorColumn.load(std::memory_order_relaxed) != 0) out += "\r\n";
    WriteAll(out);
}

}  // namespace bx
