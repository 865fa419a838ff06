// A streamed answer is drawn as the same text given whole would be, however
// it was cut into chunks and wherever the parses fell; and a chunk makes
// markup only for the block it changed, and gives it only to the labels whose
// text changed.

#include "agent/TranscriptText.h"

#include "support/RowNames.h"
#include "TranscriptTextInWindow.h"
#include "support/Wait.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

std::string answerWords(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "word" + std::to_string(i) + " ";
    }
    return text;
}

// Every kind of block and inline markup, repeated up to `bytes`, with a
// paragraph long enough to be drawn in several pieces at the end.
std::string streamedAnswer(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        text += "## Step " + n + "\n\nThe *first* and **second** `call " + n + "` go to [the docs](https://example.org/"
            + n + ") and ~~not~~ here, <b>raw</b> \\* kept.\n\n- an item with `code`\n- [ ] a task " + n
            + "\n1. numbered\n\n> quoted *words* " + n + "\n\n```cpp\nint x = " + n
            + ";\n```\n\n| a | b |\n|---|---|\n| " + n + " | *" + n + "* |\n\n---\n\n";
    }
    // Its last piece has room for a few more words.
    return text + answerWords(3 * TranscriptText::kPieceLength - TranscriptText::kPieceLength / 2);
}

// What the view draws: each block, and the markup and visibility of each
// label of its text.
std::vector<std::string> drawnBlocks(const TranscriptText& view)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < view.blockCount(); ++i) {
        const auto& block = view.block(i);
        out.push_back("block " + std::to_string(block.kind.index()) + ": " + block.text);
        if (view.blockLabel(i) == nullptr) {
            continue;
        }
        for (auto* piece : view.blockPieces(i)) {
            out.push_back((piece->get_visible() ? "shown: " : "hidden: ") + std::string(piece->get_label()));
        }
    }
    return out;
}

// Offers the changed file its code references link to.
class ViewInWindow : public TranscriptTextInWindow {
public:
    ViewInWindow() : TranscriptTextInWindow({"src/a.cpp"}) {}
};

struct StreamCase {
    const char* name;
    // The answer's length.
    std::size_t bytes;
    bool parsedInWorker;
};

class StreamedAnswer : public testing::TestWithParam<StreamCase> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

TEST_P(StreamedAnswer, IsDrawnAsTheWholeTextIs)
{
    const std::string text = streamedAnswer(GetParam().bytes);
    ASSERT_EQ(TranscriptText::parsedInWorker(text), GetParam().parsedInWorker);
    ViewInWindow whole;
    whole.view->setText(text);
    ASSERT_TRUE(whole.settled());

    ViewInWindow streamed;
    constexpr std::size_t kChunks = 1000;
    for (std::size_t chunk = 1; chunk <= kChunks; ++chunk) {
        streamed.view->setText(text.substr(0, text.size() * chunk / kChunks));
        // Now and then the parse on the worker ends between chunks, its
        // result drawn while the text has grown since.
        if (chunk % 97 == 0) {
            ASSERT_TRUE(waitUntil("the running parse is drawn", [&] { return !streamed.view->parsing(); }));
        }
    }
    ASSERT_TRUE(streamed.settled());
    EXPECT_EQ(streamed.view->text(), text);
    // The first difference, if any: the whole lists are long.
    const auto streamedBlocks = drawnBlocks(*streamed.view);
    const auto wholeBlocks = drawnBlocks(*whole.view);
    const auto [left, right]
        = std::mismatch(streamedBlocks.begin(), streamedBlocks.end(), wholeBlocks.begin(), wholeBlocks.end());
    if (left != streamedBlocks.end() || right != wholeBlocks.end()) {
        ADD_FAILURE() << "at line " << (left - streamedBlocks.begin())
                      << " of what is drawn, streamed: " << (left != streamedBlocks.end() ? *left : "(end)")
                      << "\nwhole: " << (right != wholeBlocks.end() ? *right : "(end)");
    }
}

TEST_P(StreamedAnswer, MarksUpOnlyTheLabelsAChunkChanged)
{
    const std::string text = streamedAnswer(GetParam().bytes);
    ViewInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.settled());
    const std::size_t last = shown.view->blockCount() - 1;
    const auto labels = shown.view->blockPieces(last);
    ASSERT_GE(labels.size(), 3u);
    std::vector<Gtk::Widget*> widgets;
    for (std::size_t i = 0; i < shown.view->blockCount(); ++i) {
        widgets.push_back(shown.view->blockWidget(i));
    }
    const std::size_t piecesBefore = shown.view->piecesMadeCount();
    const std::size_t labelsBefore = shown.view->labelsMarkedCount();

    shown.view->setText(text + "and a few more words");
    ASSERT_TRUE(shown.settled());

    // The last paragraph's pieces are made again (its inline markup may
    // reach back to its start); no other block's are, and only its last
    // label is given new markup.
    EXPECT_EQ(shown.view->piecesMadeCount() - piecesBefore, labels.size());
    EXPECT_EQ(shown.view->labelsMarkedCount() - labelsBefore, 1u);
    ASSERT_EQ(shown.view->blockCount(), widgets.size());
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        EXPECT_EQ(shown.view->blockWidget(i), widgets[i]) << "block " << i;
    }
    EXPECT_EQ(shown.view->blockPieces(last), labels);
    EXPECT_TRUE(std::string(labels.back()->get_text()).ends_with("and a few more words"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedAnswer,
                         testing::Values(StreamCase{"parsed_on_the_main_loop", 4 * 1024, false},
                                         StreamCase{"parsed_on_a_worker", 64 * 1024, true}),
                         rowName);

} // namespace
