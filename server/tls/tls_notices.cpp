// Lines about what happens after a load (OCSP fetches), handed to whoever
// logs them.
#include <mutex>

#include "server/tls/tls_internal.h"

namespace bx {
namespace {

std::mutex sinkMutex;
std::function<void(const std::string&)> sink;

}  // namespace

void SetTLSNoticeSink(std::function<void(const std::string&)> newSink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = std::move(newSink);
}

void TLSNotice(const std::string& line) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sink) sink(line);
}

}  // namespace bx
