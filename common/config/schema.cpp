// Typed reads and writes of the schema's items. A stored size that does not
// match the item's type counts as absent, so the caller's default applies.
#include "common/config/schema.h"

#include "common/config/item_table.h"
#include "common/text/little_endian.h"

namespace bx::schema {
namespace {

// An application named in the definition wins, so the app argument matters just for per-domain
// items.
std::string_view AppOf(const ItemDef& def, std::string_view app) { return def.app.empty() ? app : def.app; }

// The gate that the typed readers share: an unnamed application or key, a missing item and a wrong
// size all become nullopt. Types with a stored size of 0 pass with any length, even an empty
// value.
std::optional<std::string> Sized(const VellumHandle& h, const ItemDef& def, std::string_view app) {
    std::string_view a = AppOf(def, app);
    if (a.empty() || def.key.empty()) return std::nullopt;
    auto bytes = Vellum_INIGetBytes(h, a, def.key);
    size_t need = StoredSize(def.type);
    if (!bytes || (need != 0 && bytes->size() != need)) return std::nullopt;
    return bytes;
}

uint32_t Cardinal(std::string_view b) { return ReadLittleEndian32(b); }

std::string CardinalBytes(uint32_t v) {
    return LittleEndian32Bytes(v);
}

bool Put(VellumHandle& h, const ItemDef& def, std::string_view app, std::string_view bytes) {
    std::string_view a = AppOf(def, app);
    if (a.empty()) return false;
    return Vellum_INIPutBinary(h, a, def.key, bytes.data(), bytes.size());
}

}  // namespace

// The switch has no default case, so a compiler can warn when a new ItemType is not handled here.
size_t StoredSize(ItemType type) {
    switch (type) {
        case ItemType::Cardinal:
            return 4;
        case ItemType::PortPair:
            return 8;
        case ItemType::Boolean:
        case ItemType::Byte:
            return 1;
        case ItemType::String:
        case ItemType::StringList:
        case ItemType::DecimalString:
        case ItemType::Binary:
            return 0;
    }
    return 0;
}

std::optional<uint32_t> ReadCardinal(const VellumHandle& h, const ItemDef& def, std::string_view app) {
    auto b = Sized(h, def, app);
    // Sized checks against def.type, not against this reader. A String definition would pass with
    // any length, so the size is tested again before four bytes are decoded.
    if (!b || b->size() != 4) return std::nullopt;
    return Cardinal(*b);
}

std::optional<uint8_t> ReadByte(const VellumHandle& h, const ItemDef& def, std::string_view app) {
    auto b = Sized(h, def, app);
    if (!b || b->size() != 1) return std::nullopt;
    return static_cast<uint8_t>((*b)[0]);
}

std::optional<bool> ReadBoolean(const VellumHandle& h, const ItemDef& def, std::string_view app) {
    auto v = ReadByte(h, def, app);
    if (!v) return std::nullopt;
    // Any nonzero byte reads as true, not just the 1 that WriteBoolean stores.
    return *v != 0;
}

std::optional<std::pair<uint32_t, uint32_t>> ReadPortPair(const VellumHandle& h, const ItemDef& def,
                                                          std::string_view app) {
    auto b = Sized(h, def, app);
    if (!b || b->size() != 8) return std::nullopt;
    // The second number starts at byte 4: the bytes 50 00 00 00 BB 01 00 00 give 80 and 443.
    return std::make_pair(Cardinal(*b), Cardinal(std::string_view(*b).substr(4)));
}

std::optional<std::string> ReadString(const VellumHandle& h, const ItemDef& def, std::string_view app) {
    auto b = Sized(h, def, app);
    if (!b) return std::nullopt;
    std::string_view text = *b;
    // Without a NUL, find returns npos and the whole text is kept, so values stored with or
    // without a terminator read the same.
    text = text.substr(0, text.find('\0'));
    // The capacity includes the terminator, so 32 leaves room for 31 bytes of text; 0 means no
    // limit.
    size_t room = def.capacity > 0 ? def.capacity - 1 : text.size();
    return std::string(text.substr(0, UTF8CutLength(text, room)));
}

std::vector<std::string> ReadStringList(const VellumHandle& h, const ItemDef& def, std::string_view app,
                                        size_t capacity) {
    auto b = Sized(h, def, app);
    if (!b) return {};
    // A capacity from the caller overrides the definition's; if both are 0, the strings are in
    // effect not cut.
    size_t cap = capacity ? capacity : def.capacity;
    return DecodeStringList(*b, cap ? cap : std::string::npos);
}

// Nullopt means that the item is missing. Text that is present but has no leading digit gives 0,
// and "80x" gives 80.
std::optional<uint32_t> ReadDecimalString(const VellumHandle& h, const ItemDef& def, std::string_view app) {
    auto text = ReadString(h, def, app);
    if (!text) return std::nullopt;
    uint32_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint32_t>(c - '0');  // wraps like the original accumulation
    }
    return value;
}

bool WriteCardinal(VellumHandle& h, const ItemDef& def, uint32_t value, std::string_view app) {
    return Put(h, def, app, CardinalBytes(value));
}

bool WriteBoolean(VellumHandle& h, const ItemDef& def, bool value, std::string_view app) {
    return Put(h, def, app, std::string(1, value ? '\1' : '\0'));
}

// The value is stored whole and without a terminator; def.capacity takes effect when ReadString
// reads it back.
bool WriteString(VellumHandle& h, const ItemDef& def, std::string_view value, std::string_view app) {
    return Put(h, def, app, value);
}

// An empty list is stored as an item of zero bytes, which reads back as an empty list, just as a
// missing item does.
bool WriteStringList(VellumHandle& h, const ItemDef& def, const std::vector<std::string>& value, std::string_view app) {
    return Put(h, def, app, EncodeStringList(value));
}

}  // namespace bx::schema
