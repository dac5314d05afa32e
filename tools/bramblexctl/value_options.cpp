/*
 * Turns a typed value option and its operands into the raw bytes of a configuration item. The
 * first argument selects a branch, which checks the operand count, then the operands, and then
 * encodes them. Failure is an empty optional with the reason in error; an empty string inside the
 * optional is still a valid value.
 */
#include "tools/bramblexctl/value_options.h"

#include <cstdint>

#include "common/config/hex_text.h"
#include "common/config/vellum.h"
#include "common/text/little_endian.h"

namespace bx::ctl {
namespace {

// The limit is tested after each digit, which also rules out overflow: before a multiplication
// value is at most limit, and ten times UINT32_MAX plus 9 fits in 64 bits. With limit 255, "256"
// goes 2, 25, 256 and is refused. Signs and spaces are refused, leading zeros accepted.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) return false;
    }
    return true;
}

std::string LittleEndian(uint32_t v) {
    return LittleEndian32Bytes(v);
}

}  // namespace

std::optional<std::string> ParseValueOptions(const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) {
        error = "missing value option";
        return std::nullopt;
    }
    const std::string& option = args[0];
    size_t operands = args.size() - 1;
    // Writes error itself on a mismatch, so callers just return. It must succeed before args[1] or
    // args[2] is read.
    auto wantOperands = [&](size_t n) {
        if (operands == n) return true;
        error = option + " takes " + std::to_string(n) + (n == 1 ? " operand" : " operands");
        return false;
    };
    uint64_t n = 0, m = 0;
    if (option == "--cardinal") {
        if (!wantOperands(1)) return std::nullopt;
        if (!ParseNumber(args[1], UINT32_MAX, n)) {
            error = "--cardinal needs a number 0..4294967295, not '" + args[1] + "'";
            return std::nullopt;
        }
        return LittleEndian(static_cast<uint32_t>(n));
    }
    if (option == "--boolean" || option == "--byte") {
        if (!wantOperands(1)) return std::nullopt;
        uint64_t limit = option == "--boolean" ? 1 : 255;
        if (!ParseNumber(args[1], limit, n)) {
            error = option + " needs a number 0.." + std::to_string(limit) + ", not '" + args[1] + "'";
            return std::nullopt;
        }
        // Count and character form: 0 gives a string of length one holding a zero byte, not an
        // empty one.
        return std::string(1, static_cast<char>(n));
    }
    if (option == "--string") {
        if (!wantOperands(1)) return std::nullopt;
        return args[1];
    }
    if (option == "--string-list") {
        std::vector<std::string> strings(args.begin() + 1, args.end());
        for (const auto& s : strings) {
            if (s.empty()) {
                error = "--string-list: an empty string would end the list";
                return std::nullopt;
            }
        }
        // With no operands the loop is skipped and an empty list is encoded.
        return EncodeStringList(strings);
    }
    if (option == "--port-pair") {
        if (!wantOperands(2)) return std::nullopt;
        if (!ParseNumber(args[1], UINT32_MAX, n) || !ParseNumber(args[2], UINT32_MAX, m)) {
            error = "--port-pair needs two numbers 0..4294967295";
            return std::nullopt;
        }
        // First operand first, low byte first: 80 and 443 give 50 00 00 00 BB 01 00 00 in hex.
        return LittleEndian(static_cast<uint32_t>(n)) + LittleEndian(static_cast<uint32_t>(m));
    }
    if (option == "--hex") {
        if (!wantOperands(1)) return std::nullopt;
        const std::string& digits = args[1];
        // An odd count gets its own message before decoding; zero digits pass this test.
        if (digits.size() % 2 != 0) {
            error = "--hex needs an even number of hex digits";
            return std::nullopt;
        }
        auto bytes = HexDecode(digits);
        if (!bytes) error = "--hex: '" + digits + "' is not hex";
        return bytes;
    }
    error = "unknown value option '" + option + "'";
    return std::nullopt;
}

}  // namespace bx::ctl
