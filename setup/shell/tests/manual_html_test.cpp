/*
 * Feeds small manual pages in roff markup to ManualHtml and compares the HTML it makes, one group
 * of macros at a time. Body checks the fixed frame and strips it, so a case states just what its
 * own lines produce.
 */
#include "setup/shell/manual_html.h"

#include <gtest/gtest.h>

namespace bx::setup {
namespace {

struct ManualCase {
    const char* name;
    std::string page;
    std::string html;  // expected inside the body
};

// Both frame checks are EXPECT, so a wrong frame is reported and the inner part still compared.
// The html must be at least as long as the closing part, or substr throws.
std::string Body(const std::string& html) {
    const std::string open = "<html><body>\n", close = "</body></html>\n";
    EXPECT_EQ(html.substr(0, open.size()), open);
    EXPECT_EQ(html.substr(html.size() - close.size()), close);
    return html.substr(open.size(), html.size() - open.size() - close.size());
}

TEST(ManualHtml, ReadsTheMacrosOurPagesUse) {
    const std::vector<ManualCase> cases = {
        {"title and section", ".TH BRAMBLEX\\-SETUP 1 \"x\"\n.SH NAME\nbramblex\\-setup \\- configure\n",
         "<h1>BRAMBLEX-SETUP</h1>\n<h2>NAME</h2>\n<p>bramblex-setup - configure</p>\n"},
        {"paragraphs join lines", "one\ntwo\n.PP\nthree\n", "<p>one two</p>\n<p>three</p>\n"},
        {"fonts", ".B bold\n.BR a (8),\n.I it\nx \\fBy\\fR z\n",
         "<p><b>bold</b> <b>a</b>(8), <i>it</i> x <b>y</b> z</p>\n"},
        {"tagged paragraph", ".TP\n.B \\-\\-help\nprint it.\n",
         "<dl><dt><b>--help</b></dt><dd>print it.</dd></dl>\n"},
        {"display keeps lines", ".nf\n.RS\na &\nb\n.RE\n.fi\nafter\n", "<pre>a &amp;\nb\n</pre>\n<p>after</p>\n"},
        {"markup is escaped", "<script>\"x\"</script>\n", "<p>&lt;script&gt;&quot;x&quot;&lt;/script&gt;</p>\n"},
        {"comments and unknown requests", ".\\\" hidden\n.nh\n.zz what\nshown\n", "<p>shown</p>\n"},
        {"special characters", "\\(aq\\(dq\\e\\&.\n", "<p>'&quot;\\.</p>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Body(ManualHtml(c.page)), c.html) << c.name;
}

}  // namespace
}  // namespace bx::setup
