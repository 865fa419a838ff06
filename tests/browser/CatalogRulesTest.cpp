// The catalogue's rules as tables: the review signal, the search, the
// filters and the sort, the chips and options, the typed number and the
// dates a row can show.

#include "browser/PRCatalog.h"
#include "browser/RelativeDate.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

// Calls the catalogue's rules as plain functions on small hand-made rows, with no engine and no
// window; even the current time is passed in. The helper below gives each row the same repository,
// branches, author and date, and a test changes just the fields it is about. Results are reduced
// to their pull request numbers, which shows both what was kept and in what order. As the dates
// are equal, sorting by date leaves the rows in the order given until a test sets another date.
PRCatalogRow row(std::int64_t number, std::string title, std::optional<std::string> signal = std::nullopt)
{
    PRCatalogRow row;
    row.repo = EngineRepo{"r1", "/clones/widgets", "acme", "widgets"};
    row.pr.number = number;
    row.pr.title = std::move(title);
    row.pr.author = "octo";
    row.pr.headRefName = "feature";
    row.pr.baseRefName = "main";
    row.pr.updatedAt = "2026-01-01T00:00:00Z";
    row.signal = std::move(signal);
    return row;
}

std::vector<std::int64_t> numbers(const std::vector<PRCatalogRow>& rows)
{
    std::vector<std::int64_t> result;
    for (const auto& r : rows) {
        result.push_back(r.pr.number);
    }
    return result;
}

// --- Review signal ----------------------------------------------------------

struct SignalCase {
    const char* name;
    bool requested;
    // The commit your last review was made on, or no value where you have not reviewed.
    std::optional<std::string> reviewedCommit;
    std::optional<std::string> signal;
};

class ReviewSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ReviewSignal, FollowsTheTable)
{
    const auto& param = GetParam();
    PRReviewStatus status;
    status.prNumber = 7;
    // The table's "head" equals this commit and its "older" does not, which is all that tells a
    // current review from an outdated one.
    status.headSha = "head";
    status.reviewRequested = param.requested;
    if (param.reviewedCommit) {
        status.yourReview = PRReviewStatus::YourReview{*param.reviewedCommit};
    }
    EXPECT_EQ(reviewSignal(status), param.signal);
}

// A request is looked at first: with one, any earlier review makes it "Re-review requested", even
// a review of the newest commit. Without a request only a review of another commit gives a signal,
// while one on the head gives none.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReviewSignal,
    testing::Values(SignalCase{"requested_after_review_on_head", true, "head", "Re-review requested"},
                    SignalCase{"requested_after_older_review", true, "older", "Re-review requested"},
                    SignalCase{"requested_without_review", true, std::nullopt, "Review requested"},
                    SignalCase{"no_request_no_review", false, std::nullopt, std::nullopt},
                    SignalCase{"reviewed_on_head", false, "head", std::nullopt},
                    SignalCase{"new_commits_since_review", false, "older", "Updated since your review"}),
    test::rowName);

TEST(ReviewStatusDecoding, AbsentOrNullReviewIsNoReviewAndMissingHeadFails)
{
    // A null review and a missing one decode alike, as no review.
    const auto statuses = decodeJson<std::vector<PRReviewStatus>>(nlohmann::json::parse(
        R"([{"prNumber":1,"headSha":"a","reviewRequested":false,"yourReview":null},
            {"prNumber":2,"headSha":"a","reviewRequested":false}])"));
    EXPECT_FALSE(statuses[0].yourReview);
    EXPECT_FALSE(statuses[1].yourReview);
    // The head commit has no such fallback: without it the decoding throws instead of going on
    // with an empty one.
    EXPECT_ANY_THROW(
        decodeJson<std::vector<PRReviewStatus>>(nlohmann::json::parse(R"([{"prNumber":1,"reviewRequested":false}])")));
}

// --- Search -----------------------------------------------------------------

struct SearchCase {
    const char* name;
    const char* search;
    std::vector<std::int64_t> kept;
};

class CatalogSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(CatalogSearch, KeepsTheMatchingRows)
{
    // The figure 12 turns up in three ways: at the start of the numbers 12, 120 and 1234, as "#12"
    // in the title of #3, and as a bare "12" in the title of #5.
    const std::vector<PRCatalogRow> rows{row(12, "Fix the login page"), row(120, "Fix signup"),
                                         row(1234, "Refactor"),         row(3, "Mentions #12 in text"),
                                         row(5, "Version 12 notes"),    row(6, "Plain")};
    CatalogFilters filters;
    filters.search = GetParam().search;
    auto kept = numbers(visibleRows(rows, filters));
    // Both sides are sorted because this table is about which rows stay. Their order is left to
    // the sort tests.
    std::sort(kept.begin(), kept.end());
    auto expected = GetParam().kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// "#12" finds the numbers that start with 12 and the title of #3, but not "Version 12 notes",
// which has no hash sign; the bare "12" finds that as well. A lone "#" is no number prefix, or it
// would keep every row. All terms have to match: "LOGIN fix" drops #120, which has only "Fix". Two
// spaces hold no term and keep everything.
INSTANTIATE_TEST_SUITE_P(Terms, CatalogSearch,
                         testing::Values(SearchCase{"hash_number_is_a_prefix", "#12", {12, 120, 1234, 3}},
                                         SearchCase{"bare_number_is_a_prefix_or_text", "12", {12, 120, 1234, 3, 5}},
                                         SearchCase{"hash_alone_is_text_only", "#", {3}},
                                         SearchCase{"every_term_any_case_any_order", "LOGIN fix", {12}},
                                         SearchCase{"repository_and_branches_are_searched",
                                                    "acme/widgets feature main",
                                                    {12, 120, 1234, 3, 5, 6}},
                                         SearchCase{"empty_search_keeps_all", "  ", {12, 120, 1234, 3, 5, 6}},
                                         SearchCase{"no_match", "nothing-like-this", {}}),
                         test::rowName);

// --- Filters ----------------------------------------------------------------

struct FilterCase {
    const char* name;
    CatalogFilters filters;
    // In the order expected, since this table compares without sorting.
    std::vector<std::int64_t> kept;
};

class CatalogFilter : public testing::TestWithParam<FilterCase> {};

std::vector<PRCatalogRow> filterRows()
{
    // Signals and drafts cut across each other: #1 and #3 are ready and signalled, #2 is a
    // signalled draft and #4 a draft with no signal. A filter that read the wrong field would keep
    // a different set.
    auto requested = row(1, "Requested", "Review requested");
    requested.pr.author = "dana";
    requested.pr.labels = {"bug", "ui"};
    auto again = row(2, "Again", "Re-review requested");
    again.pr.isDraft = true;
    auto updated = row(3, "Updated", "Updated since your review");
    updated.pr.labels = {"docs"};
    auto plain = row(4, "Plain");
    plain.pr.isDraft = true;
    return {requested, again, updated, plain};
}

TEST_P(CatalogFilter, KeepsThePassingRows)
{
    EXPECT_EQ(numbers(visibleRows(filterRows(), GetParam().filters)), GetParam().kept);
}

// Takes a plain function pointer, to which a lambda without captures converts. That lets each row
// of the table write its one change in place.
CatalogFilters with(void (*change)(CatalogFilters&))
{
    CatalogFilters filters;
    filters.sort = "oldest";
    change(filters);
    return filters;
}

// "needs-you" drops only #4, the row without a signal, and "requested" takes both kinds of
// request, #1 and #2. A review value the rules do not know keeps nothing, where ignoring it would
// keep all four.
INSTANTIATE_TEST_SUITE_P(
    Filters, CatalogFilter,
    testing::Values(
        FilterCase{"needs_you_is_any_signal", with([](auto& f) { f.reviewFilter = "needs-you"; }), {1, 2, 3}},
        FilterCase{"requested_covers_re_review", with([](auto& f) { f.reviewFilter = "requested"; }), {1, 2}},
        FilterCase{"updated_only", with([](auto& f) { f.reviewFilter = "updated"; }), {3}},
        FilterCase{"unknown_review_value_hides_all", with([](auto& f) { f.reviewFilter = "odd"; }), {}},
        FilterCase{"author_exact", with([](auto& f) { f.author = "dana"; }), {1}},
        FilterCase{"author_nobody_has", with([](auto& f) { f.author = "zed"; }), {}},
        FilterCase{"label_exact", with([](auto& f) { f.label = "docs"; }), {3}},
        FilterCase{"ready_hides_drafts", with([](auto& f) { f.draftFilter = "ready"; }), {1, 3}},
        FilterCase{"draft_only", with([](auto& f) { f.draftFilter = "draft"; }), {2, 4}}),
    test::rowName);

// --- Sort -------------------------------------------------------------------

TEST(CatalogSort, EqualDatesKeepTheirOrderAndNewestComesFirst)
{
    auto a = row(1, "a");
    auto b = row(2, "b");
    auto c = row(3, "c");
    c.pr.updatedAt = "2026-02-01T00:00:00Z";
    CatalogFilters filters;
    // Without a choice the newest comes first, so #3 leads. #1 and #2 share a date and stay as
    // given.
    EXPECT_EQ(numbers(visibleRows({a, b, c}, filters)), (std::vector<std::int64_t>{3, 1, 2}));
    filters.sort = "oldest";
    // This is not the list above turned round, which would be 2, 1, 3: the equal dates keep their
    // order in this direction too.
    EXPECT_EQ(numbers(visibleRows({a, b, c}, filters)), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(CatalogSort, TitlesSortNumbersNaturally)
{
    CatalogFilters filters;
    filters.sort = "title";
    // Compared letter by letter, "Step 10" would come first, as "1" sorts before "2". Read as
    // numbers, 2 comes before 10.
    EXPECT_EQ(numbers(visibleRows({row(1, "Step 10"), row(2, "Step 2")}, filters)), (std::vector<std::int64_t>{2, 1}));
}

// --- Chips, options ---------------------------------------------------------

TEST(ActiveFilters, ChipsInOrderWithTheirTitles)
{
    CatalogFilters filters;
    // Filters as first made are all off and give no chip.
    EXPECT_TRUE(activeFilters(filters).empty());
    filters.author = "dana";
    filters.label = "bug";
    filters.draftFilter = "ready";
    // An unknown value still gets a chip, titled with the value itself. The same value hides every
    // row in the filter table above.
    filters.reviewFilter = "odd";
    using F = ActiveFilter::Filter;
    EXPECT_EQ(activeFilters(filters),
              (std::vector<ActiveFilter>{
                  {F::author, "By dana"}, {F::label, "bug"}, {F::type, "Ready for review"}, {F::review, "odd"}}));
}

TEST(FilterOptions, KeepTheCurrentValueAndSortUpperCaseFirst)
{
    auto a = row(1, "a");
    a.pr.author = "bob";
    a.pr.labels = {"ui", "Bug"};
    auto b = row(2, "b");
    b.pr.author = "Alice";
    b.pr.labels = {"ui"};
    // No row is by "zed", but the value now chosen stays among the options.
    EXPECT_EQ(authorOptions({a, b}, "zed"), (std::vector<std::string>{"Alice", "bob", "zed"}));
    // "ui" is on both rows and listed once. "all" means that no label is chosen, so it is not
    // added as an option.
    EXPECT_EQ(labelOptions({a, b}, "all"), (std::vector<std::string>{"Bug", "ui"}));
}

// --- Typed number -----------------------------------------------------------

struct TypedNumberCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> value;
};

class TypedNumber : public testing::TestWithParam<TypedNumberCase> {};

TEST_P(TypedNumber, IsAnIntegerOfOneOrMore)
{
    EXPECT_EQ(parsePRNumber(GetParam().text), GetParam().value);
}

// The whole text has to be the number: a space on either side or a letter after it refuses the
// text, and nothing is trimmed. A leading plus is accepted. Twenty nines exceed the largest 64-bit
// integer, 9223372036854775807, and give no value instead of a clamped one.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedNumber,
    testing::Values(TypedNumberCase{"plain", "12", 12}, TypedNumberCase{"plus_sign", "+12", 12},
                    TypedNumberCase{"leading_space", " 12", std::nullopt},
                    TypedNumberCase{"trailing_space", "12 ", std::nullopt},
                    TypedNumberCase{"letter_after", "12a", std::nullopt}, TypedNumberCase{"zero", "0", std::nullopt},
                    TypedNumberCase{"negative", "-3", std::nullopt}, TypedNumberCase{"exponent", "1e3", std::nullopt},
                    TypedNumberCase{"empty", "", std::nullopt}, TypedNumberCase{"sign_only", "+", std::nullopt},
                    TypedNumberCase{"overflow", "99999999999999999999", std::nullopt}),
    test::rowName);

// --- Dates ------------------------------------------------------------------

TEST(RowDate, OnlyInternetDateTimesWithoutFractionsShow)
{
    // An offset does as well as "Z". Fractions of a second, a date alone and free words give no
    // date.
    EXPECT_TRUE(parseInternetDateTime("2024-05-01T10:00:00Z"));
    EXPECT_TRUE(parseInternetDateTime("2024-05-01T10:00:00+02:00"));
    EXPECT_FALSE(parseInternetDateTime("2024-05-01T10:00:00.123Z"));
    EXPECT_FALSE(parseInternetDateTime("2024-05-01"));
    EXPECT_FALSE(parseInternetDateTime("yesterday"));
}

TEST(RowDate, RelativeToNow)
{
    // A fixed present keeps the expected texts the same on whatever day the test runs.
    const auto now = *parseInternetDateTime("2026-01-10T12:00:00Z");
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2026-01-10T11:55:00Z"), now), "5 minutes ago");
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2026-01-07T12:00:00Z"), now), "3 days ago");
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2026-01-10T14:00:00Z"), now), "in 2 hours");
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2026-01-10T11:59:00Z"), now), "1 minute ago");
    // Neighbours in one list read alike.
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2025-02-10T12:00:00Z"), now), "11 months ago");
    // 370 days back, so past a full year.
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2025-01-05T12:00:00Z"), now), "1 year ago");
    // 362 days: twelve thirty-day months, which read as the year they nearly are.
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2025-01-13T12:00:00Z"), now), "1 year ago");
    // 359 days hold eleven whole thirty-day months, as the twelfth ends at 360. With the 362 days
    // above, this marks the two sides of the step to a year.
    EXPECT_EQ(relativeDate(*parseInternetDateTime("2025-01-16T12:00:00Z"), now), "11 months ago");
    // The same 362 days seen from the other end: future dates round as past ones do, and only the
    // wording differs.
    EXPECT_EQ(relativeDate(now, *parseInternetDateTime("2025-01-13T12:00:00Z")), "in 1 year");
}

} // namespace
