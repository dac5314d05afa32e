#pragma once
// Tells, from the bytes of a connection so far, whether the request reader
// could read the whole head from them without waiting for more: the
// connection loop gathers a head this way before a thread takes it.
#include <cstddef>
#include <string>
#include <string_view>

namespace bx {

class HeadScanner {
public:
    // bytes: everything received for this head so far (what an earlier
    // call saw, and more). True when the reader, given these bytes first,
    // stops reading the head within them: the empty line after the headers,
    // or a request line or header line that it refuses at once. Lines end
    // as the channel's ReadLine ends them (LF, CR LF). Each line is scanned
    // once it is whole, so a head that trickles in costs no rescans.
    bool Complete(std::string_view bytes);
    // The request's first line is whole: the reader would have read it
    // (and logged it) by now. FirstLine is that line as it reads it.
    bool FirstLineRead() const { return firstLineRead_; }
    const std::string& FirstLine() const { return firstLine_; }

private:
    enum class Phase { RequestLine, BlankLines, Headers, Done };
    Phase phase_ = Phase::RequestLine;
    size_t next_ = 0;      // where the first line not yet whole begins
    size_t searched_ = 0;  // no line end before this
    bool hostSeen_ = false;
    bool firstLineRead_ = false;
    std::string firstLine_;
};

}  // namespace bx
