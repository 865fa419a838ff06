// The inspector's list stores change by one splice of the stretch that
// differs, so list views keep the rows (and scroll position) that did not.

#include "discussion/InspectorRows.h"
#include "support/RowNames.h"

#include <giomm/init.h>
#include <gtest/gtest.h>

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
    void SetUp() override { Gio::init(); }
};

TEST_P(RowSplice, ChangesOnlyTheStretchThatDiffers)
{
    const auto& row = GetParam();
    auto store = RowStore<std::string>::create();
    updateRows(store, row.before);
    std::vector<const RowItem<std::string>*> kept;
    for (guint i = 0; i < store->get_n_items(); ++i) {
        kept.push_back(store->get_item(i).get());
    }

    std::vector<std::array<guint, 3>> changes;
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
    for (guint i = position + added; i < store->get_n_items(); ++i) {
        EXPECT_EQ(store->get_item(i).get(), kept[i - added + removed]) << "tail row " << i;
    }
}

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

} // namespace
} // namespace quillet
