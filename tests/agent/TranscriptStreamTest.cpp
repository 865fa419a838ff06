// A streamed answer is drawn as the same text given whole would be, however
// it was cut into chunks and wherever the parses fell, also where the worker
// parses only the blocks a chunk can still change; a chunk makes markup only
// for the block it changed, and gives it only to the labels whose text
// changed.

#include "agent/TranscriptBlocks.h"
#include "agent/TranscriptInline.h"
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
#include <utility>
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

// Short paragraphs up to `bytes`, each settled by the blank line after it.
std::string paragraphs(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "Paragraph " + std::to_string(i) + " of plain words.\n\n";
    }
    return text;
}

// Each kind of block that spans lines or continues across blank lines,
// with the lines that would change an earlier block if the worker took it
// as settled too soon.
constexpr const char* kLists = "- first\n- second\n\n  still the second\n\n- third\n\nBetween.\n\n"
                               "1. one\n\n5. the second item, numbered 2\n10) ten\n\n2\n\n- [ ] a task\n- [x] done\n\n"
                               "* star\n  * nested\n\n    deeper\n\n+ plus\n\nAfter the lists.\n";
constexpr const char* kQuotes = "> quoted\nlazy line\n\n> another\n>\n> > nested\n> - in a list\n\n>\n\n"
                                "> last\n\nAfter the quotes.\n";
constexpr const char* kCode
    = "```cpp\nint a;\n\n\nint b;\n```\n\n~~~\n```\nstill code\n~~~\n\n"
      "    indented\n\n    more of it\n\nA paragraph\n    continued\n\n```\nunclosed\n\nto the end\n";
constexpr const char* kTables = "| a | b |\n|---|:-:|\n| 1 | *2* |\n\n| c |\n|---|\n| 3 |\nnot a row\n\n"
                                "Lead line\n| d | e |\n| --- | --- |\n| 4 | 5 |\n\nAfter the tables.\n";
constexpr const char* kReferences
    = "See [the docs] and [more][m].\n\nA paragraph.\n\n[the docs]: https://example.org\n\n"
      "[m]: https://example.org/more\n\nAfter them, [m] again.\n\n"
      "> [q]: https://example.org/quoted\n\nAfter the quote, [q].\n";

