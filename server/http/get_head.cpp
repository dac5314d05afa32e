#include <errno.h>
#include <sys/stat.h>

#include "common/files/files.h"
#include "common/net/prefix_stream.h"
#include "common/time/datetime.h"
#include "server/content/domains.h"
#include "server/content/mime.h"
#include "server/content/ssi.h"
#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/http/response.h"
#include "server/http/response_head.h"
#include "server/http/ssi_runner.h"

namespace bx {

namespace {

uint64_t FileSize(const std::string& name) {
    struct stat status;
    return ::stat(name.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

void StartOK(ResponseHead& head, const HTTPContext& context) {
    head.Line("HTTP/1.1 200 Document follows", true);
    head.Line("Server: Bramblex/", ServerVersion);
    head.DateLine();
    head.Line("Accept-Ranges: none");
    head.Line(context.closeAfter ? "Connection: close" : "Connection: keep-alive");
}

// Kept by the thread (a request runs on one thread from here to its end,
// and nothing below handles another GET): its buffers are reused.
Translation& KeptTranslation() {
    thread_local Translation kept;
    return kept;
}

// What PlanGetHead found, for the HandleGetHead that follows it on this thread.
struct GetHeadPlan {
    const HTTPContext* context = nullptr;  // whose translation KeptTranslation() holds
    CachedFilePtr cached;                  // the document, kept in memory
    // The request's path as the translation leaves it (a default document
    // added): the request keeps its own until the plan is used, so that a
    // thread that answers instead translates it as it came.
    std::string path;
    bool notFound = false;    // the answer is a 404
    bool customPage = false;  // with the domain's own page, described by page
    Translation page;
};

GetHeadPlan& Plan() {
    thread_local GetHeadPlan plan;
    return plan;
}

}  // namespace

namespace {

// A 404 needs no waiting when the domain has no page of its own, or its
// page is kept in memory (a HEAD needs only its size); reading a directory
// listing not kept, or opening the page, is left to a thread.
bool PlanNotFound(HTTPContext& context, bool bodyWanted, GetHeadPlan& plan) {
    std::optional<bool> custom = FindNotFoundPage(context, plan.page, false);
    if (!custom) return false;
    plan.notFound = true;
    plan.customPage = *custom;
    if (plan.customPage && bodyWanted) {
        const ServerSettings& settings = *context.settings;
        plan.cached = StaticFileCache().Kept(settings.serial.Value(), plan.page.fileName, plan.page.size,
                                             plan.page.lastModified, CoarseMonotonicNs());
        if (!plan.cached || !plan.cached->BytesKept()) {
            plan.cached = nullptr;
            return false;
        }
    }
    plan.context = &context;
    return true;
}

}  // namespace

bool PlanGetHead(HTTPContext& context, bool bodyWanted) {
    GetHeadPlan& plan = Plan();
    plan.context = nullptr;
    plan.cached = nullptr;
    plan.notFound = false;
    if (!context.domain) context.domain = FindDomain(*context.settings->domains, context.host);
    if (!context.domain) return true;  // a fixed refusal
    Translation& found = KeptTranslation();
    plan.path.assign(context.path);
    // Every failed translation is a 404, as HandleGetHead answers it.
    std::optional<bool> exists = TranslateURLWithoutReading(context.domain.get(), plan.path, found);
    if (!exists) return false;
    if (!*exists) return PlanNotFound(context, bodyWanted, plan);
    if (found.cgi || found.ssi) return false;
    if (!context.ifModifiedSince.empty()) {
        auto order = CompareDateTexts(found.lastModified, context.ifModifiedSince);
        if (order && *order <= 0) {
            plan.context = &context;
            return true;
        }
    }
    if (bodyWanted && !found.directory) {
        const ServerSettings& settings = *context.settings;
        plan.cached = StaticFileCache().Kept(settings.serial.Value(), found.fileName, found.size, found.lastModified,
                                             CoarseMonotonicNs());
        // A file kept open goes out from the loop when the connection can
        // send it as it is (a plain socket), the socket taking it as it can.
        const bool sendable = plan.cached && (plan.cached->BytesKept() ||
                                              (context.loopOutput && context.loopOutput->HoldsFilesUnread()));
        if (!sendable) {
            plan.cached = nullptr;
            return false;
        }
    }
    plan.context = &context;
    return true;
}

void HandleGetHead(HTTPContext& context, bool bodyWanted) {
    GetHeadPlan& plan = Plan();
    const bool planned = plan.context == &context;
    const CachedFilePtr plannedFile = planned ? std::move(plan.cached) : nullptr;
    if (planned) context.path.swap(plan.path);
    const bool plannedNotFound = planned && plan.notFound;
    plan.context = nullptr;
    plan.cached = nullptr;
    plan.notFound = false;
    if (!context.domain) context.domain = FindDomain(*context.settings->domains, context.host);
    if (!context.domain) {
        SendBadRequest(context, "Invalid Host specification");
        return;
    }
    const DomainPtr domain = context.domain;  // stays valid over a reload
    if (plannedNotFound) {
        SendNotFoundPage(context, bodyWanted, plan.customPage ? &plan.page : nullptr, plannedFile);
        return;
    }
    Translation& found = KeptTranslation();
    if (!planned && !TranslateURL(domain.get(), context.path, found)) {
        SendNotFound(context, bodyWanted);
        return;
    }

    if (!found.cgi && !found.ssi && !context.ifModifiedSince.empty()) {
        auto order = CompareDateTexts(found.lastModified, context.ifModifiedSince);
        if (order && *order <= 0) {
            ResponseHead head(context);
            head.Line("HTTP/1.1 304 Not Modified", true);
            head.Line("");
            head.Send();
            CommonLog(context, "304", 0);
            return;
        }
    }

    // A document sent whole, from the open-file cache (a HEAD answer or a
    // directory opens nothing; a page or a program is made anew each time).
    if (!found.cgi && !found.ssi && bodyWanted && !found.directory) {
        CachedFilePtr cached =
            plannedFile ? plannedFile : FindCachedFile(context, found.fileName, found.size, found.lastModified);
        if (cached) {
            ResponseHead head(context);
            StartOK(head, context);
            if (!cached->typeLine.empty()) head.Line(cached->typeLine);
            head.Line(cached->modifiedLine);
            CommonLog(context, "200", SendCachedFile(context, head, *cached));
            return;
        }
    }

    std::string fileName = found.fileName;
    std::string lastModified = found.lastModified;
    uint64_t size = found.size;
    bool temporary = false;
    if (found.ssi && !found.cgi) {
        lastModified.clear();
        RequestSSIRunner runner(context);
        if (!ExpandSSIFile(runner, *domain, fileName, DocumentDirectory(*domain, found.fileName))) {
            // Never the unexpanded source, nor a cut or empty page that looks like a success.
            SendNoTemporaryFile(context, errno);
            return;
        }
        if (context.channel->TimedOut()) {  // the request's body came too slowly: no answer
            DeleteFile(fileName);
            return;
        }
        temporary = true;
        size = FileSize(fileName);
    }

    if (found.cgi) {
        // The program's own header decides the status line: the head is
        // sent once that header has been read.
        CGIResult result = RunCGI(context, found.fileName, "", true, bodyWanted);
        if (context.channel->TimedOut()) return;  // the body came too slowly: nothing was answered
        if (result.handedOver) return;            // logged once the loop has sent the rest
        CommonLog(context, std::to_string(result.status), bodyWanted ? result.bodyBytes : 0);
        return;
    }

    ResponseHead head(context);
    StartOK(head, context);

    uint64_t logged = 0;
    const std::string_view type = LookupMIMEType(*context.settings->mime, found.fileName);
    if (!type.empty()) head.Line("Content-Type: " + std::string(type));
    if (!lastModified.empty()) head.Line("Last-Modified: " + lastModified);
    if (fileName.empty()) {
        head.Number("Content-Length: ", 0);
        head.Line("");
        head.Send();
    } else {
        logged = SendFileResponse(context, head, fileName, size, bodyWanted, found.directory);
    }
    if (temporary) DeleteFile(fileName);
    CommonLog(context, "200", logged);
}

}  // namespace bx
