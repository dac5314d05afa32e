// The status line at the top of the screen and the copy behind it.
#include <mutex>
#include <string>

#include "common/console/console.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

struct StatusLine {
    std::mutex lock;  // guards the copy; taken before the screen lock
    std::string copy = std::string(StatusLineWidth, ' ');
};

StatusLine& Status() {
    static StatusLine* status = new StatusLine;  // never destroyed: threads may outlive main
    return *status;
}

// Caller holds the status lock.
void Redraw(const std::string& copy) {
    if (!HaveScreen()) return;
    ScreenGuard screen;
    WriteAt(0, 0, copy);
    WriteAt(1, 0, std::string(StatusLineWidth, ' '));
}

}  // namespace

void UpdateStatusLine(unsigned column, std::string_view text) {
    StatusLine& s = Status();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.copy[0] == ' ') {
        Redraw(s.copy);
        s.copy[0] = '.';
    }
    if (column >= StatusLineWidth) return;
    std::string_view shown = CutText(text, StatusLineWidth - column);
    s.copy.replace(column, shown.size(), shown);
    if (HaveScreen()) {
        ScreenGuard screen;
        WriteAt(0, column, shown);
    }
}

std::string StatusLineCopy() {
    StatusLine& s = Status();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.copy;
}

}  // namespace bx
