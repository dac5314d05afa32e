/*
 * Reads and writes the TNI text form of a configuration: [application] headers followed by key =
 * value lines. Parse cuts the text into lines, ParseLine takes a line apart with a LineScanner,
 * and ParseValue turns typed text into the raw bytes an ItemTable holds. Format goes the other way
 * and picks a type from the bytes, since the table stores none. Written values must read back as
 * the same bytes, so a change to one half may need its match in the other. A Layout, when given,
 * is told of the lines during Parse and takes over the writing.
 */
#include "common/config/tni_format.h"

#include <cstdint>

#include "common/config/hex_text.h"
#include "common/config/schema.h"
#include "common/config/vellum.h"
#include "common/text/little_endian.h"

namespace bx::tni {
namespace {

// Shared by reading (Word) and writing (NameText), so both agree on which names need quotes.
// Characters with a meaning in a line must stay out: with '=' admitted, "k=boolean 1" would give
// the name "k=boolean", and with ';' a bare name could start a line that reads as a comment.
bool IsBareChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '*' || c == '?' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Low byte first, whatever the machine: 8080 is 0x1F90 and gives 90 1F 00 00.
std::string LittleEndian(uint32_t v) {
    return LittleEndian32Bytes(v);
}

uint32_t FromLittleEndian(std::string_view b) { return ReadLittleEndian32(b); }

// A cursor over one line.
class LineScanner {
public:
    // Keeps a view, not a copy: the line must outlive the scanner and the views that Word returns.
    explicit LineScanner(std::string_view line) : s_(line) {}

