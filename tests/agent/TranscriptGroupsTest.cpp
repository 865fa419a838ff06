// The blocks of a long answer are held a few dozen to a widget at every
// level: GTK restyles every sibling of a child added, so an answer of
// thousands of blocks appended under one widget would restyle all of them on
// each step. What is drawn and what assistive technologies find stay the
// whole answer, in order, and only what is near the screen is laid out.

#include "agent/TranscriptColumn.h"
#include "agent/TranscriptText.h"
#include "agent/TranscriptTextInWindow.h"

#include "support/Wait.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::test;

namespace {

std::string numberedParagraphs(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "Paragraph number " + std::to_string(i) + " of the answer.\n\n";
    }
    return text;
}

int childCount(const Gtk::Widget& widget)
{
    int count = 0;
    for (const Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        ++count;
    }
    return count;
}

// Blocks under one page, one group of the first level and one of the
// second.
constexpr int kPageBlocks = static_cast<int>(TranscriptText::kBlocksPerPage);
constexpr int kGroupBlocks = kPageBlocks * static_cast<int>(TranscriptText::kPagesPerGroup);
constexpr int kSecondGroupBlocks = kGroupBlocks * static_cast<int>(TranscriptText::kPagesPerGroup);

// The most children any widget from `widget` down holds.
int mostChildren(const Gtk::Widget& widget)
{
    int most = childCount(widget);
    for (const Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        most = std::max(most, mostChildren(*child));
    }
    return most;
}

// The widgets from `widget` down, depth first, as assistive technologies
// walk them, leaving out those hidden (and what they hold).
void visibleInOrder(const Gtk::Widget& widget, std::vector<const Gtk::Widget*>& out)
{
    for (const Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        if (child->get_visible()) {
            out.push_back(child);
            visibleInOrder(*child, out);
        }
    }
}

class BlockGroups : public ScrolledTranscript {
protected:
    testing::AssertionResult show(int blocks)
    {
        view->setText(numberedParagraphs(blocks));
        return waitUntil("the text is drawn and every height measured",
                         [&] { return drawnAndMeasured() && view->blockCount() == static_cast<std::size_t>(blocks); });
    }

    // Pages far from the screen have no widgets for their blocks: they are
    // built here, until the column next finds them far.
    void buildEveryPage()
    {
        for (std::size_t i = 0; i < view->blockCount(); ++i) {
            if (view->blockWidget(i) == nullptr) {
                view->buildBlock(i);
            }
        }
    }

    // Whether every block is found, visible, in the order of the text.
    testing::AssertionResult everyBlockInOrder()
    {
        buildEveryPage();
        std::vector<const Gtk::Widget*> walked;
        visibleInOrder(*view, walked);
        std::size_t next = 0;
        for (const Gtk::Widget* widget : walked) {
            if (next < view->blockCount() && widget == view->blockWidget(next)) {
                ++next;
            }
        }
        if (next != view->blockCount()) {
            return testing::AssertionFailure()
                << "block " << next << " of " << view->blockCount() << " is hidden or out of order";
        }
        return testing::AssertionSuccess();
    }

    // The widgets holding the blocks, level by level from the view's own
    // children down to the pages.
    std::vector<std::vector<const Gtk::Widget*>> containerLevels()
    {
        std::vector<std::vector<const Gtk::Widget*>> levels;
        std::vector<const Gtk::Widget*> level = {view};
        for (std::size_t depth = 0; depth <= TranscriptText::kGroupLevels; ++depth) {
            std::vector<const Gtk::Widget*> below;
            for (const Gtk::Widget* widget : level) {
                for (const Gtk::Widget* child = widget->get_first_child(); child != nullptr;
                     child = child->get_next_sibling()) {
                    below.push_back(child);
                }
            }
            levels.push_back(below);
            level = std::move(below);
        }
        return levels;
    }

    // Whether every page holds kBlocksPerPage blocks and every group
    // kPagesPerGroup children, but the last of each level, which holds
    // some: a widget opened late holds more children than GTK should
    // restyle for one added, one opened early leaves the levels more
    // widgets than they need.
    testing::AssertionResult everyLevelFull()
    {
        buildEveryPage();
        const auto levels = containerLevels();
        for (std::size_t depth = 0; depth < levels.size(); ++depth) {
            const bool pages = depth + 1 == levels.size();
            const int full = static_cast<int>(pages ? TranscriptText::kBlocksPerPage : TranscriptText::kPagesPerGroup);
            const auto& level = levels[depth];
            for (std::size_t i = 0; i < level.size(); ++i) {
                const int held = childCount(*level[i]);
                if (held > full || held == 0 || (i + 1 < level.size() && held != full)) {
                    return testing::AssertionFailure()
                        << (pages ? "page " : "group ") << i << " of " << level.size() << " at depth " << depth
                        << " holds " << held << ", not " << full;
                }
            }
        }
        return testing::AssertionSuccess();
    }

