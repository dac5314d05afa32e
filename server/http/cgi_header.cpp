// A CGI program's header section: where it ends, which lines go on to the
// client, and the status it asks for.
#include <cctype>
#include <string>

#include "common/text/ascii_case.h"
#include "server/http/cgi_parts.h"

namespace bx {

namespace {

// Field-name characters (RFC 9110 "token").
bool IsTokenChar(char c) {
    // Ranges rather than isalnum, whose answer depends on the locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "Name: value" with a token name and no control byte in the value: what a
// strict client accepts. Anything else would break the response's framing.
bool IsHeaderField(std::string_view line, std::string_view& name, std::string_view& value) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    name = line.substr(0, colon);
    // A space is no token character, so "Status : 404" is refused.
    for (char c : name)
        if (!IsTokenChar(c)) return false;
    value = line.substr(colon + 1);
    for (char c : value) {
        // As a plain char, a byte from 0x80 up may be negative and would count as a control byte.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return true;
}

struct Reason {
    int status;
    std::string_view text;
};
constexpr Reason StandardReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
};

std::string_view StandardReason(int status) {
    for (const Reason& reason : StandardReasons)
        if (reason.status == status) return reason.text;
    return "";
}

// Fields the server frames the response with itself.
constexpr std::string_view OwnFields[] = {"Content-Length", "Transfer-Encoding", "Connection"};

}  // namespace

// Returns how many bytes belong to the header section; the rest is body. "A: b", CR LF, CR LF,
// "hi" gives 8 and leaves "hi". The state is kept between calls, so a line may be split over
// several reads, and once the section has ended each call returns 0.
size_t CGIHeader::Feed(std::string_view data) {
    if (done_) return 0;
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (c == '\n') {
            if (lineLength_ == 0) {
                done_ = true;
                Parse();
                return i + 1;
            }
            lineLength_ = 0;
        } else if (c != '\r') {
            // CR is left out of the count, so a line of just CR LF counts as blank.
            ++lineLength_;
        }
        section_.push_back(c);
        // A section that reaches the limit ends here, even inside a line; what follows counts as
        // body.
        if (section_.size() >= CGIHeaderLimit) {
            done_ = true;
            Parse();
            return i + 1;
        }
    }
    return data.size();
}

// For output that stops without a blank line: all of it is read as header lines.
void CGIHeader::End() {
    if (done_) return;
    done_ = true;
    Parse();
}

void CGIHeader::Parse() {
    bool statusGiven = false, location = false;
    std::string_view rest = section_;
    while (!rest.empty()) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view name, value;
        // A line that is no field is dropped, and the next ones are still read.
        if (line.empty() || !IsHeaderField(line, name, value)) continue;
        if (EqualsNoCase(name, "Status")) {
            // "Status: 404 Not Found"; a code outside 200-599 is ignored.
            if (value.size() >= 3 && isdigit(static_cast<unsigned char>(value[0])) &&
                isdigit(static_cast<unsigned char>(value[1])) && isdigit(static_cast<unsigned char>(value[2])) &&
                (value.size() == 3 || value[3] == ' ')) {
                int code = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
                if (code >= 200 && code <= 599) {
                    status_ = code;
                    std::string_view reason = value.substr(3);
                    while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
                    // Left empty by a bare "404"; StatusLine then picks the text.
                    reason_ = std::string(reason);
                    statusGiven = true;
                }
            }
            // Status is an instruction to the server, so it is not passed on, even when its code
            // was refused.
            continue;
        }
        bool own = false;
        for (std::string_view field : OwnFields) own = own || EqualsNoCase(name, field);
        if (own) continue;
        if (EqualsNoCase(name, "Location")) location = true;
        lines_.emplace_back(line);
    }
    // Decided after the loop, so a valid Status wins wherever it stands: Location alone gives 302,
    // while with "Status: 301" it stays 301.
    if (!statusGiven && location) status_ = 302;
    section_.clear();
    section_.shrink_to_fit();
}

// The program's own reason comes first, then the caller's for 200, then the table: "Status: 404"
// alone gives "HTTP/1.1 404 Not Found". A code that is not in the table leaves the reason empty
// after the space.
std::string CGIHeader::StatusLine(std::string_view defaultReason) const {
    std::string line = "HTTP/1.1 " + std::to_string(status_) + " ";
    if (!reason_.empty()) {
        line += reason_;
    } else if (status_ == 200) {
        line += defaultReason;
    } else {
        line += StandardReason(status_);
    }
    return line;
}

}  // namespace bx
