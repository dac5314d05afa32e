// Drives the whole request handling — reader, URL clean-up, domain choice,
// the file, page or refusal it answers with — over an in-memory stream: up
// to MaxRequests requests on one connection, as a session would run them.
// A file outside every domain's tree must never reach the output, and each
// answer starts with a status line.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/net/byte_stream.h"
#include "common/net/channel.h"
#include "server/content/domains.h"
#include "server/content/mime.h"
#include "server/http/context.h"
#include "server/settings/server_settings.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t MaxInput = 64 * 1024;
constexpr int MaxRequests = 16;
constexpr std::string_view SecretMarker = "SECRET-OUTSIDE-EVERY-ROOT";

void Check(bool condition) {
    if (!condition) std::abort();
}

void Write(const fs::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary) << content;
}

// Two domains in a temporary tree, a secret beside them; made once.
void SetUpSite() {
    static bool done = false;
    if (done) return;
    done = true;
    static char pattern[] = "/tmp/bx-fuzz-site-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
    });
    fs::create_directories(dir / "main" / "docs");
    fs::create_directories(dir / "other");
    Write(dir / "secret.txt", SecretMarker);
    Write(dir / "main" / "index.html", "index");
    Write(dir / "main" / "a.html", "<p>hello</p>");
    Write(dir / "main" / "docs" / "page.shtml", "<!--#include virtual=\"/a.html\" -->end");
    Write(dir / "main" / "big.bin", std::string(100000, 'b'));
    Write(dir / "other" / "only.html", "other domain");
    Write(dir / "MIME.cfg", "text/html html shtml\napplication/octet-stream bin\n");
    // No program may run from the fuzzer: CGI is refused for both domains.
    bx::Domain main{"main", {"main.test", "*"}, (dir / "main").string(), (dir / "main" / "cgi-bin").string(), false};
    bx::Domain other{"other", {"other.*"}, (dir / "other").string(), (dir / "other" / "cgi-bin").string(), false};
    auto settings = std::make_shared<bx::ServerSettings>();
    settings->domains = bx::MakeDomainTable({main, other});
    settings->mime = bx::ReadMimeTable((dir / "MIME.cfg").string()).table;
    bx::PublishSettings(settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MaxInput) return 0;
    SetUpSite();
    auto stream = std::make_unique<bx::MemoryStream>(std::string(reinterpret_cast<const char*>(data), size));
    bx::MemoryStream* client = stream.get();
    auto context = bx::OpenHTTPContext(std::make_unique<bx::Channel>(std::move(stream)), nullptr, "[10.0.0.5]", nullptr);
    Check(context != nullptr);
    size_t answered = 0;
    for (int i = 0; i < MaxRequests; ++i) {
        bool closeAfter = false;
        const bool read = bx::HandleRequest(*context, closeAfter);
        const std::string& out = client->Output();
        if (out.size() > answered) {
            Check(out.compare(answered, 9, "HTTP/1.1 ") == 0);  // every answer begins with its status
            answered = out.size();
        }
        // The query travels as received; only the path is cleaned.
        Check(context->path.substr(0, context->path.find('?')).find("..") == std::string::npos);
        if (!read || closeAfter) break;
    }
    Check(client->Output().find(SecretMarker) == std::string::npos);
    bx::CloseHTTPContext(context);
    return 0;
}
