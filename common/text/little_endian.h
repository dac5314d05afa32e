#pragma once
// 32-bit numbers stored low byte first, the form of the configuration
// file's cardinals and window positions.
#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

// The first four bytes of bytes (the caller checks there are four).
inline uint32_t ReadLittleEndian32(std::string_view bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

inline void PutLittleEndian32(uint32_t value, char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::string LittleEndian32Bytes(uint32_t value) {
    std::string out(4, '\0');
    PutLittleEndian32(value, out.data());
    return out;
}

}  // namespace bx
