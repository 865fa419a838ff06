/*
 * Checks what the header of a pull request shows for a given detail: author, draft mark, branches,
 * commits, tooltips and link. Each test starts GTK, takes the complete detail from one fixture,
 * changes the field it is about, and reads the result back through the header's accessors. Some
 * tests hand a changed detail to a header that already exists, since an update must give the same
 * result as a new header. A table of addresses at the end covers links that must not be offered.
 */
#include "ReviewWindowTestSupport.h"
#include "TooltipSets.h"

#include "support/RowNames.h"
#include "window/PRMetadataHeader.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quillet {
namespace {

// Fills every field the tests read, so a test can take one away and know that nothing else is
// missing. The number 42 in the address agrees with the one in the scope, which the link tests
// depend on. The merge-base is only three characters long on purpose, to reach the case of a hash
// too short to abbreviate.
EnginePRDetail fixtureDetail()
{
    EnginePRDetail detail;
    detail.title = "Speed up the parser";
    detail.url = "https://github.com/acme/widgets/pull/42";
    detail.scope
        = ReviewScope{"acme/widgets#42:base:head", "repo-1", 42, "0123456789abcdef", "fedcba9876543210", "abc"};
    detail.author = "octocat";
    detail.headRefName = "feature/parser";
    detail.baseRefName = "main";
    detail.isDraft = true;
    return detail;
}

TEST(PRMetadataHeaderTest, ShowsTheDetailsOfAPullRequest)
{
    // GTK has to be initialised before the first widget is constructed, so this comes first in
    // each test.
    test::startGtk();
    PRMetadataHeader header(fixtureDetail());

    EXPECT_TRUE(header.showsDraft());
    EXPECT_EQ(header.authorText(), "octocat");
    EXPECT_TRUE(header.showsBranches());
    EXPECT_EQ(header.headBranchText(), "feature/parser");
    EXPECT_EQ(header.baseBranchText(), "main");
    // A sha shorter than seven characters is shown whole.
    EXPECT_EQ(header.commitsText(), "base 0123456 \u00B7 head fedcba9 \u00B7 merge-base abc");
    // The tooltip gives the hashes the line abbreviates, never the engine's
    // internal scope key.
    EXPECT_EQ(header.commitsTooltip(), "base 0123456789abcdef\nhead fedcba9876543210\nmerge-base abc");
    EXPECT_EQ(header.linkAddress(), std::optional<std::string>("https://github.com/acme/widgets/pull/42"));
}

TEST(PRMetadataHeaderTest, FallsBackToTheNumberWithoutAnAuthorAndHidesDraftWhenAbsent)
{
    test::startGtk();
    auto detail = fixtureDetail();
    detail.author.reset();
    detail.isDraft.reset();
    PRMetadataHeader header(detail);

    // The number comes from the scope, which is still there when the author is not.
    EXPECT_EQ(header.authorText(), "PR #42");
    EXPECT_FALSE(header.showsDraft());

    // An absent flag and an explicit false must look the same.
    detail.isDraft = false;
    header.setDetail(detail);
    EXPECT_FALSE(header.showsDraft());
}

TEST(PRMetadataHeaderTest, LeavesOutTheBranchLineWithOnlyOneBranch)
{
    test::startGtk();
    auto detail = fixtureDetail();
    detail.baseRefName.reset();
    PRMetadataHeader header(detail);
    EXPECT_FALSE(header.showsBranches());

    // Starts again from the complete fixture, so that now only the head branch is missing;
    // otherwise both would be.
    detail = fixtureDetail();
    detail.headRefName.reset();
    header.setDetail(detail);
    EXPECT_FALSE(header.showsBranches());
}

TEST(PRMetadataHeaderTest, ShowsALongBranchNameWholeInItsTooltip)
{
    test::startGtk();
    auto detail = fixtureDetail();
    // 8 + 200 + 4 = 212 characters, with a distinct ending, so a text cut short at either end
    // would not compare equal.
    const std::string longName = "feature/" + std::string(200, 'x') + "/end";
    detail.headRefName = longName;
    PRMetadataHeader header(detail);

    EXPECT_EQ(header.headBranchText(), longName);
    EXPECT_EQ(header.headBranchTooltip(), longName);
}

TEST(PRMetadataHeaderTest, SetsOnlyTheTooltipsWhoseTextChanged)
{
    test::startGtk();
    auto detail = fixtureDetail();
    PRMetadataHeader header(detail);
    // Created after the header, so the tooltips set during construction are not counted.
    test::TooltipSets sets(header);

    header.setDetail(detail);
    EXPECT_EQ(sets.count(), 0);

    detail.headRefName = "feature/lexer";
    header.setDetail(detail);
    // The count runs on from the check above: 0 after the unchanged detail, then 1 for the head
    // branch alone. Setting the other tooltips again would raise it further.
    EXPECT_EQ(sets.count(), 1);
    EXPECT_EQ(header.headBranchTooltip(), "feature/lexer");
}

TEST(PRMetadataHeaderTest, ShowsEngineTextAsPlainTextNeverMarkup)
{
    test::startGtk();
    auto detail = fixtureDetail();
    // Read as markup, the tags would vanish and "&amp;" would turn into "&", so comparing with the
    // raw text shows that neither happened.
    detail.author = "<b>mallory</b> &amp;";
    detail.headRefName = "<span foreground='red'>x</span>";
    PRMetadataHeader header(detail);

    EXPECT_EQ(header.authorText(), "<b>mallory</b> &amp;");
    EXPECT_EQ(header.headBranchText(), "<span foreground='red'>x</span>");
}

using quillet::test::PrintTo;

struct LinkCase {
    const char* name;
    const char* url;
};

class PRMetadataHeaderLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PRMetadataHeaderLink, HidesTheLinkForAnAddressItMustNotOpen)
{
    test::startGtk();
    auto detail = fixtureDetail();
    detail.url = GetParam().url;
    PRMetadataHeader header(detail);
    EXPECT_EQ(header.linkAddress(), std::nullopt);
}

// The first four addresses each differ from the fixture's accepted one in a single point: host,
// scheme, user part or number (43 against the scope's 42). A refusal can thus be traced to that
// point. The last is no web address at all.
INSTANTIATE_TEST_SUITE_P(Addresses, PRMetadataHeaderLink,
                         ::testing::Values(LinkCase{"OtherHost", "https://example.com/acme/widgets/pull/42"},
                                           LinkCase{"PlainHttp", "http://github.com/acme/widgets/pull/42"},
                                           LinkCase{"WithUser", "https://me@github.com/acme/widgets/pull/42"},
                                           LinkCase{"OtherNumber", "https://github.com/acme/widgets/pull/43"},
                                           LinkCase{"NotALink", "javascript:alert(1)"}),
                         test::rowName);

} // namespace
} // namespace quillet
