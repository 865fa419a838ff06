/*
 * Checks how file mentions in free text and in link addresses become CodeReference values. Most
 * checks are tables of rows that one parameterized test body runs through matches, resolve or
 * from, with kFiles as the review's file list. Text rows compare both the references and the exact
 * slices of text they were found in, while link rows compare only the parsed result. Separate
 * tests send formed links back through the parser, look for references deep in a long text, and
 * bound the bytes given to the pattern matcher by reading its running counter before and after a
 * call.
 */
#include "review/CodeReference.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// Each last path component occurs once here, so a bare app.ts or util.ts names a single file. A
// second file ending in /app.ts would make the suffix rows ambiguous and they would find nothing.
const std::vector<std::string> kFiles{"src/app.ts", "lib/util.ts", "docs/guide.md"};

// Lines left out stay empty, which stands for a reference to the file as a whole. A single line is
// written with start equal to end, as in ref("src/app.ts", 12, 12).
CodeReference ref(const std::string& path, std::optional<std::int64_t> start = std::nullopt,
                  std::optional<std::int64_t> end = std::nullopt)
{
    return CodeReference{path, start, end};
}

using quillet::test::PrintTo;

// The two lists run in parallel: entry i of each describes the i-th match in text order. Both are
// empty when nothing should be found.
struct FoundCase {
    const char* name;
    std::string text;
    std::vector<CodeReference> references;
    // The slice of the text as written, which can be longer than the resolved path:
    // "./src/app.ts:4" is matched for src/app.ts.
    std::vector<std::string> matchedTexts;
};

class CodeReferenceMatchTest : public testing::TestWithParam<FoundCase> {};

