#pragma once
// The server's settings as one value: read by one function from one open of
// the configuration file and published whole, so that whatever a request or
// a session reads comes from one version of the file. A snapshot never
// changes; a reload publishes a new one and holders keep theirs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/config/schema.h"
#include "server/content/domains.h"
#include "server/content/mime.h"
#include "server/translog/log_settings.h"

namespace bx {

struct PortSettings {
    uint32_t serverPort[2] = {80, 0};
    uint8_t enable = 1;  // bit 0: first port, bit 1: second port
    bool ipv4Only = false;  // 0.0.0.0 instead of dual-stack [::]
};

// Whether the second (secure) server takes connections: a redirect to it
// leads somewhere.
bool SecureServerListens(const PortSettings& ports);

struct SessionSettings {
    uint32_t maxClients = 10;
    uint32_t timeoutSeconds = 120;
    bool resolveIP = false;
    uint32_t maxPerHost = 0;  // sessions from one address at a time; 0: no limit
};

struct CommonLogSettings {
    bool enabled = false;
    std::string fileName;  // "" writes no line
};

struct HTTPSettings {
    // The largest request body taken (bytes, 0: no limit); a larger one is
    // answered 413 before any of it is read.
    uint32_t maxRequestBody = schema::DefaultMaxRequestBody;
};

// The secure server's own certificate chain and key (PEM paths relative
// to the working directory); a domain may name its own pair instead.
struct TLSFiles {
    std::string certificate;
    std::string key;
};

// A number given to each snapshot when it is made, larger for a later one;
// a copy is a new snapshot and gets a number of its own. What is kept for
// one snapshot (the open-file cache) is dropped when a later one is seen.
class SnapshotSerial {
public:
    SnapshotSerial();
    SnapshotSerial(const SnapshotSerial&) : SnapshotSerial() {}
    SnapshotSerial& operator=(const SnapshotSerial&) { return *this; }
    uint64_t Value() const { return value_; }

private:
    uint64_t value_;
};

struct ServerSettings {
    SnapshotSerial serial;
    PortSettings ports;  // a restart changes them, a reload does not
    SessionSettings sessions;
    LogSettings logging;
    CommonLogSettings commonLog;
    HTTPSettings http;
    TLSFiles tls;
    DomainTablePtr domains = MakeDomainTable({});
    std::vector<std::string> domainProblems;  // lines to log about what the table refused
    MimeTablePtr mime = std::make_shared<const MimeTable>();
    // About the MIME.cfg read: console lines at start-up, log lines on a reload.
    std::vector<std::string> mimeMessages;
};
using SettingsPtr = std::shared_ptr<const ServerSettings>;

struct SettingsRead {
    SettingsPtr settings;  // never null: the defaults when the file is missing or not valid
    bool missing = false;
    bool valid = false;
    std::string reason;  // why the file is not valid
};

// Reads the file once, and the MIME types from mimeFileName. With running
// settings, what only a restart changes (the ports and enabled servers) is
// taken from them, and so is what an absent item leaves as it was (the
// common log's name) and the MIME table when its file cannot be read whole.
SettingsRead ReadServerSettings(const std::string& fileName, const ServerSettings* running = nullptr,
                                const std::string& mimeFileName = std::string(MimeFileName));

// A reload's settings from one open of the file, with the running ones as
// above; nullptr and the reason when the file is there but not valid (the
// running settings stay, domains, MIME types and all). A missing file gives
// the defaults.
SettingsPtr ReadReloadSettings(const std::string& fileName, std::string& reason,
                               const std::string& mimeFileName = std::string(MimeFileName));

// The settings in force: the defaults until the first publication.
SettingsPtr CurrentSettings();
void PublishSettings(SettingsPtr settings);

}  // namespace bx
