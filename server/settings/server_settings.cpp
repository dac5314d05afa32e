/*
 * Builds a settings snapshot from the configuration file and the MIME file, and keeps the one in
 * force behind a lock. ReadServerSettings passes one open handle to the readers of the parts,
 * checks the redirects against the ports, closes the file and then turns to the MIME types. On a
 * reload, ReadReloadSettings calls it with the current snapshot and returns null for a refused
 * file; the caller hands an accepted result to PublishSettings. Requests take their pointer from
 * CurrentSettings.
 */
#include "server/settings/server_settings.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "common/config/schema.h"
#include "common/config/vellum.h"

namespace bx {
namespace {

// A pair in ServerPort2 wins, and ServerPort is then not read: ports 8080 8443 gives both numbers.
// Without a pair the second port is DefaultSecondPort, whereas a file that is not valid leaves it
// at the struct's 0, which SecureServerListens takes as not listening.
PortSettings ReadPorts(const VellumHandle& file) {
    PortSettings ports;
    ports.serverPort[0] = schema::DefaultServerPort;
    ports.enable = schema::DefaultEnable;
    if (!Vellum_INIValid(file)) return ports;
    ports.enable = schema::ReadByte(file, schema::Enable).value_or(schema::DefaultEnable);
    ports.ipv4Only = schema::ReadBoolean(file, schema::IPv4Only).value_or(false);
    if (auto pair = schema::ReadPortPair(file, schema::ServerPort2)) {
        ports.serverPort[0] = pair->first;
        ports.serverPort[1] = pair->second;
    } else {
        ports.serverPort[0] = schema::ReadCardinal(file, schema::ServerPort).value_or(schema::DefaultServerPort);
        ports.serverPort[1] = schema::DefaultSecondPort;
    }
    return ports;
}

SessionSettings ReadSessions(const VellumHandle& file) {
    SessionSettings sessions;
    sessions.maxClients = schema::DefaultMaxClients;
    sessions.timeoutSeconds = schema::DefaultTimeout;
    std::optional<uint32_t> perHost;
    if (Vellum_INIValid(file)) {
        sessions.maxClients = schema::ReadCardinal(file, schema::MaxClients).value_or(sessions.maxClients);
        sessions.timeoutSeconds = schema::ReadCardinal(file, schema::Timeout).value_or(sessions.timeoutSeconds);
        sessions.resolveIP = schema::ReadBoolean(file, schema::ResolveIP).value_or(false);
        perHost = schema::ReadCardinal(file, schema::MaxClientsPerHost);
    }
    // Worked out last because the default depends on the maxClients just settled: 100 clients give
    // 25 per host. value_or replaces only an absent item, so a 0 in the file stays 0, no limit.
    sessions.maxPerHost = perHost.value_or(schema::DefaultMaxClientsPerHost(sessions.maxClients));
    return sessions;
}

// The name carries over from the running settings but the switch does not: a reload without
// CommonLogName goes on with common-3.log, say, while one without EnableCommonLog turns the log
// off.
CommonLogSettings ReadCommonLog(const VellumHandle& file, const ServerSettings* running) {
    CommonLogSettings log;
    if (running != nullptr) log.fileName = running->commonLog.fileName;
    if (!Vellum_INIValid(file)) return log;
    log.fileName = schema::ReadString(file, schema::CommonLogName).value_or(log.fileName);
    log.enabled = schema::ReadBoolean(file, schema::EnableCommonLog).value_or(false);
    return log;
}

// At start-up the table read, whatever it holds (empty when the file is
// missing). On a reload a file that cannot be read whole keeps the running
// table: a file being replaced must not leave every response without a type.
void ReadMime(const std::string& mimeFileName, const ServerSettings* running, ServerSettings& settings) {
    MimeRead read = ReadMimeTable(mimeFileName);
    if (running == nullptr) {
        settings.mime = std::move(read.table);
        settings.mimeMessages = std::move(read.messages);
    } else if (!read.complete) {
        settings.mime = running->mime;
        settings.mimeMessages = {"Cannot read MIME.cfg (" + read.reason + "), keeping the running MIME types"};
    } else {
        settings.mime = std::move(read.table);
        settings.mimeMessages = std::move(read.messages);
    }
}

// A redirect to a secure server that does not listen would lead nowhere:
// the key is ignored (the requests see it so too), and one line says so.
void NoteIdleRedirects(ServerSettings& settings) {
    if (SecureServerListens(settings.ports)) return;
    std::string names;
    // The table runs opposite to the Domains list, so walking it backwards names the domains in
    // file order: of a, b, c with a and c redirecting, the line says a, c.
    for (auto it = settings.domains->rbegin(); it != settings.domains->rend(); ++it) {
        if (!(*it)->redirectToHTTPS) continue;
        names.append(names.empty() ? "" : ", ").append((*it)->name);
    }
    if (names.empty()) return;
    settings.domainProblems.push_back("RedirectToHTTPS of " + names +
                                      " is ignored: the secure server (second port) is not enabled");
}

// Only the copy of the pointer happens under the lock.
struct Published {
    std::mutex lock;
    SettingsPtr settings = std::make_shared<const ServerSettings>();
};

Published& Current() {
    static Published* published = new Published;  // sessions may outlive main
    return *published;
}

}  // namespace

bool SecureServerListens(const PortSettings& ports) { return (ports.enable & 2) != 0 && ports.serverPort[1] != 0; }

SnapshotSerial::SnapshotSerial() {
    // fetch_add returns the number before the addition, so the first snapshot gets 1. Relaxed
    // order is enough, since the counter guards no other data.
    static std::atomic<uint64_t> last{0};
    value_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

SettingsRead ReadServerSettings(const std::string& fileName, const ServerSettings* running,
                                const std::string& mimeFileName) {
    SettingsRead read;
    VellumHandle file = Vellum_OpenINIFile(fileName);
    read.valid = Vellum_INIValid(file);
    read.missing = Vellum_FileMissing(file);
    if (!read.valid) read.reason = Vellum_INIError(file);

    auto settings = std::make_shared<ServerSettings>();
    // Must be set before NoteIdleRedirects, which judges by these ports: if the file now says
    // enable 3 but the server runs with 1, the redirects are still reported as ignored.
    settings->ports = running != nullptr ? running->ports : ReadPorts(file);
    settings->sessions = ReadSessions(file);
    settings->logging = ReadLogSettings(file);
    settings->commonLog = ReadCommonLog(file, running);
    if (read.valid)
        settings->http.maxRequestBody =
            schema::ReadCardinal(file, schema::MaxRequestBody).value_or(schema::DefaultMaxRequestBody);
    if (read.valid) {
        settings->tls.certificate = schema::ReadString(file, schema::TLSCertificate).value_or("");
        settings->tls.key = schema::ReadString(file, schema::TLSKey).value_or("");
    }
    settings->domains = MakeDomainTable(ReadDomains(file, &settings->domainProblems));
    NoteIdleRedirects(*settings);
    Vellum_CloseINIFile(file);
    // Not when the reload is refused anyway: its messages would never be seen.
    if (running == nullptr || read.valid || read.missing) ReadMime(mimeFileName, running, *settings);
    read.settings = std::move(settings);
    return read;
}

SettingsPtr ReadReloadSettings(const std::string& fileName, std::string& reason, const std::string& mimeFileName) {
    // The temporary pointer from CurrentSettings lives until the end of this statement, so the
    // running snapshot cannot be freed during the read even if another thread publishes meanwhile.
    SettingsRead read = ReadServerSettings(fileName, CurrentSettings().get(), mimeFileName);
    if (read.valid || read.missing) return read.settings;
    reason = read.reason;
    return nullptr;
}

// Take it once and hold it for the whole piece of work: two calls may fall on either side of a
// publication and return different versions.
SettingsPtr CurrentSettings() {
    Published& p = Current();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.settings;
}

// A null passed here would become the settings in force, so the caller has to catch the null of a
// refused reload first.
void PublishSettings(SettingsPtr settings) {
    Published& p = Current();
    SettingsPtr old;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        old = std::exchange(p.settings, std::move(settings));
    }
    // The old snapshot goes when its last holder lets go of it, outside the lock.
}

}  // namespace bx
