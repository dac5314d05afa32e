// The TNI reader over arbitrary text: never crashes, and whatever it
// accepts writes back as text that reads as the same items, both plain and
// through the layout it was read with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/config/tni_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bx::ItemTable table;
    std::string error;
    bx::tni::Layout layout;
    if (!bx::tni::Parse(text, table, error, &layout)) return 0;
    bx::ItemTable again;
    if (!bx::tni::Parse(bx::tni::Format(table), again, error) || !(again == table)) abort();
    table.Put("fuzz", "k", "v");
    if (!bx::tni::Parse(bx::tni::Format(table, &layout), again, error) || !(again == table)) abort();
    return 0;
}
