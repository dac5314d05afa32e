#pragma once
// Where a plain request is sent when its domain wants the secure server:
// the decision and the Location text, from the request as it was read.
#include <string>
#include <string_view>

#include "server/settings/server_settings.h"

namespace bx {

// Certificate authorities fetch their tokens below this over plain HTTP.
inline constexpr std::string_view ACMEChallengePrefix = "/.well-known/acme-challenge/";

struct RedirectRequest {
    bool secure = false;      // it came on the secure server
    bool domainAsks = false;  // its domain's RedirectToHTTPS
    PortSettings ports;
    std::string_view host;    // as the request gave it (port and all)
    std::string_view target;  // the request target as received
    std::string_view path;    // the cleaned path, as it would be served
};

// True when the request is sent to the secure server at location (only
// then written): a plain request of a domain that asks for it, outside the
// challenge folder, with a host and a path that make an address.
bool DecideHTTPSRedirect(const RedirectRequest& request, std::string& location);

// The host part of a Host value ("name", "1.2.3.4", "[v6]"; any port cut
// off), when every byte is one a URL's host may hold; empty otherwise.
std::string_view RedirectHost(std::string_view hostValue);

}  // namespace bx
