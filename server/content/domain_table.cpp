// The domain table: made once, never changed; requests keep the table and
// the records they found across a reload.
#include <memory>
#include <utility>

#include "common/text/ascii_case.h"
#include "server/content/domains.h"

namespace bx {
namespace {

bool Matches(const Domain& domain, std::string_view host) {
    // An empty host is matched by a pattern of "*" only, never by the name.
    if (!host.empty() && EqualsNoCase(domain.name, host)) return true;
    for (const std::string& pattern : domain.names)
        if (MatchHostPattern(pattern, host)) return true;
    return false;
}

}  // namespace

DomainTablePtr MakeDomainTable(std::vector<Domain> listed) {
    auto table = std::make_shared<DomainTable>();
    table->reserve(listed.size());
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        table->push_back(std::make_shared<const Domain>(std::move(*it)));
    return table;
}

DomainPtr FindDomain(const DomainTable& table, std::string_view host) {
    for (const DomainPtr& domain : table)
        if (Matches(*domain, host)) return domain;
    return nullptr;
}

}  // namespace bx
