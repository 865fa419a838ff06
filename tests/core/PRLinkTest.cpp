/*
 * Checks how PRLink::parse turns a text into an owner, a repository name and a number, or into
 * nothing. Tables of rows feed one parameterised test and cover GitHub web addresses, the short
 * owner/repo#number form, and application links that wrap either of these in a url item. Separate
 * tests cover the length limit, invalid UTF-8, equality with hashing, and the way back from a link
 * to its texts.
 */
#include "core/PRLink.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quillet {
namespace {

using quillet::test::PrintTo;

struct ParseCase {
    const char* name;
    std::string text;
    // std::nullopt means that the text must be refused.
    std::optional<PRLink> expected;
};

// Returns an optional so that a row can hold a link or std::nullopt in the same field and be
// compared directly with what parse returns.
std::optional<PRLink> link(const char* owner, const char* name, std::int64_t number)
{
    return PRLink{owner, name, number};
}

class PRLinkParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(PRLinkParseTest, ParsesTheLinkTheTextDenotes)
{
    EXPECT_EQ(PRLink::parse(GetParam().text), GetParam().expected);
}

// A std::string and not a bare literal, so that rows can append a tail with +.
const std::string kWeb = "https://github.com/o/r/pull/5";

// After the number a tail may follow if it starts with a slash, a question mark or a number sign;
// "5files" is refused because the digits run straight into letters. Scheme, host and the word pull
// are matched ignoring case, while OWNER and REPO keep theirs. The host has to match to its end,
// so one that merely begins with github.com is no match.
INSTANTIATE_TEST_SUITE_P(
    WebLinks, PRLinkParseTest,
    testing::Values(ParseCase{"Https", kWeb, link("o", "r", 5)},
                    ParseCase{"Http", "http://github.com/o/r/pull/5", link("o", "r", 5)},
                    ParseCase{"NoScheme", "github.com/o/r/pull/5", link("o", "r", 5)},
                    ParseCase{"Www", "https://www.github.com/o/r/pull/5", link("o", "r", 5)},
                    ParseCase{"AllCapitals", "HTTPS://WWW.GITHUB.COM/OWNER/REPO/PULL/5", link("OWNER", "REPO", 5)},
                    ParseCase{"FilesTail", kWeb + "/files", link("o", "r", 5)},
                    ParseCase{"QueryTail", kWeb + "?tab=commits", link("o", "r", 5)},
                    ParseCase{"FragmentTail", kWeb + "#discussion_r1", link("o", "r", 5)},
                    ParseCase{"DotsAndDashes", "https://github.com/my-org/my.repo_x/pull/12",
                              link("my-org", "my.repo_x", 12)},
                    ParseCase{"GitSuffixRemoved", "https://github.com/o/r.git/pull/3", link("o", "r", 3)},
                    ParseCase{"DigitsGluedToTail", kWeb + "files", std::nullopt},
                    ParseCase{"Pulls", "https://github.com/o/r/pulls/5", std::nullopt},
                    ParseCase{"Issues", "https://github.com/o/r/issues/5", std::nullopt},
                    ParseCase{"OtherHost", "https://gitlab.com/o/r/pull/5", std::nullopt},
                    ParseCase{"HostSuffix", "https://github.com.evil.io/o/r/pull/5", std::nullopt},
                    ParseCase{"OtherScheme", "ftp://github.com/o/r/pull/5", std::nullopt},
                    ParseCase{"SpaceInTail", kWeb + "/files x", std::nullopt}, ParseCase{"Empty", "", std::nullopt}),
    test::rowName);

// Numbers run from 1 to 4294967295, which is 2^32 - 1. One more is refused, and so is a number too
// long for 64 bits, which must not wrap round into the range. Leading zeros are dropped, so 007
// gives 7, and only ASCII digits count. White space is trimmed around the whole text, U+00A0 and
// U+2028 included, but refused inside it.
INSTANTIATE_TEST_SUITE_P(
    ShortForm, PRLinkParseTest,
    testing::Values(ParseCase{"Plain", "owner/repo#7", link("owner", "repo", 7)},
                    ParseCase{"CaseKeptAndGitRemoved", "OWNER/Repo.GIT#5", link("OWNER", "Repo", 5)},
                    ParseCase{"LeadingZeros", "o/r#007", link("o", "r", 7)}, ParseCase{"Zero", "o/r#0", std::nullopt},
                    ParseCase{"LargestNumber", "o/r#4294967295", link("o", "r", 4294967295)},
                    ParseCase{"BeyondLargest", "o/r#4294967296", std::nullopt},
                    ParseCase{"BeyondInt64", "o/r#99999999999999999999999", std::nullopt},
                    ParseCase{"SpaceBeforeSlash", "o /r#5", std::nullopt},
                    ParseCase{"SpaceAfterSlash", "o/ r#5", std::nullopt},
                    ParseCase{"SpaceBeforeNumberSign", "o/r #5", std::nullopt},
                    ParseCase{"TrimmedAround", "  \n o/r#5 \t\n", link("o", "r", 5)},
                    ParseCase{"NonBreakingSpaceTrimmed", "\u00a0o/r#5\u2028", link("o", "r", 5)},
                    ParseCase{"ArabicDigits", "o/r#\u0665", std::nullopt},
                    ParseCase{"ExtraSegment", "o/r/x#5", std::nullopt},
                    ParseCase{"NegativeNumber", "o/r#-5", std::nullopt}),
    test::rowName);

// The first url item is percent-decoded and read as a link; without a value for it, the host and
// path are read instead, as if the scheme were absent. Decoding happens once: the row
// NotUnwrappedTwice yields another application link, which is refused and not opened in turn. The
// host is ignored when a url value is present.
INSTANTIATE_TEST_SUITE_P(
    AppScheme, PRLinkParseTest,
    testing::Values(
        ParseCase{"EncodedUrlItem", "com.dornfeld.quillet://open?url=https%3A%2F%2Fgithub.com%2Fo%2Fr%2Fpull%2F5",
                  link("o", "r", 5)},
        ParseCase{"AnyHost", "com.dornfeld.quillet://whatever?url=https%3A%2F%2Fgithub.com%2Fo%2Fr%2Fpull%2F5",
                  link("o", "r", 5)},
        ParseCase{"SchemeIgnoringCase", "COM.Dornfeld.Quillet://open?url=o%2Fr%239", link("o", "r", 9)},
        ParseCase{"LegacyScheme", "com.dornfeld.tessary://open?url=https%3A%2F%2Fgithub.com%2Fo%2Fr%2Fpull%2F5",
                  link("o", "r", 5)},
        ParseCase{"FirstUrlItemWins", "com.dornfeld.quillet://open?x=1&url=o%2Fr%231&url=o%2Fr%232", link("o", "r", 1)},
        ParseCase{"UrlValueTrimmed", "com.dornfeld.quillet://open?url=%20o%2Fr%233%0A", link("o", "r", 3)},
        ParseCase{"HostAndPathWithoutUrlItem", "com.dornfeld.quillet://github.com/o/r/pull/5", link("o", "r", 5)},
        ParseCase{"UrlItemWithoutValue", "com.dornfeld.quillet://github.com/o/r/pull/5?url", link("o", "r", 5)},
        ParseCase{"NotUnwrappedTwice",
                  "com.dornfeld.quillet://open?url=com.dornfeld.quillet%3A%2F%2Fopen%3Furl%3Do%252Fr%25235",
                  std::nullopt},
        ParseCase{"EmptyUrlValue", "com.dornfeld.quillet://open?url=", std::nullopt},
        ParseCase{"NoLinkInside", "com.dornfeld.quillet://open?url=hello", std::nullopt}),
    test::rowName);

// Path steps and a bare ".git" name no repository, in either form.
INSTANTIATE_TEST_SUITE_P(
    NoRepository, PRLinkParseTest,
    testing::Values(ParseCase{"DotOwner", "https://github.com/./r/pull/7", std::nullopt},
                    ParseCase{"DotDotOwner", "https://github.com/../r/pull/7", std::nullopt},
                    ParseCase{"DotName", "https://github.com/acme/./pull/7", std::nullopt},
                    ParseCase{"DotDotName", "https://github.com/acme/../pull/7", std::nullopt},
                    ParseCase{"GitSuffixAlone", "https://github.com/acme/.git/pull/7", std::nullopt},
                    ParseCase{"DotBeforeGitSuffix", "https://github.com/acme/..git/pull/7", std::nullopt},
                    ParseCase{"ShortDotDotOwner", "../r#7", std::nullopt},
                    ParseCase{"ShortDotName", "acme/.#7", std::nullopt},
                    ParseCase{"ShortGitSuffixAlone", "acme/.GIT#7", std::nullopt},
                    ParseCase{"ThreeDotsIsAName", "https://github.com/acme/.../pull/7", link("acme", "...", 7)},
                    ParseCase{"LeadingDotIsAName", "acme/.github#7", link("acme", ".github", 7)}),
    test::rowName);

// Trimming must not bring an overlong text back under the limit, so the length is taken before it.
TEST(PRLinkTest, LengthLimitCountsTheUntrimmedText)
{
    const std::string core = "o/r#5";
    // Five characters of link and 16379 spaces make exactly 16384, the longest text accepted; one
    // more space is refused.
    const std::string exactly = core + std::string(16384 - core.size(), ' ');
    EXPECT_EQ(PRLink::parse(exactly), link("o", "r", 5));
    EXPECT_EQ(PRLink::parse(exactly + " "), std::nullopt);
    EXPECT_EQ(PRLink::parse(std::string(16385, '\n')), std::nullopt);
}

TEST(PRLinkTest, LengthLimitCountsCharactersNotBytes)
{
    // 16000 multi-byte white-space characters stay below the limit although
    // they take 40000 bytes.
    std::string text = "o/r#5";
    // U+00A0 takes two bytes in UTF-8, so this adds 16000 bytes.
    for (int i = 0; i < 8000; ++i) {
        text += "\u00a0";
    }
    // U+3000 takes three bytes, so this adds 24000 more. With the link the text has 16005
    // characters, under the limit of 16384.
    for (int i = 0; i < 8000; ++i) {
        text += "\u3000";
    }
    EXPECT_EQ(PRLink::parse(text), link("o", "r", 5));
    // CR LF is one character: 9000 of them stay below the limit, 16380 and
    // the five of the link do not.
    std::string lineBreaks;
    for (int i = 0; i < 9000; ++i) {
        lineBreaks += "\r\n";
    }
    EXPECT_EQ(PRLink::parse(lineBreaks + "o/r#5" + lineBreaks), std::nullopt) << "18005 characters";
    // 9005 characters with CR LF as one, but 18005 if CR and LF were counted apart, which would be
    // refused.
    EXPECT_EQ(PRLink::parse("o/r#5" + lineBreaks), link("o", "r", 5));
    std::string many;
    for (int i = 0; i < 16380; ++i) {
        many += "\r\n";
    }
    // Each line break is two bytes long, so the cut keeps 16379 of them; with the five characters
    // of the link that is the limit exactly.
    EXPECT_EQ(PRLink::parse(many.substr(0, 2 * 16379) + "o/r#5"), link("o", "r", 5)) << "16384 characters";
    EXPECT_EQ(PRLink::parse(many + "o/r#5"), std::nullopt) << "16385 characters";
}

// The byte 0xff occurs nowhere in valid UTF-8. What stands before it would be a link by itself, so
// the whole text has to be valid, not just the part that matches.
TEST(PRLinkTest, InvalidUtf8IsNoLink)
{
    EXPECT_EQ(PRLink::parse("o/r#5\xff"), std::nullopt);
}

// Case counts in a comparison, although GitHub itself ignores it in these names. The web form and
// the short form of one link are equal, since only the parsed parts are compared.
TEST(PRLinkTest, EqualityIsExactAndHashFollowsIt)
{
    const auto a = PRLink::parse("Owner/Repo#5");
    const auto b = PRLink::parse("owner/repo#5");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*a, *PRLink::parse("https://github.com/Owner/Repo/pull/5"));
    // Equal links must hash alike to work as keys in unordered containers; nothing is asked of the
    // hashes of unequal ones.
    EXPECT_EQ(std::hash<PRLink>{}(*a), std::hash<PRLink>{}(*PRLink::parse("Owner/Repo#5")));
}

TEST(PRLinkTest, FormsItsWebLinkAndShortForm)
{
    const auto parsed = PRLink::parse("o/r#42");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->url(), "https://github.com/o/r/pull/42");
    EXPECT_EQ(parsed->shortForm(), "o/r#42");
    // The address that url() forms has to parse back to the same link.
    EXPECT_EQ(PRLink::parse(parsed->url()), parsed);
}

// encodeURIComponent keeps characters such as & and # of the page's address inside the url value;
// parse undoes the encoding, as the AppScheme rows show.
TEST(PRLinkTest, BookmarkletOpensTheApplicationScheme)
{
    EXPECT_EQ(PRLink::bookmarklet(),
              "javascript:location.href='com.dornfeld.quillet://open?url='+encodeURIComponent(location.href)");
}

} // namespace
} // namespace quillet
