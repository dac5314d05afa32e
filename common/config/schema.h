#pragma once
// Every application, key, type, size and default of the configuration file
// and of Setup's settings file, as named definitions both programs use.
// Read rule: a stored size that does not match the type counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/config/vellum.h"

namespace bx::schema {

enum class ItemType { Cardinal, PortPair, Boolean, Byte, String, StringList, DecimalString, Binary };

struct ItemDef {
    std::string_view app;  // "" for a per-domain item
    std::string_view key;
    ItemType type;
    size_t capacity;  // strings: buffer size (text + NUL) the server reads into
};

inline constexpr std::string_view SysApp = "$SYS";

// Configuration file, "$SYS".
inline constexpr ItemDef ServerPort{SysApp, "ServerPort", ItemType::Cardinal, 4};
inline constexpr ItemDef ServerPort2{SysApp, "ServerPort2", ItemType::PortPair, 8};
inline constexpr ItemDef Enable{SysApp, "Enable", ItemType::Byte, 1};
inline constexpr ItemDef Timeout{SysApp, "Timeout", ItemType::Cardinal, 4};
inline constexpr ItemDef MaxClients{SysApp, "MaxClients", ItemType::Cardinal, 4};
inline constexpr ItemDef MaxClientsPerHost{SysApp, "MaxClientsPerHost", ItemType::Cardinal, 4};
inline constexpr ItemDef ResolveIP{SysApp, "ResolveIP", ItemType::Boolean, 1};
inline constexpr ItemDef MaxRequestBody{SysApp, "MaxRequestBody", ItemType::Cardinal, 4};
inline constexpr ItemDef Domains{SysApp, "Domains", ItemType::StringList, 512};
inline constexpr ItemDef EnableCommonLog{SysApp, "EnableCommonLog", ItemType::Boolean, 1};
inline constexpr ItemDef CommonLogName{SysApp, "CommonLogName", ItemType::String, 512};
inline constexpr ItemDef TransLevel{SysApp, "TransLevel", ItemType::Cardinal, 4};
inline constexpr ItemDef TransLogName{SysApp, "TransLogName", ItemType::String, 512};
inline constexpr ItemDef SyslogHost{SysApp, "SyslogHost", ItemType::String, 256};
inline constexpr ItemDef UseTNI{SysApp, "UseTNI", ItemType::Boolean, 1};
inline constexpr ItemDef MIME{SysApp, "MIME", ItemType::Binary, 0};
// The secure server's certificate chain and private key (PEM files, paths
// relative to the working directory); a domain's own pair overrides them.
inline constexpr ItemDef TLSCertificate{SysApp, "TLSCertificate", ItemType::String, 512};
inline constexpr ItemDef TLSKey{SysApp, "TLSKey", ItemType::String, 512};
// Both servers listen on IPv4 only instead of dual-stack; a restart changes it.
inline constexpr ItemDef IPv4Only{SysApp, "IPv4Only", ItemType::Boolean, 1};

// Configuration file, one application per domain.
inline constexpr ItemDef HTMLRoot{"", "HTMLRoot", ItemType::String, 512};
inline constexpr ItemDef CGIDir{"", "CGIDir", ItemType::String, 512};
inline constexpr ItemDef Names{"", "names", ItemType::StringList, 256};
inline constexpr ItemDef NamesSet{"", "namesset", ItemType::Boolean, 1};
inline constexpr ItemDef DomainTLSCertificate{"", "TLSCertificate", ItemType::String, 512};
inline constexpr ItemDef DomainTLSKey{"", "TLSKey", ItemType::String, 512};
// Requests to the first server are answered 301 to the same URL on the secure one.
inline constexpr ItemDef RedirectToHTTPS{"", "RedirectToHTTPS", ItemType::Boolean, 1};

// Server defaults.
inline constexpr uint32_t DefaultServerPort = 80;
inline constexpr uint32_t DefaultSecondPort = 443;
inline constexpr uint8_t DefaultEnable = 1;
inline constexpr uint32_t DefaultTimeout = 120;
inline constexpr uint32_t DefaultMaxClients = 100;
// Absent MaxClientsPerHost: a quarter of MaxClients, at least this many.
inline constexpr uint32_t MinDefaultMaxClientsPerHost = 8;
constexpr uint32_t DefaultMaxClientsPerHost(uint32_t maxClients) {
    return maxClients / 4 > MinDefaultMaxClientsPerHost ? maxClients / 4 : MinDefaultMaxClientsPerHost;
}
// Bytes; 0 turns the limit off.
inline constexpr uint32_t DefaultMaxRequestBody = 16 * 1024 * 1024;
inline constexpr uint32_t DefaultTransLevel = 2;
inline constexpr std::string_view DefaultTransLogName = "BRAMBLEX.LOG";
inline constexpr std::string_view DefaultHTMLRoot = "HTMLRoot";
inline constexpr std::string_view DefaultCGIDir = "cgi-bin";
// What Setup shows when absent (differs from the server for MaxClients).
inline constexpr uint32_t SetupDefaultMaxClients = 20;
inline constexpr std::string_view SetupDefaultCommonLogName = "COMMON.LOG";
inline constexpr std::string_view SetupDefaultSyslogHost = "127.0.0.1";

// Setup settings file.
inline constexpr ItemDef SetupLanguage{"Setup", "Language", ItemType::String, 32};
inline constexpr ItemDef SetupRemote{"Setup", "Remote", ItemType::DecimalString, 32};
inline constexpr ItemDef SetupHost{"Setup", "Host", ItemType::String, 512};
inline constexpr ItemDef SetupPort{"Setup", "Port", ItemType::DecimalString, 32};
inline constexpr ItemDef SetupPassword{"Setup", "Password", ItemType::String, 32};
inline constexpr ItemDef SetupDirectory{"Setup", "Directory", ItemType::String, 512};
inline constexpr ItemDef FontMainNotebookTabs{"Font", "MainNotebookTabs", ItemType::String, 256};
inline constexpr ItemDef FontMainNotebook{"Font", "MainNotebook", ItemType::String, 256};
inline constexpr ItemDef FontDomainEditor{"Font", "DomainEditor", ItemType::String, 256};
inline constexpr ItemDef StartingPage{"StartingPage", "MainNotebook", ItemType::Byte, 1};
inline constexpr ItemDef MainNotebookPos{"MainNotebook", "WindowPos", ItemType::Binary, 8};
inline constexpr ItemDef DomainDlgPos{"DomainDlg", "WindowPos", ItemType::Binary, 8};
inline constexpr ItemDef DomainDlgFont{"DomainDlg", "Font", ItemType::String, 256};

// The stored size the type demands (0: any size).
size_t StoredSize(ItemType type);

// Typed reads with the read rule; app overrides def.app when def.app is "".
std::optional<uint32_t> ReadCardinal(const VellumHandle& h, const ItemDef& def, std::string_view app = {});
std::optional<uint8_t> ReadByte(const VellumHandle& h, const ItemDef& def, std::string_view app = {});
std::optional<bool> ReadBoolean(const VellumHandle& h, const ItemDef& def, std::string_view app = {});
std::optional<std::pair<uint32_t, uint32_t>> ReadPortPair(const VellumHandle& h, const ItemDef& def,
                                                          std::string_view app = {});
// Cut to def.capacity - 1 bytes.
std::optional<std::string> ReadString(const VellumHandle& h, const ItemDef& def, std::string_view app = {});
// Absent item: empty list. Each string cut to capacity - 1 bytes.
std::vector<std::string> ReadStringList(const VellumHandle& h, const ItemDef& def, std::string_view app = {},
                                        size_t capacity = 0);
std::optional<uint32_t> ReadDecimalString(const VellumHandle& h, const ItemDef& def, std::string_view app = {});

bool WriteCardinal(VellumHandle& h, const ItemDef& def, uint32_t value, std::string_view app = {});
bool WriteBoolean(VellumHandle& h, const ItemDef& def, bool value, std::string_view app = {});
bool WriteString(VellumHandle& h, const ItemDef& def, std::string_view value, std::string_view app = {});
bool WriteStringList(VellumHandle& h, const ItemDef& def, const std::vector<std::string>& value,
                     std::string_view app = {});

}  // namespace bx::schema
