/*
 * Turns man page source into HTML in one pass over its lines. ManualHtml passes lines that begin
 * with a dot or an apostrophe to Writer::Request and sends other text through Inline to
 * Writer::Text. Inline resolves escapes and font switches, and Text expects its result: finished
 * HTML, not raw text. The Writer keeps at most one end tag pending in closing_; Open, Close and
 * the flags beside it decide where blocks, blanks and line ends go.
 */
#include "setup/shell/manual_html.h"

#include <vector>

namespace bx::setup {
namespace {

enum class Font { Roman, Bold, Italic };

void AppendEscaped(std::string& out, char c) {
    switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
    }
}

const char* OpenTag(Font f) { return f == Font::Bold ? "<b>" : f == Font::Italic ? "<i>" : ""; }
const char* CloseTag(Font f) { return f == Font::Bold ? "</b>" : f == Font::Italic ? "</i>" : ""; }

// Text with its escapes, in font `base`; \fB, \fI, \fR and \fP switch fonts.
std::string Inline(std::string_view text, Font base = Font::Roman) {
    std::string out = OpenTag(base);
    Font font = base, previous = base;
    // The old tag is closed before the new one opens, so font tags never nest: \fBx\fPy in Roman
    // gives a bold x and a plain y. The parameter must stay a copy, because \fP passes previous,
    // which is overwritten before next is used.
    auto setFont = [&](Font next) {
        out += CloseTag(font);
        previous = font;
        font = next;
        out += OpenTag(font);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash that ends the text has nothing to escape and is shown as it is.
        if (c != '\\' || i + 1 >= text.size()) {
            AppendEscaped(out, c);
            continue;
        }
        char e = text[++i];
        switch (e) {
            case '-':
                out += '-';
                break;
            case 'e':
            case '\\':
                out += '\\';
                break;
            // These print nothing. A text line that has to begin with a dot can be written with \&
            // before it, and ManualHtml then does not take it for a request.
            case '&':
            case '%':
                break;
            case ' ':
                out += "&nbsp;";
                break;
            case 'f':
                if (i + 1 < text.size()) {
                    char f = text[++i];
                    if (f == 'B') setFont(Font::Bold);
                    else if (f == 'I') setFont(Font::Italic);
                    else if (f == 'R') setFont(Font::Roman);
                    else if (f == 'P') setFont(previous);
                }
                break;
            // A two-letter name outside this list disappears; if fewer than two characters follow,
            // they come out as plain text.
            case '(':
                if (i + 2 < text.size()) {
                    std::string_view name = text.substr(i + 1, 2);
                    i += 2;
                    if (name == "aq") out += "'";
                    else if (name == "dq") out += "&quot;";
                    else if (name == "em") out += "&mdash;";
                    else if (name == "en") out += "&ndash;";
                    else if (name == "bu") out += "&bull;";
                    else if (name == "co") out += "&copy;";
                }
                break;
            default:
                AppendEscaped(out, e);
        }
    }
    out += CloseTag(font);
    return out;
}

// The arguments of a request: blanks separate them, double quotes group.
std::vector<std::string> Arguments(std::string_view rest) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) break;
        std::string arg;
        // A quote groups only at the start of an argument: a"b c gives a"b and c. An empty pair
        // still counts as an argument, and an unclosed quote runs to the end.
        if (rest[i] == '"') {
            ++i;
            while (i < rest.size() && rest[i] != '"') arg += rest[i++];
            ++i;
        } else {
            while (i < rest.size() && rest[i] != ' ') arg += rest[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// .BR a b c: the arguments in alternating fonts, without blanks between them.
std::string Alternating(const std::vector<std::string>& args, Font first, Font second) {
    std::string out;
    // Each argument is opened and closed in its own font: .BR ls (1) gives a bold ls followed
    // directly by a plain (1).
    for (size_t i = 0; i < args.size(); ++i) out += Inline(args[i], i % 2 == 0 ? first : second);
    return out;
}

// Builds the body of the page. An empty closing_ means that no block is open.
class Writer {
public:
    void Request(std::string_view name, std::string_view rest) {
        auto args = Arguments(rest);
        std::string joined;
        for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
        if (name == "TH") {
            Close();
            out_ += "<h1>" + Inline(args.empty() ? "" : args[0]) + "</h1>\n";
        } else if (name == "SH" || name == "SS") {
            Close();
            const char* tag = name == "SH" ? "h2" : "h3";
            out_ += std::string("<") + tag + ">" + Inline(joined) + "</" + tag + ">\n";
        } else if (name == "PP" || name == "LP" || name == "P") {
            // Only ends the block; the paragraph opens with the next text, so repeated requests
            // leave no empty ones.
            Close();
        } else if (name == "TP" || name == "TQ") {
            Close();
            // The term is whatever reaches Text next, which may come from a font macro; the
            // request's own arguments are not used.
            termNext_ = true;
        } else if (name == "IP") {
            Close();
            Open("<dl><dt>" + Inline(args.empty() ? "" : args[0]) + "</dt><dd>", "</dd></dl>");
        } else if (name == "RS" || name == "RE") {
            if (pre_) return;  // a display is indented already
            Close();
            // Written straight to out_, not kept in closing_, so that blocks can open and close
            // inside the indented part.
            out_ += name == "RS" ? "<blockquote>" : "</blockquote>\n";
        } else if (name == "nf") {
            Close();
            Open("<pre>", "</pre>");
            // Set after Open, which clears it through Close; termOpen_ in Text follows the same
            // order.
            pre_ = true;
        } else if (name == "fi") {
            Close();
        } else if (name == "br") {
            if (!closing_.empty()) out_ += "<br>";
        } else if (name == "B") {
            Text(Inline(joined, Font::Bold));
        } else if (name == "I") {
            Text(Inline(joined, Font::Italic));
        } else if (name == "BR") {
            Text(Alternating(args, Font::Bold, Font::Roman));
        } else if (name == "RB") {
            Text(Alternating(args, Font::Roman, Font::Bold));
        } else if (name == "BI") {
            Text(Alternating(args, Font::Bold, Font::Italic));
        } else if (name == "IB") {
            Text(Alternating(args, Font::Italic, Font::Bold));
        } else if (name == "IR") {
            Text(Alternating(args, Font::Italic, Font::Roman));
        } else if (name == "RI") {
            Text(Alternating(args, Font::Roman, Font::Italic));
        }
        // Everything else (.nh, .ad, .so, ...) shapes nothing we show.
    }

    void Text(const std::string& html) {
        if (termNext_) {
            termNext_ = false;
            Open("<dl><dt>" + html + "</dt><dd>", "</dd></dl>");
            termOpen_ = true;
            return;
        }
        if (closing_.empty()) Open("<p>", "</p>");
        if (termOpen_) {
            termOpen_ = false;  // the first line after the term: no blank before it
        } else if (!pre_ && !startOfBlock_) {
            // Source lines of one block are joined by a blank: one and two become "one two".
            out_ += ' ';
        }
        out_ += html;
        if (pre_) out_ += '\n';
        startOfBlock_ = false;
    }

    std::string Finish() {
        Close();
        return "<html><body>\n" + out_ + "</body></html>\n";
    }

private:
    void Open(const std::string& open, const std::string& close) {
        Close();
        out_ += open;
        closing_ = close;
        startOfBlock_ = true;
    }
    // May be called with nothing open; it then only resets the flags.
    void Close() {
        if (!closing_.empty()) out_ += closing_ + "\n";
        closing_.clear();
        pre_ = false;
        termOpen_ = false;
    }

    std::string out_;
    std::string closing_;  // what ends the open block
    bool termNext_ = false;
    bool termOpen_ = false;
    bool pre_ = false;
    bool startOfBlock_ = true;
};

}  // namespace

std::string ManualHtml(std::string_view page) {
    Writer writer;
    size_t pos = 0;
    while (pos <= page.size()) {
        size_t end = page.find('\n', pos);
        if (end == std::string_view::npos) end = page.size();
        std::string_view line = page.substr(pos, end - pos);
        pos = end + 1;
        // Has to come before line[0] is read. A final line break leaves one empty line to handle:
        // for a page of one letter and a line break, size 2, pos goes from 2 to 3 and the loop
        // ends.
        if (line.empty()) {
            if (pos > page.size()) break;
            continue;
        }
        if (line.substr(0, 3) == ".\\\"" || line.substr(0, 3) == "'\\\"") continue;  // a comment
        if (line[0] == '.' || line[0] == '\'') {
            std::string_view rest = line.substr(1);
            size_t blank = rest.find(' ');
            std::string_view name = rest.substr(0, blank);
            writer.Request(name, blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1));
            continue;
        }
        writer.Text(Inline(line));
    }
    return writer.Finish();
}

}  // namespace bx::setup
