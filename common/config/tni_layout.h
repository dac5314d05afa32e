#pragma once
// What a person wrote around the items of a TNI file: comment and blank
// lines, and the exact line of each item and section header. A rewrite
// through a layout changes only the lines of the items that changed, keeps
// each comment with the item or section it stands above, and drops it only
// with that item.
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/config/item_table.h"

namespace bx::tni {

class Layout {
public:
    void Clear();
    bool Empty() const { return prologue_.empty() && epilogue_.empty() && headers_.empty() && items_.empty(); }

    // Recording, in file order (used by Parse).
    void NoteLoose(std::string_view line);
    void NoteHeader(std::string_view app, std::string_view line);
    void NoteItem(std::string_view app, std::string_view key, std::string_view line, std::string_view value);
    void NoteEnd();

    // The table as text: items as the layout has them where their value is
    // unchanged, new ones in the plain form, comments where they stood.
    std::string Format(const ItemTable& table) const;

private:
    struct Lines {
        std::string before;  // comment and blank lines above, each ending in '\n'
        std::string line;    // the line itself, as written
        std::string value;   // the value that line holds (items only)
    };
    // A section header seen but not yet followed by an item.
    struct OpenHeader {
        bool open = false;
        std::string app;
        Lines lines;
    };
    void SettleOpenHeader();

    std::string prologue_;  // above the first section: the file's own comment
    std::string epilogue_;  // below the last item
    std::map<std::string, Lines, std::less<>> headers_;
    std::map<std::pair<std::string, std::string>, Lines> items_;
    std::string pending_;
    OpenHeader header_;
    bool seenHeader_ = false;
};

}  // namespace bx::tni
