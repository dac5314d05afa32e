/*
 * Remembers the lines of a parsed TNI file and merges them with a table when writing. Loose lines
 * gather in pending_ until a header, an item or the end of the file claims them, and a header
 * waits in header_ until its first item proves the section is used. The Note calls must therefore
 * come in file order and finish with NoteEnd; Format then follows the table and looks lines up by
 * name.
 */
#include "common/config/tni_layout.h"

#include "common/config/tni_format.h"

namespace bx::tni {

void Layout::Clear() { *this = Layout(); }

void Layout::NoteLoose(std::string_view line) {
    pending_.append(line);
    pending_ += '\n';
}

// A header with no item of its own leaves no application in the table, so
// its line goes; the comments above it stay with what follows.
void Layout::SettleOpenHeader() {
    if (!header_.open) return;
    // These comments stood above anything gathered since, so they go in front.
    pending_.insert(0, header_.lines.before);
    header_ = OpenHeader();
}

void Layout::NoteHeader(std::string_view app, std::string_view line) {
    // This must come first: it returns an empty section's comments to pending_, which is claimed
    // below.
    SettleOpenHeader();
    if (!seenHeader_) {
        prologue_ = std::move(pending_);
        pending_.clear();
        seenHeader_ = true;
    }
    header_.open = true;
    header_.app.assign(app);
    header_.lines = {std::move(pending_), std::string(line), {}};
    pending_.clear();
}

void Layout::NoteItem(std::string_view app, std::string_view key, std::string_view line, std::string_view value) {
    if (header_.open) {
        if (headers_.find(header_.app) == headers_.end()) {
            headers_.emplace(header_.app, std::move(header_.lines));
            header_ = OpenHeader();
        } else {
            SettleOpenHeader();  // a section repeated: its items join the first one
        }
    }
    // The value is kept beside the line so that Format can tell whether the line still holds.
    items_[{std::string(app), std::string(key)}] = {std::move(pending_), std::string(line), std::string(value)};
    pending_.clear();
}

void Layout::NoteEnd() {
    SettleOpenHeader();
    epilogue_ = std::move(pending_);
    pending_.clear();
}

std::string Layout::Format(const ItemTable& table) const {
    std::string out = prologue_;
    bool any = false;
    for (const auto& app : table.Apps()) {
        auto header = headers_.find(app);
        if (header != headers_.end()) {
            out += header->second.before + header->second.line + '\n';
        } else {
            // Only a section the layout does not know gets a blank line; known ones bring their
            // own spacing in before.
            if (any) out += '\n';
            out += "[" + NameText(app) + "]\n";
        }
        any = true;
        for (const auto& item : table.Items()) {
            if (item.app != app) continue;
            auto known = items_.find({item.app, item.key});
            if (known != items_.end()) {
                out += known->second.before;
                // An unchanged value reuses the line exactly; a changed one keeps the comments
                // above and falls through to a freshly written line.
                if (known->second.value == item.value) {
                    out += known->second.line + '\n';
                    continue;
                }
            }
            out += NameText(item.key) + " = " + ValueText(item.value, item.key) + '\n';
        }
    }
    return out + epilogue_;
}

}  // namespace bx::tni