// A paragraph long enough for several pieces, each of its cuts falling
// inside inline markup that opens in one piece and closes in the next:
// emphasis, a code span, and a link whose text holds strong words. Until
// the closing mark arrives, what is open is plain text; once it does, the
// earlier piece changes.
const std::string& longParagraph()
{
    static const std::string text = [] {
        const std::vector<std::string> marks
            = {"*emphasis opened before the cut and closed well after it, in the next piece* ",
               "`a code span opened before the cut and closed well after it, in the next piece` ",
               "[a link with **strong words** opened before the cut and closed after it](https://example.org/x) "};
        std::string paragraph;
        int word = 0;
        for (const auto& mark : marks) {
            // Plain words up to a little before the cut, where the mark
            // opens.
            for (;;) {
                const auto cut = TranscriptText::pieces(TranscriptInline::runs(paragraph, {}));
                std::size_t last = 0;
                for (const auto& run : cut.back()) {
                    last += run.text.size();
                }
                if (last + 40 >= TranscriptText::kPieceLength) {
                    break;
                }
                paragraph += "plain" + std::to_string(word++) + " ";
            }
            paragraph += mark;
        }
        return paragraph + "and the end.\n";
    }();
    return text;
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

constexpr std::size_t kStreamedOnWorker = TranscriptText::kStreamedParsedInWorkerFrom + 1024;

// Offers the changed file its code references link to.
class ViewInWindow : public TranscriptTextInWindow {
public:
    ViewInWindow() : TranscriptTextInWindow({"src/a.cpp"}) {}
};

struct StreamCase {
    const char* name;
    // The answer's length; with `blocks`, that of the paragraphs before
    // them.
    std::size_t bytes;
    bool parsedInWorker;
    // Blocks streamed a byte at a time after the paragraphs, each byte's
    // parse drawn before the next; none: the whole answer is cut into 1,000
    // chunks.
    const char* blocks = nullptr;
    // Stretches of `blocks`, [first, end), that come in one chunk each
    // instead: plain words between the bytes that matter.
    std::vector<std::pair<std::size_t, std::size_t>> inOneChunk = {};
};

// The long paragraph a byte at a time from a little before each inline
// mark that opens across a cut to a little after the one closing it, the
// plain words between in one chunk each.
StreamCase longParagraphCase()
{
    const std::string& text = longParagraph();
    StreamCase row{"long_paragraph_with_markup_across_its_cuts", kStreamedOnWorker, false, text.c_str()};
    constexpr std::size_t kAround = 16;
    std::size_t plainFrom = 0;
    for (std::size_t open = text.find_first_of("*`["); open != std::string::npos;) {
        const std::size_t close = text.find_first_of("*`)", text.find(' ', open + 40));
        row.inOneChunk.emplace_back(plainFrom, open - kAround);
        plainFrom = close + kAround;
        open = text.find_first_of("*`[", plainFrom);
    }
    return row;
}

// The first block the view draws otherwise than `expected`, if any.
testing::AssertionResult drawsBlocks(const TranscriptText& view, const std::vector<TranscriptBlock>& expected)
{
    for (std::size_t i = 0; i < std::max(view.blockCount(), expected.size()); ++i) {
        if (i >= view.blockCount() || i >= expected.size() || !(view.block(i) == expected[i])) {
            return testing::AssertionFailure()
                << "block " << i << " drawn: " << (i < view.blockCount() ? view.block(i).text : "(none)")
                << "\nparsed whole: " << (i < expected.size() ? expected[i].text : "(none)");
        }
    }
    return testing::AssertionSuccess();
}

// Streams the row's answer into one view, gives it whole to another, and
// compares what they draw.
void expectDrawnAsTheWholeText(const StreamCase& row)
{
    const char* blocks = row.blocks;
    const std::string text = blocks ? paragraphs(row.bytes) + blocks : streamedAnswer(row.bytes);
    ASSERT_EQ(TranscriptText::parsedInWorker(text), row.parsedInWorker);
    ViewInWindow whole;
    whole.view->setText(text);
    ASSERT_TRUE(whole.settled());

    ViewInWindow streamed;
    if (blocks) {
        const std::size_t from = text.size() - std::string_view(blocks).size();
        streamed.view->setText(text.substr(0, from));
        ASSERT_TRUE(streamed.settled());
        for (std::size_t end = from + 1; end <= text.size(); ++end) {
            for (const auto& [first, last] : row.inOneChunk) {
                if (end > from + first && end < from + last) {
                    end = from + last;
                }
            }
            const std::string shown = text.substr(0, end);
            streamed.view->setText(shown);
            ASSERT_TRUE(streamed.view->parsing()) << "a streamed answer this long is parsed on the worker";
            ASSERT_TRUE(streamed.settled());
            ASSERT_TRUE(drawsBlocks(*streamed.view, TranscriptBlock::parse(shown))) << "after byte " << end;
        }
    }
    constexpr std::size_t kChunks = 1000;
    for (std::size_t chunk = 1; !blocks && chunk <= kChunks; ++chunk) {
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
    expectDrawnAsTheWholeText(GetParam());
}

// Blocks that span lines, streamed after settled ones, which the worker
// does not parse again.
class StreamedBlocks : public StreamedAnswer {};

TEST_P(StreamedBlocks, AreDrawnAsTheWholeTextIsAtEveryByte)
{
    expectDrawnAsTheWholeText(GetParam());
}

TEST_P(StreamedAnswer, MarksUpOnlyTheLabelsAChunkChanged)
{
    const std::string text = streamedAnswer(GetParam().bytes);
    ViewInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.settled());
    ASSERT_TRUE(shown.scrolledToTheEnd());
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
    // A page far from the screen may go meanwhile; every block built
    // still has the widget it had, and the streamed one is built.
    ASSERT_NE(shown.view->blockWidget(last), nullptr);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (shown.view->blockWidget(i) != nullptr) {
            EXPECT_EQ(shown.view->blockWidget(i), widgets[i]) << "block " << i;
        }
    }
    EXPECT_EQ(shown.view->blockPieces(last), labels);
    EXPECT_TRUE(std::string(labels.back()->get_text()).ends_with("and a few more words"));
}

// A chunk at the end of a long answer is parsed with the last block, which
// it can change, not with the whole answer.
TEST(StreamedLongAnswer, ParsesOnlyTheBlocksAChunkCanChange)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    ViewInWindow shown;
    const std::string text = paragraphs(kStreamedOnWorker);
    const std::string last = "The last paragraph";
    shown.view->setText(text + last);
    ASSERT_TRUE(shown.settled());
    shown.view->setText(text + last + " grows");
    ASSERT_TRUE(shown.view->parsing());
    ASSERT_TRUE(shown.settled());
    const std::size_t before = shown.view->bytesParsedCount();

    shown.view->setText(text + last + " grows again");
    ASSERT_TRUE(shown.view->parsing());
    ASSERT_TRUE(shown.settled());
    EXPECT_EQ(shown.view->bytesParsedCount() - before, (last + " grows again").size());
    ASSERT_TRUE(drawsBlocks(*shown.view, TranscriptBlock::parse(text + last + " grows again")));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedAnswer,
                         testing::Values(StreamCase{"parsed_on_the_main_loop", 4 * 1024, false},
                                         StreamCase{"parsed_on_a_worker", 64 * 1024, true}),
                         rowName);

INSTANTIATE_TEST_SUITE_P(Kinds, StreamedBlocks,
                         testing::Values(StreamCase{"lists", kStreamedOnWorker, false, kLists},
                                         StreamCase{"block_quotes", kStreamedOnWorker, false, kQuotes},
                                         StreamCase{"fenced_code", kStreamedOnWorker, false, kCode},
                                         StreamCase{"tables", kStreamedOnWorker, false, kTables},
                                         StreamCase{"link_references", kStreamedOnWorker, false, kReferences},
                                         longParagraphCase()),
                         rowName);

} // namespace
