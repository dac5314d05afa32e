// Window positions under a label: application = label, key "WindowPos",
// x then y as signed 32-bit little-endian values.
#include <cstdint>

#include "common/config/vellum.h"

namespace bx {
namespace {

constexpr std::string_view WindowPosKey = "WindowPos";
constexpr size_t WindowPosSize = 8;

}  // namespace

// The unsigned cast makes the shifts independent of sign and host byte order: x = -2 is stored as
// FE FF FF FF, y = 300 as 2C 01 00 00.
bool Vellum_StoreWindowPosition(const std::string& iniFile, std::string_view label, int32_t x, int32_t y) {
    unsigned char bytes[WindowPosSize];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>((static_cast<uint32_t>(x) >> (8 * i)) & 0xFF);
        bytes[4 + i] = static_cast<unsigned char>((static_cast<uint32_t>(y) >> (8 * i)) & 0xFF);
    }
    VellumHandle h = Vellum_OpenINIFile(iniFile);
    // Created only when missing; a file that is there but invalid is not replaced.
    if (Vellum_FileMissing(h)) h = Vellum_CreateINIFile(iniFile);
    bool ok = Vellum_INIValid(h) && Vellum_INIPutBinary(h, label, WindowPosKey, bytes, WindowPosSize);
    // Close comes first so that it runs even when the put failed; the change is durable only if it
    // succeeds.
    return Vellum_CloseINIFile(h) && ok;
}

// On false, x and y keep the caller's values.
bool Vellum_ReadWindowPosition(const std::string& iniFile, std::string_view label, int32_t& x, int32_t& y) {
    VellumHandle h = Vellum_OpenINIFile(iniFile);
    unsigned char bytes[WindowPosSize];
    bool found = Vellum_INIGet(h, label, WindowPosKey, bytes, WindowPosSize);
    Vellum_CloseINIFile(h);
    if (!found) return false;
    uint32_t ux = 0, uy = 0;
    // Starts at the highest byte: FE FF FF FF becomes 0xFFFFFFFE, which is -2 again.
    for (int i = 3; i >= 0; --i) {
        ux = (ux << 8) | bytes[i];
        uy = (uy << 8) | bytes[4 + i];
    }
    x = static_cast<int32_t>(ux);
    y = static_cast<int32_t>(uy);
    return true;
}

}  // namespace bx
