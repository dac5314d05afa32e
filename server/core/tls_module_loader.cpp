// The program's side of the TLS module: found beside the program (a build
// tree) or in its library folder (../lib/bramblex), checked to come from the
// same build, and called through its table.
#include "server/core/tls_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <vector>

#include "server/tls/tls_module.h"

namespace bx {
namespace {

struct Module {
    std::once_flag tried;
    const TLSModuleTable* table = nullptr;  // set once, before tried is done
    std::string why;
};

Module& TheModule() {
    static Module* module = new Module;  // sessions may outlive main
    return *module;
}

std::string ProgramFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return "";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void Load(Module& module) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        module.why = "the program's own folder is not known";
        return;
    }
    // Absolute paths only: the library search path never chooses the module.
    const std::vector<std::string> places{folder + "/" + TLSModuleFileName,
                                          folder + "/../lib/bramblex/" + TLSModuleFileName};
    std::string failures;
    for (const std::string& place : places) {
        if (access(place.c_str(), F_OK) != 0) continue;
        void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            failures = error != nullptr ? error : place + " could not be loaded";
            continue;
        }
        auto entry = reinterpret_cast<const TLSModuleTable* (*)()>(dlsym(handle, TLSModuleEntryName));
        const TLSModuleTable* table = entry != nullptr ? entry() : nullptr;
        if (table == nullptr || std::string(table->build) != TLSModuleBuild ||
            table->settingsSize != sizeof(ServerSettings)) {
            failures = place + " comes from another build";
            continue;  // left loaded: unloading code that may have run is not safe
        }
        module.table = table;  // never unloaded: its contexts and threads live on
        return;
    }
    module.why = failures.empty() ? "no " + std::string(TLSModuleFileName) + " beside the program or in " + folder +
                                        "/../lib/bramblex"
                                  : failures;
}

const TLSModuleTable* Table() {
    Module& module = TheModule();
    std::call_once(module.tried, [&module] { Load(module); });
    return module.table;
}

}  // namespace

bool LoadTLSModule(std::string& why) {
    if (Table() != nullptr) return true;
    why = TheModule().why;
    return false;
}

TLSLoad LoadTLSServer(const ServerSettings& settings, const TLSServer* previous) {
    const TLSModuleTable* table = Table();
    if (table == nullptr) return TLSLoad{nullptr, {"TLS: the TLS module is not loaded: " + TheModule().why}};
    return table->load(settings, previous);
}

std::unique_ptr<ByteStream> MakeTLSStream(TLSServerPtr server, int socket) {
    const TLSModuleTable* table = Table();
    if (table == nullptr) return nullptr;
    return table->makeStream(std::move(server), socket);
}

std::string TLSFailure(const ByteStream& stream) {
    const TLSModuleTable* table = Table();
    return table != nullptr ? table->failure(stream) : std::string();
}

void SetTLSNoticeSink(std::function<void(const std::string&)> sink) {
    if (const TLSModuleTable* table = Table()) table->setNoticeSink(std::move(sink));
}

}  // namespace bx
