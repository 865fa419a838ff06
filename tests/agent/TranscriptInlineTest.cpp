// Inline Markdown rendered as Pango markup made only of escaped text, with
// code links for the review's files, and the policy of a click on a link.

#include "agent/TranscriptInline.h"
#include "agent/TranscriptLinks.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

const std::vector<std::string> kFiles = {"src/app.js", "lib/util.ts"};

struct InlineCase {
    // Goes into the test's name through test::rowName, so keep it unique within the suite and made
    // of letters, digits and underscores, as googletest requires.
    const char* name;
    const char* markdown;
    const char* markup;
};

// Carries only the parameter type. The class name is what ties the TEST_P body to its list of
// cases, so the two macros must use the same one.
class InlineRendering : public testing::TestWithParam<InlineCase> {};

TEST_P(InlineRendering, GivesEscapedMarkup)
{
    EXPECT_EQ(TranscriptInline::render(GetParam().markdown, kFiles), GetParam().markup);
}

// The expected strings fix the nesting from the outside in: link, bold, italic, strikethrough,
// then the code span. A reference to one line gives the same start and end, so `:12` becomes
// start=12 and end=12, while `#L3-L5` gives 3 and 5; a path without a line keeps both keys with no
// value. In the last case the byte \xff is not UTF-8 and comes out as U+FFFD, the bytes ef bf bd.
// The space after each hex escape matters, because a hex digit there would be read as part of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineRendering,
    testing::Values(
        InlineCase{"plain_text", "just words", "just words"},
        InlineCase{"markup_in_the_text_is_escaped", "a <b>tag</b> & <span foreground=\"red\">x</span>",
                   "a &lt;b&gt;tag&lt;/b&gt; &amp; &lt;span foreground=&quot;red&quot;&gt;x&lt;/span&gt;"},
        InlineCase{"emphasis_and_strong", "*em* and **strong**", "<i>em</i> and <b>strong</b>"},
        InlineCase{"strikethrough", "~~gone~~", "<s>gone</s>"},
        InlineCase{"every_style_at_once_nests_in_one_order", "***~~`x`~~***",
                   "<b><i><s><span font_family=\"monospace\" insert_hyphens=\"false\" bgcolor=\"#808080\" "
                   "bgalpha=\"20%\">x</span></s></i></b>"},
        InlineCase{"code_span_keeps_its_text", "`a < b`",
                   "<span font_family=\"monospace\" insert_hyphens=\"false\" bgcolor=\"#808080\" bgalpha=\"20%\">a "
                   "&lt; b</span>"},
        InlineCase{"link_target_is_escaped", "[x](https://e.com/?a=1&b=\"2\")",
                   "<a href=\"https://e.com/?a=1&amp;b=&quot;2&quot;\">x</a>"},
        InlineCase{"block_syntax_at_a_line_start_stays_text", "# not a heading\n- not an item\n2. nor this",
                   "# not a heading\n- not an item\n2. nor this"},
        InlineCase{"changed_path_with_a_line_becomes_a_code_link", "see src/app.js:12",
                   "see <a href=\"quilref://show?path=src/app.js&amp;start=12&amp;end=12\">src/app.js:12</a>"},
        InlineCase{"path_in_a_code_span_is_linked_too", "`lib/util.ts`",
                   "<a href=\"quilref://show?path=lib/util.ts&amp;start&amp;end\"><span font_family=\"monospace\" "
                   "insert_hyphens=\"false\" bgcolor=\"#808080\" bgalpha=\"20%\">lib/util.ts</span></a>"},
        InlineCase{"link_to_a_path_becomes_a_code_link", "[the parser](src/app.js#L3-L5)",
                   "<a href=\"quilref://show?path=src/app.js&amp;start=3&amp;end=5\">the parser</a>"},
        InlineCase{"https_link_ending_in_a_path_keeps_its_target", "[x](https://e.com/src/app.js)",
                   "<a href=\"https://e.com/src/app.js\">x</a>"},
        InlineCase{"unknown_path_stays_plain", "see other/file.js:3", "see other/file.js:3"},
        InlineCase{"text_that_is_not_utf8_falls_back_to_plain_text_with_code_links", "bad \xff src/app.js",
                   "bad \xef\xbf\xbd <a href=\"quilref://show?path=src/app.js&amp;start&amp;end\">src/app.js</a>"}),
    test::rowName);

TEST(InlineRuns, NestedStylesAndLinksStayApartFromTheText)
{
    // No paths are given, so the one link here comes from the Markdown itself.
    const auto runs = TranscriptInline::runs("**bold *both*** [go](https://x.org)", {});
    // The four runs are "bold ", "both", the space between the strong text and the link, and "go".
    // The space, at index 2, is counted but not compared. The assertion stops the test before a
    // shorter result is indexed past its end.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0], (InlineRun{"bold ", false, true, false, false, std::nullopt}));
    // The inner emphasis adds to the strong around it, so both of the first two flags are set.
    EXPECT_EQ(runs[1], (InlineRun{"both", true, true, false, false, std::nullopt}));
    EXPECT_EQ(runs[3], (InlineRun{"go", false, false, false, false, "https://x.org"}));
}

// Inline nesting as deep as the text allows: the runs are made without a
// level of the stack for each level of the text, and keep the text.
struct DeepInlineCase {
    const char* name;
    const char* opening;
    const char* closing;
    // The run expected for the text in the middle: its style flags and link, with "deep end" as
    // its text.
    InlineRun innermost;
};