TEST_P(CodeReferenceMatchTest, FindsReferencesToReviewFiles)
{
    const auto& row = GetParam();
    const auto found = CodeReference::matches(row.text, kFiles);
    std::vector<CodeReference> references;
    std::vector<std::string> texts;
    for (const auto& [range, reference] : found) {
        references.push_back(reference);
        texts.push_back(row.text.substr(range.begin, range.length()));
    }
    EXPECT_EQ(references, row.references);
    EXPECT_EQ(texts, row.matchedTexts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeReferenceMatchTest,
    testing::Values(
        FoundCase{"PathAndLine", "see src/app.ts:12", {ref("src/app.ts", 12, 12)}, {"src/app.ts:12"}},
        FoundCase{"HashRangeBySuffix", "app.ts#L3-L9", {ref("src/app.ts", 3, 9)}, {"app.ts#L3-L9"}},
        FoundCase{"EnDashRange", "app.ts#L3\u2013L9", {ref("src/app.ts", 3, 9)}, {"app.ts#L3\u2013L9"}},
        FoundCase{"ColonRangeWithoutL", "app.ts:3-9.", {ref("src/app.ts", 3, 9)}, {"app.ts:3-9"}},
        FoundCase{"EndBelowStart", "app.ts:9-3", {ref("src/app.ts", 9, 9)}, {"app.ts:9-3"}},
        FoundCase{"LineZeroDropped", "app.ts:0", {}, {}},
        FoundCase{"NoLine", "util.ts is fine", {ref("lib/util.ts")}, {"util.ts"}},
        FoundCase{"DotSlash", "(./src/app.ts:4)", {ref("src/app.ts", 4, 4)}, {"./src/app.ts:4"}},
        FoundCase{"LeadingSlash", "/src/app.ts", {ref("src/app.ts")}, {"/src/app.ts"}},
        FoundCase{"Worktree",
                  "/tmp/worktrees/tessary-abc123/src/app.ts:7",
                  {ref("src/app.ts", 7, 7)},
                  {"/tmp/worktrees/tessary-abc123/src/app.ts:7"}},
        FoundCase{"WebAddressDropped", "https://example.com/src/app.ts", {}, {}},
        FoundCase{"WebAddressWordBeforeDropped", "https:// src/app.ts", {}, {}},
        FoundCase{"GluedToLetter", "\u00e9src/app.ts", {}, {}},
        FoundCase{"GluedToCombinedLetter", "e\u0301src/app.ts", {}, {}}, FoundCase{"UnknownFile", "other.ts:3", {}, {}},
        FoundCase{"NoFileLikeWords", "nothing to see here", {}, {}},
        FoundCase{"NonAsciiDigitsGiveNoLine", "app.ts:\u0663", {ref("src/app.ts")}, {"app.ts:\u0663"}},
        FoundCase{
            "HugeLineGivesNoLine", "app.ts:99999999999999999999", {ref("src/app.ts")}, {"app.ts:99999999999999999999"}},
        FoundCase{"SeveralInOrder",
                  "util.ts:1 then docs/guide.md#L2-L4 and src/app.ts",
                  {ref("lib/util.ts", 1, 1), ref("docs/guide.md", 2, 4), ref("src/app.ts")},
                  {"util.ts:1", "docs/guide.md#L2-L4", "src/app.ts"}}),
    test::rowName);

TEST(CodeReferenceTest, EmptyFileListFindsNothing)
{
    // The text holds a well-formed path and line, but without files there is nothing for it to
    // resolve to.
    EXPECT_TRUE(CodeReference::matches("src/app.ts:1", {}).empty());
}

struct ResolveCase {
    const char* name;
    std::string path;
    std::vector<std::string> files;
    // Empty when the path fits no file, and also when it fits more than one.
    std::optional<std::string> expected;
};

class CodeReferenceResolveTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(CodeReferenceResolveTest, NamesOneReviewFile)
{
    EXPECT_EQ(CodeReference::resolve(GetParam().path, GetParam().files), GetParam().expected);
}

// A suffix has to start at a path component: pp.ts ends the string src/app.ts but not at a slash,
// so it names nothing. x.ts fits both a/x.ts and b/x.ts and gives no result instead of the first
// one.
INSTANTIATE_TEST_SUITE_P(Cases, CodeReferenceResolveTest,
                         testing::Values(ResolveCase{"Exact", "src/app.ts", kFiles, "src/app.ts"},
                                         ResolveCase{"DotSlash", "./src/app.ts", kFiles, "src/app.ts"},
                                         ResolveCase{"LeadingSlashes", "//src/app.ts", kFiles, "src/app.ts"},
                                         ResolveCase{"Suffix", "app.ts", kFiles, "src/app.ts"},
                                         ResolveCase{"AmbiguousSuffix", "x.ts", {"a/x.ts", "b/x.ts"}, std::nullopt},
                                         ResolveCase{"PartialNameIsNoSuffix", "pp.ts", kFiles, std::nullopt},
                                         ResolveCase{"Worktree", "/data/worktrees/tessary-42/lib/util.ts", kFiles,
                                                     "lib/util.ts"},
                                         ResolveCase{"Unknown", "nope.ts", kFiles, std::nullopt}),
                         test::rowName);

struct LinkCase {
    const char* name;
    std::string url;
    // Empty when the link as a whole is refused.
    std::optional<CodeReference> expected;
};

class CodeReferenceLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(CodeReferenceLinkTest, ParsesCodeLinks)
{
    EXPECT_EQ(CodeReference::from(GetParam().url, kFiles), GetParam().expected);
}

// Links are stricter than text: an end below the start refuses the link, where text falls back to
// the start. A start alone also serves as the end, but an end alone leaves the start empty. Items
// with an empty value or none count as absent lines. The path is decoded before it is resolved, so
// app%2Ets becomes app.ts and then src/app.ts.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeReferenceLinkTest,
    testing::Values(LinkCase{"Full", "quilref://show?path=src/app.ts&start=3&end=9", ref("src/app.ts", 3, 9)},
                    LinkCase{"OtherScheme", "https://show?path=src/app.ts&start=3&end=9", std::nullopt},
                    LinkCase{"HostNotChecked", "quilref://other?path=src/app.ts", ref("src/app.ts")},
                    LinkCase{"Unresolved", "quilref://show?path=nope.ts&start=1&end=1", std::nullopt},
                    LinkCase{"StartZero", "quilref://show?path=src/app.ts&start=0&end=1", std::nullopt},
                    LinkCase{"EndBeforeStart", "quilref://show?path=src/app.ts&start=5&end=4", std::nullopt},
                    LinkCase{"StartWithoutEnd", "quilref://show?path=src/app.ts&start=5", ref("src/app.ts", 5, 5)},
                    LinkCase{"EmptyStart", "quilref://show?path=src/app.ts&start=&end=", ref("src/app.ts")},
                    LinkCase{"BareItems", "quilref://show?path=src/app.ts&start&end", ref("src/app.ts")},
                    LinkCase{"EndOnly", "quilref://show?path=src/app.ts&end=7", ref("src/app.ts", std::nullopt, 7)},
                    LinkCase{"SignedStart", "quilref://show?path=src/app.ts&start=+2&end=3", ref("src/app.ts", 2, 3)},
                    LinkCase{"EncodedPathBySuffix", "quilref://show?path=app%2Ets&start=1&end=1",
                             ref("src/app.ts", 1, 1)},
                    LinkCase{"NoQuery", "quilref://show", std::nullopt},
                    LinkCase{"PathWithoutValue", "quilref://show?path&start=1", std::nullopt},
                    LinkCase{"FirstPathWins", "quilref://show?path=lib/util.ts&path=src/app.ts", ref("lib/util.ts")}),
    test::rowName);

