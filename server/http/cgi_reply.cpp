// The response head in front of a program's output.
#include "common/time/datetime.h"
#include "server/http/cgi_parts.h"
#include "server/http/context.h"
#include "server/http/response.h"
#include "server/http/response_head.h"

namespace bx {

bool SendCGIHead(HTTPContext& context, const CGIHeader& header, CGIFraming framing, bool post, uint64_t length) {
    ResponseHead head(context);
    head.Line(header.StatusLine(post ? "OK" : "Document follows"), true);
    head.Line("Server: Bramblex/", ServerVersion);
    head.DateLine();
    if (!post) head.Line("Accept-Ranges: none");
    // Without chunked coding the end of the body is the end of the connection.
    if (framing == CGIFraming::UntilClose) context.closeAfter = true;
    head.Line(context.closeAfter ? "Connection: close" : "Connection: keep-alive");
    if (header.HasBody()) {
        if (framing == CGIFraming::Chunked) head.Line("Transfer-Encoding: chunked", true);
        if (framing == CGIFraming::Length) head.Number("Content-Length: ", length);
    }
    for (const std::string& line : header.Lines()) head.Line(line);
    head.Line("");
    return head.Send() >= 0;
}

}  // namespace bx
