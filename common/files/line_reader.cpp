/*
 * Builds lines from a block buffer that is refilled once it is used up. The position in the buffer
 * carries over between calls, and bytes read ahead stay there, so a handle should be read through
 * one reader only.
 */
#include "common/files/files.h"

namespace bx {

namespace {

// Drops a UTF-8 sequence left incomplete by the cut at the line's capacity.
void TrimPartialSequence(std::string& line) {
    size_t i = line.size();
    size_t continuation = 0;
    while (i > 0 && (static_cast<unsigned char>(line[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
        --i;
        ++continuation;
    }
    if (i == 0) return;
    unsigned char lead = static_cast<unsigned char>(line[i - 1]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A line cut after C3 has 1 of the 2 bytes this lead needs, so the C3 goes; a complete
    // sequence at the end stays.
    if (length > 1 && continuation + 1 < length) line.resize(i - 1);
}

}  // namespace

bool LineReader::Fill() {
    // End of file and a failed read are both final: later calls do not read again.
    if (eof_) return false;
    long n = ReadRaw(handle_, buffer_, sizeof buffer_);
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        return false;
    }
    pos_ = 0;
    count_ = static_cast<size_t>(n);
    return true;
}

bool LineReader::ReadLine(std::string& line, size_t capacity) {
    line.clear();
    const size_t room = capacity > 0 ? capacity - 1 : 0;  // one place is the text's end
    bool readAny = false, cut = false;
    while (true) {
        if (pos_ == count_ && !Fill()) break;
        char c = buffer_[pos_++];
        readAny = true;
        if (c == '\r') continue;
        if (c == '\n') break;
        if (line.size() < room) {
            line += c;
        } else {
            cut = true;
        }
    }
    if (cut) TrimPartialSequence(line);
    // An empty line and a last line without LF also count as read. After a failed read this can be
    // true for a partial line, so Failed() has to be asked as well.
    return readAny;
}

}  // namespace bx