    // How many of the widgets of each level GTK lays out and draws.
    std::vector<int> mappedPerLevel()
    {
        std::vector<int> mapped;
        for (const auto& level : containerLevels()) {
            mapped.push_back(static_cast<int>(
                std::count_if(level.begin(), level.end(), [](const Gtk::Widget* w) { return w->get_mapped(); })));
        }
        return mapped;
    }
};

struct Length {
    const char* name;
    int blocks;
};

class BlockGroupsOfLength : public BlockGroups, public testing::WithParamInterface<Length> {};

TEST_P(BlockGroupsOfLength, NoWidgetHoldsMoreThanAGroupOfChildren)
{
    ASSERT_TRUE(show(GetParam().blocks));
    const int bound = static_cast<int>(std::max(TranscriptText::kBlocksPerPage, TranscriptText::kPagesPerGroup));
    EXPECT_LE(mostChildren(*view), bound);
    EXPECT_TRUE(everyLevelFull());
    EXPECT_TRUE(everyBlockInOrder());
}

INSTANTIATE_TEST_SUITE_P(Answers, BlockGroupsOfLength,
                         testing::Values(Length{"OnePage", kPageBlocks - 12},
                                         Length{"OneGroup", kGroupBlocks - kPageBlocks - 12},
                                         Length{"JustPastAGroup", kGroupBlocks + 2 * kPageBlocks + 12},
                                         Length{"ManyGroups", 24 * kGroupBlocks - kPageBlocks / 2},
                                         Length{"PastASecondLevelGroup", kSecondGroupBlocks + kGroupBlocks + 12}),
                         [](const testing::TestParamInfo<Length>& info) { return std::string(info.param.name); });

TEST_F(BlockGroups, AnAnswerGrowingStepByStepKeepsItsGroupsSmall)
{
    // A streamed answer: each text the one before with more at its end.
    for (const int blocks : {500, 1500, 2600}) {
        ASSERT_TRUE(show(blocks));
    }
    const int bound = static_cast<int>(std::max(TranscriptText::kBlocksPerPage, TranscriptText::kPagesPerGroup));
    EXPECT_LE(mostChildren(*view), bound);
    EXPECT_TRUE(everyLevelFull());
    EXPECT_TRUE(everyBlockInOrder());
}

TEST_F(BlockGroups, BlocksAlreadyDrawnStayWhereTheyAreAsTheAnswerGrows)
{
    // Moving the drawn blocks of a long answer to make room for more would
    // cost one frame all of them at once.
    ASSERT_TRUE(show(100));
    const TranscriptBlock* first = &view->block(0);
    const TranscriptBlock* last = &view->block(99);
    ASSERT_TRUE(show(5000));
    EXPECT_EQ(&view->block(0), first);
    EXPECT_EQ(&view->block(99), last);
}

TEST_F(BlockGroups, AShorterTextLeavesNoEmptyPageOrGroup)
{
    ASSERT_TRUE(show(3000));
    ASSERT_TRUE(show(kPageBlocks + 8));
    // Two pages, under one group at each level.
    const std::vector<std::vector<const Gtk::Widget*>> levels = containerLevels();
    for (std::size_t level = 0; level + 1 < levels.size(); ++level) {
        EXPECT_EQ(levels[level].size(), 1u) << "level " << level;
    }
    EXPECT_EQ(levels.back().size(), 2u);
    for (const auto& level : levels) {
        for (const Gtk::Widget* container : level) {
            EXPECT_GT(childCount(*container), 0);
        }
    }
    EXPECT_TRUE(everyBlockInOrder());

    ASSERT_TRUE(show(0));
    EXPECT_EQ(childCount(*view), 0);
}

