// The inspector's list stores change by one splice of the stretch that
// differs, so list views keep the rows (and scroll position) that did not.

#include "discussion/InspectorRows.h"
#include "support/RowNames.h"

#include <giomm/init.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillet {
namespace {

using quillet::test::PrintTo;

struct SpliceRow {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    // The one change signal expected (position, removed, added); none when
    // nothing differs.
    std::optional<std::array<guint, 3>> change;
};

class RowSplice : public testing::TestWithParam<SpliceRow> {
protected:
    // giomm has to be initialised before its classes are used, here before the first store is
    // created.
    void SetUp() override { Gio::init(); }
};

TEST_P(RowSplice, ChangesOnlyTheStretchThatDiffers)
{
    const auto& row = GetParam();
    auto store = RowStore<std::string>::create();
    updateRows(store, row.before);
    // Bare pointers, kept only to compare identity. They hold no reference, so those of removed
    // rows may dangle after the second update and must not be dereferenced.
    std::vector<const RowItem<std::string>*> kept;
    for (guint i = 0; i < store->get_n_items(); ++i) {
        kept.push_back(store->get_item(i).get());
    }

    std::vector<std::array<guint, 3>> changes;
    // Connected after the first fill, so that only the second update is recorded.
    store->signal_items_changed().connect([&](guint position, guint removed, guint added) {
        changes.push_back({position, removed, added});
    });
    updateRows(store, row.after);

    std::vector<std::string> now;
    for (guint i = 0; i < store->get_n_items(); ++i) {
        now.push_back(store->get_item(i)->value());
    }
    EXPECT_EQ(now, row.after);
    if (!row.change) {
        EXPECT_TRUE(changes.empty());
        return;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.front(), *row.change);
    const auto [position, removed, added] = *row.change;
    // Rows outside the splice are the very objects the list view has bound.
    for (guint i = 0; i < position; ++i) {
        EXPECT_EQ(store->get_item(i).get(), kept[i]) << "head row " << i;
    }
    // A tail row keeps its object but moves by added - removed, so its old index is i - added +
    // removed. For InsertedBetween, with change 1, 0, 1, row 2 was row 1, "c"; for FirstRemoved,
    // with 0, 1, 0, row 0 was row 1, "b". As i starts at position + added, i - added does not drop
    // below zero in guint.
    for (guint i = position + added; i < store->get_n_items(); ++i) {
        EXPECT_EQ(store->get_item(i).get(), kept[i - added + removed]) << "tail row " << i;
    }
}

// RepeatedValuesShrink is the case where head and tail could both claim the same rows. The head
// matches the two new rows first, so nothing is left for a tail and the change is 2, 1, 0;
// matching from the end first would give 0, 1, 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowSplice,
    testing::Values(SpliceRow{"Unchanged", {"a", "b", "c"}, {"a", "b", "c"}, std::nullopt},
                    SpliceRow{"OneChangedInTheMiddle", {"a", "b", "c"}, {"a", "x", "c"}, std::array<guint, 3>{1, 1, 1}},
                    SpliceRow{"Appended", {"a", "b"}, {"a", "b", "c"}, std::array<guint, 3>{2, 0, 1}},
                    SpliceRow{"FirstRemoved", {"a", "b", "c"}, {"b", "c"}, std::array<guint, 3>{0, 1, 0}},
                    SpliceRow{"InsertedBetween", {"a", "c"}, {"a", "b", "c"}, std::array<guint, 3>{1, 0, 1}},
                    SpliceRow{"AllReplaced", {"a", "b"}, {"x", "y", "z"}, std::array<guint, 3>{0, 2, 3}},
                    SpliceRow{"Emptied", {"a", "b"}, {}, std::array<guint, 3>{0, 2, 0}},
                    SpliceRow{"FilledFromEmpty", {}, {"a"}, std::array<guint, 3>{0, 0, 1}},
                    SpliceRow{"RepeatedValuesShrink", {"a", "a", "a"}, {"a", "a"}, std::array<guint, 3>{2, 1, 0}}),
    test::rowName);

// Rows made of a letter and a number, "a0" to "a<count - 1>".
std::vector<std::string> numbered(const char* letter, int count, int from = 0)
{
    std::vector<std::string> rows;
    for (int i = from; i < from + count; ++i) {
        rows.push_back(letter + std::to_string(i));
    }
    return rows;
}

