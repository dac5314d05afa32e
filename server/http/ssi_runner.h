#pragma once
// Server-side includes of a request: their programs run as the request's CGI
// programs, their pages are expanded into the server's temporary files.
#include <functional>
#include <string>
#include <string_view>

#include "server/content/ssi.h"

namespace bx {

struct HTTPContext;

class RequestSSIRunner final : public SSIProgramRunner {
public:
    explicit RequestSSIRunner(HTTPContext& context) : context_(context) {}
    FileHandle CreateTempFile(std::string& name) override;
    void RunProgram(const std::string& command, const std::function<void(std::string_view)>& write) override;

private:
    HTTPContext& context_;
};

}  // namespace bx