    void SkipBlanks() {
        while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= s_.size();
    }
    // NUL stands for the end of the line, but a NUL in the text looks the same; AtEnd tells them
    // apart by position. Blanks are not skipped here, so callers skip them first.
    char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool Accept(char c) {
        SkipBlanks();
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    // A run of bare-name characters (possibly empty).
    std::string_view Word() {
        SkipBlanks();
        size_t start = pos_;
        while (pos_ < s_.size() && IsBareChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // A quoted string at the cursor; reason set on error.
    bool Quoted(std::string& out, std::string& reason) {
        SkipBlanks();
        if (Peek() != '"') {
            reason = "expected a quoted string";
            return false;
        }
        ++pos_;
        out.clear();
        // Between the quotes blanks, ';' and '#' are ordinary characters. The loop is left without
        // a return when the line ends before a closing quote.
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash as the last character has nothing to escape, so the string counts as
            // unterminated.
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'x': {
                    // Takes exactly two digits, of either case: \x41 gives 4 * 16 + 1 = 65. A
                    // digit beyond the end of the line counts as -1, and in "\x4" the closing
                    // quote is tried as the second digit and fails.
                    int hi = pos_ < s_.size() ? HexDigitValue(s_[pos_]) : -1;
                    int lo = pos_ + 1 < s_.size() ? HexDigitValue(s_[pos_ + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        reason = "bad \\x escape";
                        return false;
                    }
                    out.push_back(static_cast<char>(hi * 16 + lo));
                    pos_ += 2;
                    break;
                }
                default:
                    reason = std::string("unknown escape \\") + e;
                    return false;
            }
        }
        reason = "unterminated string";
        return false;
    }
    // A bare or quoted name, not empty.
    bool Name(std::string& out, std::string& reason, std::string_view what) {
        SkipBlanks();
        if (Peek() == '"') {
            if (!Quoted(out, reason)) return false;
        } else {
            out.assign(Word());
        }
        if (out.empty()) {
            reason = "missing " + std::string(what) + " name";
            return false;
        }
        return true;
    }
    // A decimal number up to limit.
    bool Number(uint64_t limit, uint64_t& value, std::string& reason) {
        SkipBlanks();
        size_t start = pos_;
        value = 0;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            value = value * 10 + static_cast<uint64_t>(s_[pos_] - '0');
            // Tested after each digit, so value is at most limit before the next multiplication;
            // with limits up to 4294967295 the 64-bit result can't overflow however many digits
            // follow. For a byte, 256 goes 2, 25, 256 and stops there.
            if (value > limit) {
                reason = "number out of range (0.." + std::to_string(limit) + ")";
                return false;
            }
            ++pos_;
        }
        // No digit at all ("-1", or a missing second port) and digits that run into other text
        // ("12ab") get the same message.
        if (pos_ == start || (pos_ < s_.size() && !IsBlank(s_[pos_]))) {
            reason = "expected a number";
            return false;
        }
        return true;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

// Turns the text after '=' into stored bytes. The type word is not kept: "byte 1" and "boolean 1"
// both store the single byte 01. Text left over after the value is for ParseLine to refuse.
bool ParseValue(LineScanner& in, std::string& value, std::string& reason) {
    in.SkipBlanks();
    if (in.Peek() == '"') return in.Quoted(value, reason);
    std::string_view kind = in.Word();
    uint64_t n = 0;
    if (kind == "cardinal") {
        if (!in.Number(UINT32_MAX, n, reason)) return false;
        value = LittleEndian(static_cast<uint32_t>(n));
    } else if (kind == "byte" || kind == "boolean") {
        if (!in.Number(kind == "byte" ? 255 : 1, n, reason)) return false;
        value.assign(1, static_cast<char>(n));
    } else if (kind == "ports") {
        uint64_t second = 0;
        if (!in.Number(UINT32_MAX, n, reason) || !in.Number(UINT32_MAX, second, reason)) return false;
        // The first port fills bytes 0 to 3 and the second bytes 4 to 7; ValueText splits them at
        // the same place.
        value = LittleEndian(static_cast<uint32_t>(n)) + LittleEndian(static_cast<uint32_t>(second));
    } else if (kind == "list") {
        std::vector<std::string> strings;
        while (!in.AtEnd()) {
            std::string s;
            if (!in.Quoted(s, reason)) return false;
            // NUL ends a string in the stored list and an empty string would look like the list's
            // end, so neither could be read back as given.
            if (s.empty() || s.find('\0') != std::string::npos) {
                reason = "a list string must be non-empty and hold no NUL";
                return false;
            }
            strings.push_back(std::move(s));
        }
        value = EncodeStringList(strings);
    } else if (kind == "hex") {
        // The digits must form one run: in "hex 0a 0B" the second group is left over and refused
        // by ParseLine. No digits at all give an empty value.
        std::string_view digits = in.AtEnd() ? std::string_view{} : in.Word();
        if (digits.size() % 2 != 0) {
            reason = "odd number of hex digits";
            return false;
        }
        auto bytes = HexDecode(digits);
        // Word also accepts letters such as z and signs such as '-', so the digits still have to
        // be checked here.
        if (!bytes) {
            reason = "bad hex digit";
            return false;
        }
        value = std::move(*bytes);
    } else {
        reason = kind.empty() ? "missing value" : "unknown value type '" + std::string(kind) + "'";
        return false;
    }
    return true;
}

// Loose is a blank or comment line; it leaves the table alone but a Layout still wants it.
enum class LineKind { Loose, Header, Item };

// Handles one line and carries the current application from line to line in app and haveApp. key
// and value hold fresh content only when kind comes back as Item.
bool ParseLine(std::string_view line, ItemTable& table, std::string& app, bool& haveApp, LineKind& kind,
               std::string& key, std::string& value, std::string& reason) {
    kind = LineKind::Loose;
    LineScanner in(line);
    if (in.AtEnd()) return true;
    char first = in.Peek();
    // A comment must begin the line: in "k = byte 1 ; note" the tail is an error. A key that
    // starts with one of these signs has to be quoted.
    if (first == ';' || first == '#') return true;
    if (in.Accept('[')) {
        std::string name;
        if (!in.Name(name, reason, "application")) return false;
        if (!in.Accept(']')) {
            reason = "expected ']'";
            return false;
        }
        if (!in.AtEnd()) {
            reason = "unexpected text after ']'";
            return false;
        }
        app = std::move(name);
        haveApp = true;
        kind = LineKind::Header;
        return true;
    }
    if (!in.Name(key, reason, "key")) return false;
    if (!in.Accept('=')) {
        reason = "expected '='";
        return false;
    }
    if (!ParseValue(in, value, reason)) return false;
    if (!in.AtEnd()) {
        reason = "unexpected text after the value";
        return false;
    }
    // Checked after the value, so a malformed item ahead of the first header is reported for its
    // own mistake.
    if (!haveApp) {
        reason = "item before any [application]";
        return false;
    }
    // Put would silently replace the earlier value. The search covers the whole application, so a
    // key repeated under a second [a] header is found as well.
    if (table.Find(app, key)) {
        reason = "duplicate key '" + key + "'";
        return false;
    }
    table.Put(app, key, value);
    kind = LineKind::Item;
    return true;
}

// Tells whether bytes can be shown as a quoted string. Tab, LF and CR pass because QuotedText has
// escapes for them; NUL, other control characters and 7F don't, which sends most small numbers on
// to the numeric forms. An empty value counts as text.
bool IsText(std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c < 0x20 || c == 0x7F) return false;
        if (c < 0x80) continue;
        // The lead byte gives the length of the sequence: C3 means 2, E2 means 3, F0 means 4. A
        // continuation byte in this place gives 0. C0 and C1 are refused because they could only
        // start overlong forms.
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || c == 0xC0 || c == 0xC1 || i + len > b.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return false;
        i += len - 1;
    }
    return true;
}

// Bytes that read back as exactly this list: non-empty strings, NUL each, final NUL.
bool IsStringList(std::string_view b) {
    // The shortest list is one character and two NULs. With the last NUL dropped, what remains
    // ends in a NUL, so the find below can't miss.
    if (b.size() < 3 || b.back() != '\0' || b[b.size() - 2] != '\0') return false;
    std::string_view body = b.substr(0, b.size() - 1);
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\0', start);
        // An empty string inside means these aren't list bytes: 50 00 00 00 is "P" followed by an
        // empty string, and so is left to be shown as cardinal 80.
        if (end == start || !IsText(body.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// All or nothing: the table and layout are emptied first and again on the first bad line, so a
// caller never gets half a file. error is written on failure only and keeps its old content on
// success.
bool Parse(std::string_view text, ItemTable& table, std::string& error, Layout* layout) {
    table.Clear();
    if (layout) layout->Clear();
    std::string app, key, value, reason;
    LineKind kind = LineKind::Loose;
    bool haveApp = false;
    size_t lineNo = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Accepts CR LF files. The layout also gets the line without its CR.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNo;
        if (!ParseLine(line, table, app, haveApp, kind, key, value, reason)) {
            error = "line " + std::to_string(lineNo) + ": " + reason;
            table.Clear();
            if (layout) layout->Clear();
            return false;
        }
        if (layout) {
            switch (kind) {
                case LineKind::Loose:
                    layout->NoteLoose(line);
                    break;
                case LineKind::Header:
                    layout->NoteHeader(app, line);
                    break;
                case LineKind::Item:
                    layout->NoteItem(app, key, line, value);
                    break;
            }
        }
        // Steps over the newline. A last line without one puts pos past the end, which stops the
        // loop; a final newline does not start another line.
        pos = end + 1;
    }
    if (layout) layout->NoteEnd();
    return true;
}

// The result holds no raw line break, which matters because Parse splits at newlines before it
// looks at quotes.
std::string QuotedText(std::string_view bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHexByte(c, out);
        } else {
            out.push_back(ch);  // printable ASCII and UTF-8 stay readable
        }
    }
    out += '"';
    return out;
}

// An empty name needs the quotes to show at all, though Name refuses it on reading.
std::string NameText(std::string_view name) {
    bool bare = !name.empty();
    for (char c : name) bare = bare && IsBareChar(static_cast<unsigned char>(c));
    return bare ? std::string(name) : QuotedText(name);
}

// The configuration's own boolean items read better as booleans than as bytes.
bool IsBooleanKey(std::string_view key) {
    // Compares the key alone, whatever the application. A boolean item added to the schema but not
    // here is still stored correctly; it just shows as "byte 1".
    for (const schema::ItemDef* def :
         {&schema::ResolveIP, &schema::EnableCommonLog, &schema::UseTNI, &schema::NamesSet, &schema::IPv4Only,
          &schema::RedirectToHTTPS})
        if (def->key == key) return true;
    return false;
}

// Picks the first form that fits the bytes, from the most readable to plain hex. The form may
// differ from the one typed, as 61 62 00 00 is written as list "ab" even if it was entered as
// cardinal 25185, but the bytes read back are the same.
std::string ValueText(std::string_view b, std::string_view key) {
    if (b.size() == 1 && (b[0] == 0 || b[0] == 1) && IsBooleanKey(key))
        return "boolean " + std::to_string(static_cast<int>(b[0]));
    if (IsText(b)) return QuotedText(b);
    if (IsStringList(b)) {
        std::string out = "list";
        for (const auto& s : DecodeStringList(b)) out += " " + QuotedText(s);
        return out;
    }
    if (b.size() == 1) return "byte " + std::to_string(static_cast<unsigned char>(b[0]));
    if (b.size() == 4) return "cardinal " + std::to_string(FromLittleEndian(b));
    if (b.size() == 8) {
        uint32_t first = FromLittleEndian(b.substr(0, 4)), second = FromLittleEndian(b.substr(4));
        // Larger halves make a pair of ports unlikely, so such values fall through to hex.
        if (first <= 65535 && second <= 65535) return "ports " + std::to_string(first) + " " + std::to_string(second);
    }
    std::string out = "hex";
    if (!b.empty()) out += ' ';
    return out + HexEncode(b);
}

// Without a layout, or with an empty one, writes the standard form: a blank line between sections
// and one line per item.
std::string Format(const ItemTable& table, const Layout* layout) {
    if (layout && !layout->Empty()) return layout->Format(table);
    std::string out;
    bool first = true;
    for (const auto& app : table.Apps()) {
        if (!first) out += '\n';
        first = false;
        out += "[" + NameText(app) + "]\n";
        // Gathers an application's items from the whole table, so items stored as a, b, a still
        // come out under one [a] header.
        for (const auto& item : table.Items())
            if (item.app == app) out += NameText(item.key) + " = " + ValueText(item.value, item.key) + "\n";
    }
    return out;
}

}  // namespace bx::tni
