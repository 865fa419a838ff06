// A code block's scroller is exactly as tall as its lines, up to the cap,
// whichever way its code changes: a streamed block grows a line at a time,
// a rewritten one may shrink.

#include "agent/TranscriptCode.h"

#include "support/RowNames.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>

#include <gtest/gtest.h>

#include <vector>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

std::string lines(int count)
{
    std::string code;
    for (int line = 1; line <= count; ++line) {
        code += "int value" + std::to_string(line) + " = " + std::to_string(line) + ";";
        if (line < count) {
            code += "\n";
        }
    }
    return code;
}

struct HeightRow {
    const char* name;
    // The block's line count after each change, the first at creation.
    std::vector<int> counts;
};

class CodeBlockHeight : public testing::TestWithParam<HeightRow> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

TEST_P(CodeBlockHeight, FollowsItsLines)
{
    const auto& counts = GetParam().counts;
    TranscriptCode block(lines(counts.front()), "cpp");
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(block.get_last_child());
    ASSERT_NE(scroller, nullptr);
    for (const int count : counts) {
        block.setCode(lines(count), "cpp");
        const int expected = TranscriptCode::heightFor(lines(count));
        EXPECT_EQ(block.codeHeight(), expected) << count << " lines";
        EXPECT_EQ(scroller->get_min_content_height(), expected) << count << " lines";
        EXPECT_EQ(scroller->get_max_content_height(), expected) << count << " lines";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CodeBlockHeight,
                         testing::Values(HeightRow{"streamedLineByLine", {1, 2, 3, 4, 5, 6, 7, 8}},
                                         HeightRow{"streamedPastTheCap", {1, 10, 18, 19, 25, 40}},
                                         HeightRow{"rewrittenShorter", {12, 3, 1}},
                                         HeightRow{"shrinksFromTheCapAndGrowsAgain", {40, 2, 30, 5}}),
                         test::rowName);

} // namespace
