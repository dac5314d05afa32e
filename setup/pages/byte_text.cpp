/*
 * Converts between stored bytes and widget text so that text the user left alone goes back as the
 * very bytes it came from.
 */
#include "setup/pages/byte_text.h"

#include "common/config/item_table.h"

namespace bx::setup {

QString ShownText(std::string_view bytes) {
    QString out;
    size_t run = 0;  // start of the current run of well-formed UTF-8
    size_t pos = 0;
    auto flush = [&](size_t end) {
        if (end > run) out += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(end - run));
    };
    while (pos < bytes.size()) {
        size_t len = UTF8SequenceLength(bytes, pos);
        if (len > 0) {
            pos += len;
            continue;
        }
        // No well-formed sequence starts here. For "a\xE9b" the run "a" is flushed, "é" is added
        // for the single byte, and a new run starts at index 2.
        flush(pos);
        out += QChar(static_cast<unsigned char>(bytes[pos]));
        run = ++pos;
    }
    flush(pos);
    return out;
}

std::string Utf8Bytes(const QString& text) { return text.toStdString(); }

std::string StoredBytes(const QString& text, std::string_view stored) {
    if (text == ShownText(stored)) return std::string(stored);
    return Utf8Bytes(text);
}

}  // namespace bx::setup
