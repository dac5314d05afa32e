// The domain table: an immutable snapshot swapped whole under the table
// lock; requests keep the records they found across a reload.
#include <memory>
#include <utility>

#include "common/tasks/lock.h"
#include "server/content/domain_records.h"
#include "server/content/domains.h"

namespace bx {
namespace {

using Table = std::vector<DomainPtr>;  // front is tried first

struct TableState {
    Lock lock;
    std::shared_ptr<const Table> table = std::make_shared<const Table>();
};

TableState& State() {
    static TableState state;
    return state;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
        if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

bool Matches(const Domain& domain, std::string_view host) {
    // An empty host is matched by a pattern of "*" only, never by the name.
    if (!host.empty() && EqualIgnoringCase(domain.name, host)) return true;
    for (const std::string& pattern : domain.names)
        if (MatchHostPattern(pattern, host)) return true;
    return false;
}

}  // namespace

void InstallDomainTable(std::vector<Domain> listed) {
    auto fresh = std::make_shared<Table>();
    fresh->reserve(listed.size());
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        fresh->push_back(std::make_shared<const Domain>(std::move(*it)));
    std::shared_ptr<const Table> old;
    {
        LockGuard guard(State().lock);
        old = std::exchange(State().table, std::move(fresh));
    }
    // The old records go when their last request lets go of them.
}

void SetDomainTableForTesting(std::vector<Domain> listed) { InstallDomainTable(std::move(listed)); }

DomainPtr FindDomain(std::string_view host) {
    LockGuard guard(State().lock);
    for (const DomainPtr& domain : *State().table)
        if (Matches(*domain, host)) return domain;
    return nullptr;
}

}  // namespace bx
