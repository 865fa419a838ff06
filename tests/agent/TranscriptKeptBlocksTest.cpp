// The blocks of a long answer far from the screen are kept packed, a few
// bytes over their text each, and read back whole when they come near: an
// answer of megabytes of short lines is hundreds of thousands of blocks.

#include "agent/TranscriptTextInWindow.h"

#include <gtkmm/label.h>

#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr int kItems = 20000;

std::string lines(const std::string& marker)
{
    std::string text;
    for (int i = 0; i < kItems; ++i) {
        text += marker + "item " + std::to_string(i) + "\n" + (marker.empty() ? "\n" : "");
    }
    return text;
}

class KeptBlocks : public ScrolledTranscript {
protected:
    testing::AssertionResult shown(const std::string& text)
    {
        view->setText(text);
        return waitUntil("the answer is drawn", [&] { return drawnAndMeasured(); });
    }

    std::size_t farBlocks() const
    {
        std::size_t far = 0;
        for (std::size_t i = 0; i < view->blockCount(); ++i) {
            far += view->blockWidget(i) == nullptr ? 1 : 0;
        }
        return far;
    }
};

TEST_F(KeptBlocks, AFarBlockCostsAFewBytesOverItsText)
{
    ASSERT_TRUE(shown(lines("- ")));
    ASSERT_EQ(view->blockCount(), static_cast<std::size_t>(kItems));
    EXPECT_GT(farBlocks(), static_cast<std::size_t>(kItems) * 9 / 10);
    // A block kept as a TranscriptBlock with its markup took a couple of
    // hundred bytes, and an answer of 10 MB of list items gigabytes.
    const std::size_t perBlock = view->keptBytes() / view->blockCount();
    EXPECT_LE(perBlock, 64u);

    // Read back whole when asked for, and when its page comes near.
    const std::size_t far = kItems - 10;
    ASSERT_EQ(view->blockWidget(far), nullptr);
    EXPECT_EQ(
        view->block(far),
        (TranscriptBlock{static_cast<std::int64_t>(far), TranscriptBlock::List{"•"}, "item " + std::to_string(far)}));
    EXPECT_EQ(view->blockPieceTexts(far), std::vector<std::string>{"item " + std::to_string(far)});
    ASSERT_NE(view->buildBlock(far), nullptr);
    ASSERT_NE(view->blockLabel(far), nullptr);
    EXPECT_EQ(std::string(view->blockLabel(far)->get_label()), "item " + std::to_string(far));
}

// The widgets under `widget` down to `depth` levels: the view's groups of
// pages, and its pages below them, stop at depth kGroupLevels + 1.
std::size_t widgetsUnder(const Gtk::Widget& widget, std::size_t depth)
{
    std::size_t count = 0;
    for (const Gtk::Widget* child = widget.get_first_child(); child != nullptr && depth > 0;
         child = child->get_next_sibling()) {
        count += 1 + widgetsUnder(*child, depth - 1);
    }
    return count;
}

TEST_F(KeptBlocks, AnswerOfOneCharacterItemsCostsFewBytesABlock)
{
    // `- a` lines: each block's record is a few bytes, so what the view
    // spends beside it is the whole cost. A slot of its own for each (40
    // bytes) and an empty box for each page of them (a couple of kilobytes
    // to GTK) made 10 MB of such lines nearly 400 MB.
    constexpr std::size_t kOneCharacterItems = 50000;
    std::string text;
    for (std::size_t i = 0; i < kOneCharacterItems; ++i) {
        text += "- a\n";
    }
    ASSERT_TRUE(shown(text));
    ASSERT_EQ(view->blockCount(), kOneCharacterItems);
    EXPECT_LE(view->keptBytes() / view->blockCount(), 16u);
    // Boxes only for the pages near the screen, besides the groups holding
    // the pages: a box for every page would be 1,563 of them.
    const std::size_t pages = kOneCharacterItems / TranscriptText::kBlocksPerPage;
    EXPECT_LE(widgetsUnder(*view, TranscriptText::kGroupLevels + 1), pages / 4);

    // A far page is built, box and all, with its blocks read back whole.
    const std::size_t far = kOneCharacterItems - 40;
    ASSERT_EQ(view->blockWidget(far), nullptr);
    EXPECT_EQ(view->block(far), (TranscriptBlock{static_cast<std::int64_t>(far), TranscriptBlock::List{"•"}, "a"}));
    ASSERT_NE(view->buildBlock(far), nullptr);
    ASSERT_NE(view->blockLabel(far), nullptr);
    EXPECT_EQ(std::string(view->blockLabel(far)->get_label()), "a");
    EXPECT_NE(view->blockWidget(far + 1), nullptr);
    EXPECT_TRUE(view->blockWidget(far)->is_ancestor(*view));
}

TEST_F(KeptBlocks, AFarBlockTakesTheKindOfANewParseAndKeepsItsText)
{
    ASSERT_TRUE(shown(lines("")));
    const std::size_t far = kItems - 10;
    ASSERT_EQ(view->blockWidget(far), nullptr);
    ASSERT_TRUE(std::holds_alternative<TranscriptBlock::Paragraph>(view->block(far).kind));
    // The same lines as list items: the same texts in blocks of another
    // kind.
    ASSERT_TRUE(shown(lines("- ")));
    ASSERT_EQ(view->blockWidget(far), nullptr);
    EXPECT_EQ(view->block(far).kind, TranscriptBlock::Kind(TranscriptBlock::List{"•"}));
    ASSERT_NE(view->buildBlock(far), nullptr);
    EXPECT_EQ(std::string(view->blockLabel(far)->get_label()), "item " + std::to_string(far));
}

TEST_F(KeptBlocks, AFarBlockIsMarkedUpAgainstNewPaths)
{
    ASSERT_TRUE(shown(lines("- see src/app.txt and ")));
    const std::size_t far = kItems - 10;
    ASSERT_EQ(view->blockWidget(far), nullptr);
    EXPECT_EQ(view->blockPieceTexts(far), std::vector<std::string>{"see src/app.txt and item " + std::to_string(far)});
    view->setFiles({"src/app.txt"});
    ASSERT_TRUE(waitUntil("drawn against the paths", [&] { return drawnAndMeasured(); }));
    ASSERT_EQ(view->blockWidget(far), nullptr);
    ASSERT_NE(view->buildBlock(far), nullptr);
    EXPECT_NE(std::string(view->blockLabel(far)->get_label()).find("<a href="), std::string::npos)
        << view->blockLabel(far)->get_label();
}

} // namespace