// Appends the parts from left to right, an order the comma fold guarantees, so the rows follow the
// order of the arguments.
template <class... Parts>
std::vector<std::string> joined(const Parts&... parts)
{
    std::vector<std::string> rows;
    (rows.insert(rows.end(), parts.begin(), parts.end()), ...);
    return rows;
}

std::vector<std::string> storeValues(const Glib::RefPtr<RowStore<std::string>>& store)
{
    std::vector<std::string> values;
    for (guint i = 0; i < store->get_n_items(); ++i) {
        values.push_back(store->get_item(i)->value());
    }
    return values;
}

struct SliceRow {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    // The most rows one step may add; rows removed are not held to it.
    std::size_t most;
    // How many steps it takes.
    std::size_t steps;
};

class RowSlices : public testing::TestWithParam<SliceRow> {
protected:
    void SetUp() override { Gio::init(); }
};

// Step by step the store ends as one splice would leave it, each step adding
// at most its bound of rows, the new rows' start settled as it goes.
TEST_P(RowSlices, EndAsOneSpliceWouldWithEachStepBounded)
{
    const auto& row = GetParam();
    auto whole = RowStore<std::string>::create();
    updateRows(whole, row.before);
    updateRows(whole, row.after);

    auto store = RowStore<std::string>::create();
    updateRows(store, row.before);
    std::vector<std::array<guint, 3>> changes;
    store->signal_items_changed().connect([&](guint position, guint removed, guint added) {
        changes.push_back({position, removed, added});
    });
    std::size_t known = 0;
    // Starts at 1 because the call that returns true does not enter the loop's body: false, false,
    // true is three steps, counted as 1 + 2.
    std::size_t steps = 1;
    while (!updateRowsStep(store, row.after, known, row.most)) {
        ++steps;
        // Allows one step for each new row and one more, so stepping that makes no headway fails
        // here and does not hang.
        ASSERT_LE(steps, row.after.size() + 1) << "never ends";
        // What the store holds up to `known` is the new rows' start.
        const auto now = storeValues(store);
        ASSERT_LE(known, now.size());
        EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + static_cast<long>(known)),
                  std::vector<std::string>(row.after.begin(), row.after.begin() + static_cast<long>(known)));
    }
    EXPECT_EQ(storeValues(store), storeValues(whole));
    EXPECT_EQ(steps, row.steps);
    for (const auto& [position, removed, added] : changes) {
        EXPECT_LE(added, row.most) << "at " << position;
    }
}

// The steps follow from the rows to add, divided by 40 and rounded up: going from 10 to 1000 rows
// adds 990, which is 24.75 and so 25 steps, and the 100 rows before the kept tail need 3. With
// nothing to add it still takes one call, even where 997 rows are removed.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowSlices,
    testing::Values(SliceRow{"FewRowsAtOnce", {"a"}, {"a", "b", "c"}, 40, 1},
                    SliceRow{"ManyAppendedInSlices", numbered("a", 10), numbered("a", 1000), 40, 25},
                    SliceRow{"ManyFromEmpty", {}, numbered("a", 100), 40, 3},
                    SliceRow{"AllReplacedOneForOne", numbered("a", 100), numbered("b", 90), 40, 3},
                    SliceRow{"ShrunkToFewAtOnce", numbered("a", 1000), numbered("a", 3), 40, 1},
                    SliceRow{"InsertedBeforeAKeptTail", joined(numbered("a", 5), numbered("c", 5)),
                             joined(numbered("a", 5), numbered("b", 100), numbered("c", 5)), 40, 3},
                    SliceRow{"Unchanged", numbered("a", 100), numbered("a", 100), 40, 1}),
    test::rowName);

// A new list given halfway through replaces what was left to add.
TEST(RowSlices, ANewListHalfwayIsWhereTheStoreEnds)
{
    // This is a plain TEST, so the fixture's SetUp() does not run for it.
    Gio::init();
    auto store = RowStore<std::string>::create();
    const auto first = numbered("a", 200);
    std::size_t known = 0;
    // Two steps of at most 40 leave at least 120 of the 200 rows to add, so neither may report the
    // end.
    ASSERT_FALSE(updateRowsStep(store, first, known, 40));
    ASSERT_FALSE(updateRowsStep(store, first, known, 40));
    const auto second = joined(numbered("a", 30), numbered("b", 100));
    // Set back because the count was of rows settled for the first list. The new list agrees with
    // that one only up to a29, so a count carried over could pass a30 as settled where b0 belongs.
    known = 0;
    while (!updateRowsStep(store, second, known, 40)) {}
    EXPECT_EQ(storeValues(store), second);
}

} // namespace
} // namespace quillet