class DeepInline : public testing::TestWithParam<DeepInlineCase> {};

TEST_P(DeepInline, KeepsTheInnermostTextAndItsStyle)
{
    // Each level adds the opening string once, so `*_` alone makes 200,000 nested emphases, far
    // more than one stack frame each could be expected to survive.
    constexpr int kLevels = 100000;
    std::string markdown;
    for (int i = 0; i < kLevels; ++i) {
        markdown += GetParam().opening;
    }
    markdown += "deep end";
    // Each closing string mirrors its opening one, `_*` for `*_`, so that the delimiters pair up
    // from the inside out.
    for (int i = 0; i < kLevels; ++i) {
        markdown += GetParam().closing;
    }
    const auto runs = TranscriptInline::runs(markdown, kFiles);
    // Searches by content, since the position of the run is not part of what is tested and its
    // text may hold more than "deep end".
    const auto found = std::find_if(
        runs.begin(), runs.end(), [](const InlineRun& run) { return run.text.find("deep end") != std::string::npos; });
    // Must come before the dereference below, which would be undefined on the end iterator.
    ASSERT_NE(found, runs.end());
    InlineRun innermost = *found;
    // Levels out any other text in the run, so that the comparison covers only the style and the
    // link.
    innermost.text = "deep end";
    EXPECT_EQ(innermost, GetParam().innermost);
}

// The delimiters alternate between `*` and `_` because a row of one character would be read
// differently: `**` is strong, not emphasis twice. However deep the nesting, a style is a single
// flag. The text of an image description comes out as a plain run, without the image's target as a
// link.
INSTANTIATE_TEST_SUITE_P(Cases, DeepInline,
                         testing::Values(DeepInlineCase{"emphasis_in_emphasis", "*_", "_*",
                                                        InlineRun{"deep end", true, false, false, false, {}}},
                                         DeepInlineCase{"strong_in_strong", "**__", "__**",
                                                        InlineRun{"deep end", false, true, false, false, {}}},
                                         DeepInlineCase{"images_in_image_descriptions", "![", "](u)",
                                                        InlineRun{"deep end", false, false, false, false, {}}}),
                         test::rowName);

// --- The link policy ----------------------------------------------------------

struct LinkCase {
    const char* name;
    const char* url;
    // Whether the caller can open a code reference. Without that, even a valid code link is
    // ignored; web links go to the browser either way, as the case in capitals shows with false.
    bool handlesCodeReferences;
    TranscriptLinks::Action action;
};

class LinkPolicy : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkPolicy, DecidesAsListed)
{
    const auto decision = TranscriptLinks::decide(GetParam().url, kFiles, GetParam().handlesCodeReferences);
    EXPECT_EQ(decision.action, GetParam().action);
    // Checks both directions: a reference is present for a code link that will be opened, and
    // absent for the browser and ignore decisions.
    EXPECT_EQ(decision.reference.has_value(), GetParam().action == TranscriptLinks::Action::codeReference);
}

using Act = TranscriptLinks::Action;
INSTANTIATE_TEST_SUITE_P(
    Links, LinkPolicy,
    testing::Values(
        LinkCase{"code_link_with_a_callback", "quilref://show?path=src/app.js&start=1&end=2", true, Act::codeReference},
        LinkCase{"code_link_without_a_callback", "quilref://show?path=src/app.js&start=1&end=2", false, Act::ignore},
        LinkCase{"code_link_to_a_file_not_in_the_review", "quilref://show?path=x.js&start=1", true, Act::ignore},
        LinkCase{"https_with_a_host", "https://example.com/a", true, Act::browser},
        LinkCase{"https_in_capitals", "HTTPS://example.com/a", false, Act::browser},
        LinkCase{"plain_http", "http://example.com/a", true, Act::ignore},
        LinkCase{"mailto", "mailto:a@example.com", true, Act::ignore},
        LinkCase{"relative", "docs/a.md", true, Act::ignore},
        LinkCase{"https_without_a_host", "https:///path", true, Act::ignore},
        LinkCase{"javascript", "javascript:alert(1)", true, Act::ignore}),
    test::rowName);

struct ImageHostCase {
    const char* name;
    const char* url;
    // True if the image may be loaded without asking the user first.
    bool automatic;
};

class ImageHosts : public testing::TestWithParam<ImageHostCase> {};

TEST_P(ImageHosts, LoadWithoutAskingOnlyFromTheHostingService)
{
    EXPECT_EQ(TranscriptLinks::loadsAutomatically(GetParam().url), GetParam().automatic);
}

// The host has to be matched by its end and at a dot. `githubusercontent.com.evil.example` begins
// with the service's domain but belongs to evil.example, so a prefix or substring test would
// wrongly accept it. Subdomains such as `camo.` pass, while the bare content domain does not.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ImageHosts,
    testing::Values(ImageHostCase{"uploaded_attachment", "https://github.com/user-attachments/assets/1", true},
                    ImageHostCase{"user_content", "https://user-images.githubusercontent.com/1/a.png", true},
                    ImageHostCase{"image_proxy", "https://camo.githubusercontent.com/abc", true},
                    ImageHostCase{"any_other_host", "https://tracker.example/pixel.gif", false},
                    ImageHostCase{"look_alike_host", "https://githubusercontent.com.evil.example/a.png", false},
                    ImageHostCase{"bare_content_domain", "https://githubusercontent.com/a.png", false},
                    ImageHostCase{"plain_http_of_the_service", "http://github.com/a.png", false}),
    test::rowName);

} // namespace