TEST(CodeReferenceTest, FormedLinksParseBack)
{
    EXPECT_EQ(ref("src/app.ts", 12, 12).url(), "quilref://show?path=src/app.ts&start=12&end=12");
    // Absent lines are still written, as bare start and end items, and the BareItems row shows
    // that these parse as no lines.
    EXPECT_EQ(ref("lib/util.ts").url(), "quilref://show?path=lib/util.ts&start&end");

    // The first name holds characters with a meaning of their own in an address: a raw & would end
    // the path item and a raw # would start the fragment. The list also serves as the file list
    // when parsing back.
    const std::vector<std::string> awkward{"dir with space/a&b=c#d+e%f.ts", "\u00fcber/\u00e9t\u00e9.md"};
    for (const auto& reference : {ref(awkward[0], 1, 2), ref(awkward[1]), ref(awkward[1], 7, 7)}) {
        const auto url = reference.url();
        // Must stop the test here, since the next lines dereference the url.
        ASSERT_TRUE(url);
        SCOPED_TRACE(*url);
        EXPECT_EQ(url->find(' '), std::string::npos);
        EXPECT_EQ(CodeReference::from(*url, awkward), reference);
    }
}

// A long text is matched in parts: references far into it, and one after a
// long stretch of characters that could belong to a path, keep their place.
TEST(CodeReferenceTest, ReferencesFarIntoALongTextKeepTheirOffsets)
{
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        // Line numbers cycle from 1 to 50, so neighbouring references differ and an offset that
        // slips by one entry shows up. The loop builds 56460 bytes in all.
        text += "see src/app.ts:" + std::to_string(i % 50 + 1) + ", ";
    }
    const std::string glued(9000, 'a');
    text += glued + " then https://example.org/src/app.ts and src/app.ts:7";
    const auto found = CodeReference::matches(text, kFiles);
    // 3000 from the loop plus the last one; the web address between them must not count. The
    // assertion also guards the indexing below.
    ASSERT_EQ(found.size(), 3001u);
    for (std::size_t i = 0; i < 3000; ++i) {
        const auto& [range, reference] = found[i];
        EXPECT_EQ(text.substr(range.begin, range.end - range.begin), "src/app.ts:" + std::to_string(i % 50 + 1));
        EXPECT_EQ(reference.startLine, static_cast<std::int64_t>(i % 50 + 1));
    }
    // Without a length, substr runs to the end of the text, so this holds only if the last match
    // begins exactly 12 bytes before it.
    EXPECT_EQ(text.substr(found.back().first.begin), "src/app.ts:7");
}

// The pattern matcher's work on a long text is not linear in it (on one
// word of path characters, seconds a MiB): it is handed only the parts of a
// text that could hold a reference, each once.
struct WorkCase {
    const char* name;
    std::string text;
    std::size_t references;
    // At most this many bytes handed to the matcher.
    std::size_t mostBytes;
};

class CodeReferenceWork : public testing::TestWithParam<WorkCase> {};

TEST_P(CodeReferenceWork, HandsTheMatcherOnlyWhatCouldHoldAReference)
{
    const auto& row = GetParam();
    // The counter keeps a running total, so only the difference across the call belongs to this
    // row.
    const std::size_t before = CodeReference::patternBytes();
    EXPECT_EQ(CodeReference::matches(row.text, kFiles).size(), row.references);
    EXPECT_LE(CodeReference::patternBytes() - before, row.mostBytes);
}

std::string times(std::size_t count, const std::string& piece)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// A limit of 0 means the matcher must not see a single byte, even of the first row's one million.
// In the last row the limit is the text's own size, 20000 times 37 bytes, so handing over the
// whole text twice would fail. Each piece there holds two references, hence 40000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeReferenceWork,
    testing::Values(WorkCase{"one_long_word_of_path_characters", times(100000, "QmxvYjY0K/"), 0, 0},
                    WorkCase{"paragraphs_ending_in_full_stops",
                             times(20000, "Plain words of a paragraph and more of them.\n\n"), 0, 0},
                    WorkCase{"references_throughout", times(20000, "see src/app.ts:3 then docs/guide.md. "), 40000,
                             20000 * std::string("see src/app.ts:3 then docs/guide.md. ").size()}),
    test::rowName);

} // namespace
} // namespace quillet
