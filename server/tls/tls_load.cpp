// From one settings snapshot to the contexts of its certificate pairs:
// unchanged files keep the context made before (no parsing, the same OCSP
// state), files that no longer load keep it too, so that a renewal caught
// half-written never takes the secure server down.
#include <optional>

#include "server/tls/tls_internal.h"

namespace bx {
namespace {

// Returns the pair's index in contexts, or nothing when it is not usable.
class PairLoader {
public:
    // Keeps a reference to the caller's lines, so it must not outlive them; previous may be null,
    // and then each pair is read afresh.
    PairLoader(const TLSServer* previous, std::vector<std::string>& lines) : previous_(previous), lines_(lines) {}

    // Failures are remembered as well as successes, so a pair named by several domains is loaded
    // once and its problems are logged once.
    std::optional<size_t> Use(const CertificateFiles& files) {
        for (size_t i = 0; i < tried_.size(); ++i)
            if (tried_[i].first == files) return tried_[i].second;
        std::optional<size_t> index;
        if (TLSContextPtr context = Load(files)) {
            // Taken before the push, so it is the new element's position: the first usable pair
            // gets 0, and a failed pair uses up no number.
            index = contexts_.size();
            contexts_.push_back(std::move(context));
        }
        tried_.emplace_back(files, index);
        return index;
    }
    // The indices Use returned are positions in this vector, so its order must stay as it is.
    std::vector<TLSContextPtr>& Contexts() { return contexts_; }

private:
    TLSContextPtr Load(const CertificateFiles& files) {
        TLSContextPtr kept = previous_ != nullptr ? previous_->Find(files) : nullptr;
        PemFileIdentity certificate, key;
        // If the files cannot be identified, control goes on to LoadPair, so that the line logged
        // below has a reason to give.
        if (kept && IdentifyFiles(files, certificate, key) && certificate == kept->certificateIdentity &&
            key == kept->keyIdentity)
            return kept;
        LoadedPair pair;
        std::string why;
        if (LoadPair(files, pair, why, lines_)) {
            if (SSL_CTX* ctx = MakeServerContext(pair, why)) {
                auto context = std::make_shared<TLSContext>();
                context->ctx = ctx;
                context->files = files;
                // The identities come from the loaded pair, not from the locals above, which stay
                // zero when no context was kept. The next reload compares against these.
                context->certificateIdentity = pair.certificateIdentity;
                context->keyIdentity = pair.keyIdentity;
                std::string stapleLine;
                context->staple = MakeOCSPStaple(ctx, files.certificate, stapleLine);
                lines_.push_back("TLS: loaded certificate " + files.certificate + " (" +
                                 CertificateSubject(pair.certificate) + ") with key " + files.key);
                if (!stapleLine.empty()) lines_.push_back(stapleLine);
                return context;
            }
        }
        // Reached when either the reading or the making of the context failed, with the reason in
        // why. The kept context retains its old identities, so changed files differ from them
        // again at the next reload and are tried again.
        if (kept) {
            lines_.push_back("TLS: " + why + "; the certificate loaded before from " + files.certificate +
                             " stays in use");
            return kept;
        }
        lines_.push_back("TLS: " + why + "; certificate " + files.certificate + " is not used");
        return nullptr;
    }

    const TLSServer* previous_;
    std::vector<std::string>& lines_;
    std::vector<std::pair<CertificateFiles, std::optional<size_t>>> tried_;
    std::vector<TLSContextPtr> contexts_;
};

}  // namespace

// "example.org." is looked up as "example.org"; a lone "." becomes empty and gets the default, as
// does a name no domain matches.
SSL_CTX* TLSServer::ContextFor(std::string_view serverName) const {
    if (!serverName.empty() && serverName.back() == '.') serverName.remove_suffix(1);  // the root's dot
    if (serverName.empty()) return DefaultContext();
    const DomainPtr domain = FindDomain(*domains_, serverName);
    if (!domain) return DefaultContext();
    // The lookup gives the entry but not its position, which is what domainContexts_ is indexed
    // by.
    for (size_t i = 0; i < domains_->size(); ++i)
        if ((*domains_)[i] == domain) return contexts_[domainContexts_[i]]->ctx;
    return DefaultContext();
}

// Compares the paths as text: the same file under another spelling is not found.
TLSContextPtr TLSServer::Find(const CertificateFiles& files) const {
    for (const TLSContextPtr& context : contexts_)
        if (context->files == files) return context;
    return nullptr;
}

TLSLoad LoadTLSServer(const ServerSettings& settings, const TLSServer* previous) {
    TLSLoad result;
    PairLoader loader(previous, result.lines);

    std::optional<size_t> own;
    if (!settings.tls.certificate.empty()) {
        // An empty key is replaced before the lookup, so leaving it out and repeating the
        // certificate's path count as the same pair.
        own = loader.Use({settings.tls.certificate,
                          settings.tls.key.empty() ? settings.tls.certificate : settings.tls.key});
    } else if (!settings.tls.key.empty()) {
        result.lines.push_back("TLS: TLSKey " + settings.tls.key + " is set without TLSCertificate; it is not used");
    }

    // Domains in the order listed (the table holds the last one first).
    const DomainTable& table = *settings.domains;
    // Parallel to table; an entry left empty gets the fallback below.
    std::vector<std::optional<size_t>> chosen(table.size());
    std::optional<size_t> firstOwn;
    std::string firstOwner;
    // The test comes before the decrement, so three entries are visited as 2, 1, 0 and an empty
    // table not at all.
    for (size_t i = table.size(); i-- > 0;) {
        const Domain& domain = *table[i];
        if (domain.tlsCertificate.empty()) {
            if (!domain.tlsKey.empty())
                result.lines.push_back("TLS: domain " + domain.name + " names key " + domain.tlsKey +
                                       " without a certificate; it gets the server's certificate");
            continue;
        }
        chosen[i] = loader.Use({domain.tlsCertificate, domain.tlsKey.empty() ? domain.tlsCertificate : domain.tlsKey});
        if (!chosen[i]) {
            result.lines.push_back("TLS: domain " + domain.name + " gets the server's certificate");
        } else if (!firstOwn) {
            firstOwn = chosen[i];
            firstOwner = domain.name;
        }
    }

    std::vector<TLSContextPtr>& contexts = loader.Contexts();
    if (contexts.empty()) {
        result.lines.push_back("TLS: no usable certificate; the secure server cannot make connections");
        return result;
    }
    size_t fallback = own.value_or(0);
    if (!own) {
        // Set by now: contexts is not empty and the server's own pair gave none, so a domain's
        // did.
        fallback = *firstOwn;
        result.lines.push_back("TLS: the server's own certificate is " +
                               std::string(settings.tls.certificate.empty() ? "not set" : "not usable") +
                               "; names without a domain certificate get that of domain " + firstOwner + " (" +
                               contexts[fallback]->files.certificate + ")");
    }
    std::vector<size_t> domainContexts(table.size());
    // With three domains, no own pair and chosen {none, 1, 0}, the fallback is 0 and the result
    // {0, 1, 0}.
    for (size_t i = 0; i < table.size(); ++i) domainContexts[i] = chosen[i].value_or(fallback);
    // Empties the loader's vector, so the line above that names the fallback's file has to come
    // first. The server gets the same domain table the positions were worked out from.
    result.server = std::make_shared<const TLSServer>(std::move(contexts), fallback, settings.domains,
                                                      std::move(domainContexts));
    return result;
}

}  // namespace bx