// A page the scroller shows is measured whole in one frame: one of 32
// paragraphs of prose at the inspector's width took 50 ms. A page of long
// paragraphs ends once their records come to a few kilobytes; a page of
// short ones still holds kBlocksPerPage.
TEST_F(BlockGroups, APageOfLongParagraphsEndsByItsBytes)
{
    constexpr int kParagraphs = 40;
    std::string text;
    for (int i = 0; i < kParagraphs; ++i) {
        text += "Paragraph " + std::to_string(i) + ":";
        for (int word = 0; word < 100; ++word) {
            text += " words";
        }
        text += "\n\n";
    }
    view->setText(text);
    ASSERT_TRUE(waitUntil("the text is drawn and every height measured", [&] {
        return drawnAndMeasured() && view->blockCount() == static_cast<std::size_t>(kParagraphs);
    }));
    buildEveryPage();
    const Gtk::Widget* firstPage = view->blockWidget(0)->get_parent();
    const int onFirstPage = childCount(*firstPage);
    EXPECT_GE(onFirstPage, 2);
    EXPECT_LE(onFirstPage, 8) << "the first page holds " << onFirstPage << " paragraphs of 600 bytes";
    EXPECT_TRUE(everyBlockInOrder());

    // A new text in place of it: blocks drawn over keep their pages.
    ASSERT_TRUE(show(0));
    ASSERT_TRUE(show(kPageBlocks + 8));
    buildEveryPage();
    EXPECT_EQ(childCount(*view->blockWidget(0)->get_parent()), kPageBlocks);
    EXPECT_TRUE(everyBlockInOrder());
}

TEST_F(BlockGroups, ATextOfAFewBlocksIsDrawnAtOnce)
{
    // Its caller finds its blocks as soon as it gives it, however long the
    // machine takes to build them; only the blocks past a turn's wait for
    // the next frames.
    // Code blocks, among the dearest to build.
    std::string text;
    for (std::size_t i = 0; i < TranscriptText::kBlocksPerTurn; ++i) {
        text += "```\nline " + std::to_string(i) + " of code\n```\n\n";
    }
    view->setText(text);
    EXPECT_EQ(view->blockCount(), TranscriptText::kBlocksPerTurn);
    EXPECT_FALSE(view->revealing());
}

TEST_F(BlockGroups, AGroupOpenedAboveTheFirstLevelEndsItsTurnAlone)
{
    // Such a group makes GTK restyle every block beside it, in the frame's
    // layout: the turn that opens it builds only its first block, after
    // none, so that frame pays for nothing else.
    const int blocks = kSecondGroupBlocks + kPageBlocks;
    // The blocks drawn after each turn: a turn ends with the parse drawn or
    // with the blocks built in a frame.
    std::vector<std::size_t> turnEnds = {0};
    const auto turnEnded = [&] {
        if (turnEnds.back() != view->blockCount()) {
            turnEnds.push_back(view->blockCount());
        }
    };
    auto parsed = view->signalParsed().connect(turnEnded);
    auto revealed = view->signalRevealed().connect(turnEnded);
    view->setText(numberedParagraphs(blocks));
    turnEnded();
    ASSERT_TRUE(waitUntil("the text is drawn and every height measured", [&] {
        return drawnAndMeasured() && view->blockCount() == static_cast<std::size_t>(blocks);
    }));
    parsed.disconnect();
    revealed.disconnect();
    const auto at = std::find(turnEnds.begin(), turnEnds.end(), static_cast<std::size_t>(kSecondGroupBlocks));
    ASSERT_NE(at, turnEnds.end()) << "no turn ends before block " << kSecondGroupBlocks;
    ASSERT_NE(at + 1, turnEnds.end());
    EXPECT_EQ(*(at + 1), static_cast<std::size_t>(kSecondGroupBlocks + 1));
    EXPECT_TRUE(everyLevelFull());
}

TEST_F(BlockGroups, OnlyWhatIsNearTheScreenIsLaidOutAtEachLevel)
{
    ASSERT_TRUE(show(6000));
    auto adjustment = scroller.get_vadjustment();
    for (const double at : {0.0, 0.5, 1.0}) {
        adjustment->set_value(at * (adjustment->get_upper() - adjustment->get_page_size()));
        // The block at the middle of what the scroller shows is drawn.
        ASSERT_TRUE(waitUntil("a drawn block lies at the middle of the scroller",
                              [&] { return test::blockDrawnAtTheMiddle(*view, scroller); }))
            << "at " << at;
        // Three screens' height: two groups at most at each level, and a
        // few pages of thirty-odd blocks.
        const std::vector<int> mapped = mappedPerLevel();
        for (std::size_t level = 0; level < mapped.size(); ++level) {
            EXPECT_GE(mapped[level], 1) << "level " << level << " at " << at;
            EXPECT_LE(mapped[level], level + 1 < mapped.size() ? 2 : 4) << "level " << level << " at " << at;
        }
    }
    // Hidden from GTK's layout, never from assistive technologies.
    EXPECT_TRUE(everyBlockInOrder());
}

} // namespace
