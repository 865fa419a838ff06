// A long inline text is drawn in pieces of bounded length, cut at a space
// or a line break, with every character and style kept; a streamed text
// leaves the labels of its earlier pieces alone.

#include "agent/PackedBlocks.h"
#include "agent/TranscriptInline.h"
#include "agent/TranscriptColumn.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptText.h"

#include "core/MainLoop.h"
#include "support/RowNames.h"
#include "support/Wait.h"

#include <glibmm/markup.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

constexpr std::size_t kPiece = TranscriptText::kPieceLength;

std::string words(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "word" + std::to_string(i) + " ";
    }
    text.resize(bytes);
    return text;
}

std::string joined(const std::vector<InlineRun>& runs)
{
    std::string text;
    for (const auto& run : runs) {
        text += run.text;
    }
    return text;
}

// A run of plain text, or of emphasis: rows name only what they vary.
InlineRun textRun(std::string text, bool emphasis = false)
{
    InlineRun run;
    run.text = std::move(text);
    run.emphasis = emphasis;
    return run;
}

struct PieceCase {
    const char* name;
    std::vector<InlineRun> runs;
    // The text of each piece.
    std::vector<std::string> pieces;
};

class Pieces : public testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, AreCutAtSpacesAndLineBreaks)
{
    const auto pieces = TranscriptText::pieces(GetParam().runs);
    std::vector<std::string> texts;
    for (const auto& piece : pieces) {
        texts.push_back(joined(piece));
    }
    EXPECT_EQ(texts, GetParam().pieces);
}

const std::string kHalf(kPiece / 2, 'a');
const std::string kFull = words(kPiece);
// A word of two-byte characters ("é"), a piece and a half long.
const std::string kWideWord = [] {
    std::string word;
    while (word.size() < kPiece * 3 / 2) {
        word += "\u00e9";
    }
    return word;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, Pieces,
    testing::Values(PieceCase{"short_text_is_one_piece", {textRun("just words")}, {"just words"}},
                    PieceCase{"no_text_is_one_empty_piece", {}, {""}},
                    PieceCase{"long_text_is_cut_after_its_last_space_that_fits",
                              {textRun(kFull + "tail")},
                              {kFull.substr(0, kFull.rfind(' ') + 1), kFull.substr(kFull.rfind(' ') + 1) + "tail"}},
                    PieceCase{"line_break_at_the_cut_stays_with_the_piece",
                              {textRun(kHalf + "\n" + kHalf + " x")},
                              {kHalf + "\n", kHalf + " x"}},
                    PieceCase{"piece_going_on_with_a_line_ends_at_its_line_break",
                              {textRun(kFull + "tail\nsecond line\nthird")},
                              {kFull.substr(0, kFull.rfind(' ') + 1), kFull.substr(kFull.rfind(' ') + 1) + "tail\n",
                               "second line\nthird"}},
                    PieceCase{"run_without_room_starts_the_next_piece",
                              {textRun(kHalf + " "), textRun(kHalf + "b", true)},
                              {kHalf + " ", kHalf + "b"}},
                    PieceCase{"word_longer_than_a_piece_is_cut_where_the_piece_is_full",
                              {textRun(std::string(2 * kPiece + 10, 'z'))},
                              {std::string(kPiece, 'z'), std::string(kPiece, 'z'), std::string(10, 'z')}},
                    PieceCase{"word_longer_than_a_piece_is_cut_at_a_characters_start",
                              {textRun("a" + kWideWord)},
                              {"a" + kWideWord.substr(0, kPiece - 2), kWideWord.substr(kPiece - 2)}}),
    test::rowName);

TEST(PiecesOfStyledRuns, KeepTheirStyleAndLinkOnBothSidesOfTheCut)
{
    InlineRun link{kHalf + " " + kHalf, false, true, false, false, std::string("https://example.org")};
    const auto pieces = TranscriptText::pieces({link});
    ASSERT_EQ(pieces.size(), 2u);
    for (const auto& piece : pieces) {
        ASSERT_EQ(piece.size(), 1u);
        EXPECT_TRUE(piece[0].strong);
        EXPECT_EQ(piece[0].link, link.link);
    }
}

TEST(StreamedLongParagraph, KeepsTheLabelsOfItsEarlierPieces)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    TranscriptText view;
    std::string text = words(3 * kPiece);
    view.setText(text);
    ASSERT_EQ(view.blockCount(), 1u);
    const auto before = view.blockPieces(0);
    ASSERT_GE(before.size(), 3u);
    std::vector<std::string> earlier;
    for (std::size_t i = 0; i + 1 < before.size(); ++i) {
        earlier.push_back(before[i]->get_label());
    }

    text += " and more words";
    view.setText(text);
    // A streamed text this long is parsed in the Markdown helper.
    ASSERT_TRUE(waitUntil("the longer text was parsed", [&] { return !view.parsing(); }));
    const auto after = view.blockPieces(0);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i + 1 < before.size(); ++i) {
        EXPECT_EQ(after[i], before[i]);
        EXPECT_EQ(std::string(after[i]->get_label()), earlier[i]);
    }
    EXPECT_EQ(view.blockLabel(0), after[0]);
    std::string shown;
    for (auto* piece : after) {
        shown += piece->get_text();
    }
    // Every character is shown (a cut keeps its space or line break).
    EXPECT_EQ(shown, text);
}

} // namespace

namespace {

std::string shownText(const TranscriptText& view)
{
    std::string shown;
    for (auto* piece : view.blockPieces(0)) {
        if (piece->get_visible()) {
            shown += piece->get_text();
        }
    }
    return shown;
}

std::size_t shownPieces(const TranscriptText& view)
{
    const auto& pieces = view.blockPieces(0);
    return static_cast<std::size_t>(
        std::count_if(pieces.begin(), pieces.end(), [](auto* p) { return p->get_visible(); }));
}

void waitForFrame(Gtk::Widget& widget);

// A window scrolling `view`, once it has drawn a frame.
std::unique_ptr<Gtk::Window> windowShowing(TranscriptText& view)
{
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(420, 600);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_child(view);
    window->set_child(*scroller);
    window->present();
    waitForFrame(*window);
    return window;
}

void waitForFrame(Gtk::Widget& widget)
{
    bool ticked = false;
    widget.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        ticked = true;
        return false;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return ticked; }, std::chrono::seconds(20)));
}

} // namespace

// Opening a conversation on a long answer lays out a few pieces a frame, not
// hundreds in one; text streamed in meanwhile waits its turn.
TEST(LongTextGivenAtOnce, ShowsItsPiecesOverFramesInOrder)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto* view = Gtk::make_managed<TranscriptText>();
    auto window = windowShowing(*view);
    int revealed = 0;
    view->signalRevealed().connect([&] { ++revealed; });
    std::string text = words(4 * TranscriptText::kPiecesPerFrame * kPiece);
    view->setText(text);
    // A text this long is parsed in the Markdown helper; its pieces are
    // drawn once the parse is back.
    ASSERT_TRUE(waitUntil("the text was parsed", [&] { return !view->parsing(); }));
    ASSERT_GT(view->blockPieces(0).size(), 3 * TranscriptText::kPiecesPerFrame);
    // The first label of a block is always shown.
    EXPECT_LE(shownPieces(*view), TranscriptText::kPiecesPerFrame + 1);
    EXPECT_TRUE(view->revealing());

    ASSERT_TRUE(runMainLoopUntil([&] { return revealed > 0; }, std::chrono::seconds(20)));
    text += " streamed while held back";
    view->setText(text);
    EXPECT_FALSE(view->blockPieces(0).back()->get_visible());

    // The longer text is parsed off the main loop: done once it is parsed
    // and every piece of it is shown.
    ASSERT_TRUE(runMainLoopUntil([&] { return !view->parsing() && !view->revealing(); }, std::chrono::seconds(20)));
    EXPECT_GE(revealed, 3);
    EXPECT_EQ(shownPieces(*view), view->blockPieces(0).size());
    // Every character is shown (a cut keeps its space or line break).
    EXPECT_EQ(shownText(*view), text);
}

TEST(LongTextStreamedInSmallSteps, ShowsEachNewPieceAtOnce)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto* view = Gtk::make_managed<TranscriptText>();
    auto window = windowShowing(*view);
    std::string text;
    for (std::size_t i = 0; i < 2 * TranscriptText::kPiecesPerFrame; ++i) {
        text += words(kPiece);
        view->setText(text);
        // A frame lays out pieces within its budget, at least one: on a busy
        // machine the pieces of steps parsed together may take a frame or
        // two more, never a reveal of many frames.
        for (int frame = 0; frame < 3 && view->revealing(); ++frame) {
            waitForFrame(*window);
        }
        EXPECT_FALSE(view->revealing());
        waitForFrame(*window);
    }
    // The last steps may still be parsing in the Markdown helper. On a busy
    // machine several steps come back in one parse, and their pieces then
    // come in at the per-frame budget: every one of them, in the end.
    ASSERT_TRUE(runMainLoopUntil([&] { return !view->parsing() && !view->revealing(); }, std::chrono::seconds(20)));
    EXPECT_EQ(shownPieces(*view), view->blockPieces(0).size());
}

// A long answer that names changed files thousands of times: its markup is
// made with the parse, off the main loop, and a held-back piece parses its
// markup only when shown; the links are those of the text made at once.
TEST(LongTextWithCodeLinks, ShowsTheLinksOfTheWholeTextPieceByPiece)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    const std::vector<std::string> files = {"src/app.txt", "lib/util.ts"};
    auto* view = Gtk::make_managed<TranscriptText>(files, [](const CodeReference&) {});
    auto window = windowShowing(*view);
    std::string text;
    for (int i = 0; text.size() < TranscriptText::kParsedInWorkerFrom; ++i) {
        text += "See src/app.txt:" + std::to_string(i % 90 + 1) + " and `lib/util.ts` then **more**. ";
    }
    view->setText(text);
    ASSERT_TRUE(view->parsing());
    ASSERT_TRUE(runMainLoopUntil([&] { return !view->parsing(); }, std::chrono::seconds(20)));
    ASSERT_EQ(view->blockCount(), 1u);
    ASSERT_TRUE(view->revealing());
    for (auto* piece : view->blockPieces(0)) {
        if (!piece->get_visible()) {
            EXPECT_EQ(std::string(piece->get_label()), "") << "a held-back piece is given its markup when shown";
        }
    }
    // A piece dense with links costs the frame several of plain text: fewer
    // are shown a frame.
    std::vector<std::size_t> shownByFrame;
    const guint tick = window->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        shownByFrame.push_back(shownPieces(*view));
        return true;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return !view->revealing(); }, std::chrono::seconds(60)));
    window->remove_tick_callback(tick);
    std::vector<std::string> expected;
    for (const auto& piece : TranscriptText::pieces(TranscriptInline::runs(text, files))) {
        expected.push_back(TranscriptInline::markup(piece));
    }
    const std::size_t cost = TranscriptText::revealCost(expected.at(1));
    EXPECT_GT(cost, 1u);
    for (std::size_t i = 1; i < shownByFrame.size(); ++i) {
        EXPECT_LE(shownByFrame[i],
                  shownByFrame[i - 1] + std::max<std::size_t>(1, TranscriptText::kPiecesPerFrame / cost))
            << "frame " << i;
    }
    ASSERT_EQ(view->blockPieces(0).size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(std::string(view->blockPieces(0)[i]->get_label()), expected[i]) << "piece " << i;
    }
    // The address the review opens: the file and its line.
    const auto reference = CodeReference::from(*TranscriptInline::runs("src/app.txt:1", files).front().link, files);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->path, "src/app.txt");
    EXPECT_NE(
        expected.front().find("<a href=\"" + Glib::Markup::escape_text(*reference->url()) + "\">src/app.txt:1</a>"),
        std::string::npos)
        << expected.front().substr(0, 400);
}

// A long paragraph draws only the pieces near what its scroller shows, and
// those it is scrolled to once it gets there: the frames following a
// streamed answer's end do not draw all of it again.
TEST(LongParagraphInAScroller, DrawsOnlyThePiecesNearWhatItShows)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto* view = Gtk::make_managed<TranscriptText>();
    auto window = windowShowing(*view);
    auto& scroller = dynamic_cast<Gtk::ScrolledWindow&>(*window->get_child());
    view->setText(words(60 * kPiece));
    ASSERT_TRUE(test::waitUntil("the text is parsed, every piece shown and measured",
                                [&] { return !view->parsing() && !view->revealing() && !view->column().settling(); }));
    ASSERT_EQ(view->blockCount(), 1u);
    const std::size_t pieces = view->blockPieces(0).size();
    ASSERT_GE(pieces, 60u);

    auto adjustment = scroller.get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    ASSERT_TRUE(test::waitUntil("the last piece is drawn", [&] { return view->blockPiecesDrawn(0).second == pieces; }));
    const auto [first, end] = view->blockPiecesDrawn(0);
    EXPECT_GT(first, 0u) << "the first piece is a whole answer away";
    // The screen and one more on each side: a few pieces of 2 KiB.
    EXPECT_LT(end - first, pieces / 4);

    adjustment->set_value(0);
    ASSERT_TRUE(test::waitUntil("the first piece is drawn", [&] { return view->blockPiecesDrawn(0).first == 0; }));
    EXPECT_LT(view->blockPiecesDrawn(0).second, pieces / 4);
}

// A paragraph of megabytes (an answer shown as plain text is one): only the
// pieces near what the scroller shows hold their text, wherever it is
// scrolled; the others stand in by their height.
TEST(VeryLongParagraphInAScroller, KeepsTheTextOfOnlyThePiecesNearWhatItShows)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto* view = Gtk::make_managed<TranscriptText>();
    auto window = windowShowing(*view);
    auto& scroller = dynamic_cast<Gtk::ScrolledWindow&>(*window->get_child());
    view->setText(words(300 * kPiece));
    ASSERT_TRUE(test::waitUntil("the text is parsed, every piece shown and measured",
                                [&] { return !view->parsing() && !view->revealing() && !view->column().settling(); }));
    ASSERT_EQ(view->blockCount(), 1u);
    const std::size_t pieces = view->blockPieces(0).size();
    ASSERT_GT(pieces, 2 * TranscriptText::kPiecesKeptWhole);
    const auto holdingText = [&] {
        return static_cast<std::size_t>(std::count_if(view->blockPieces(0).begin(), view->blockPieces(0).end(),
                                                      [](Gtk::Label* piece) { return *piece->get_text().c_str(); }));
    };
    // A few screens of pieces, whatever the paragraph's length.
    constexpr std::size_t kBound = 40;
    EXPECT_LE(holdingText(), kBound);
    EXPECT_EQ(std::string(view->blockPieces(0).front()->get_text()).rfind("word0 ", 0), 0u) << "the top is shown";

    auto adjustment = scroller.get_vadjustment();
    ASSERT_TRUE(test::waitUntil("the last piece is drawn with its text", [&] {
        // The heights standing in are measured as pieces come near: the
        // end moves.
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        Gtk::Label& last = *view->blockPieces(0).back();
        return !view->revealing() && *last.get_text().c_str() && view->blockPiecesDrawn(0).second == pieces;
    }));
    EXPECT_LE(holdingText(), kBound);
    EXPECT_EQ(std::string(view->blockPieces(0).front()->get_text()), "") << "the first piece is far from the end";
}

namespace {

// A view in a window on a paragraph of megabytes, parsed, shown and
// measured: its pieces, and the scroller's adjustment.
struct VeryLongParagraph {
    TranscriptText* view = Gtk::make_managed<TranscriptText>();
    std::unique_ptr<Gtk::Window> window = windowShowing(*view);
    Glib::RefPtr<Gtk::Adjustment> adjustment
        = dynamic_cast<Gtk::ScrolledWindow&>(*window->get_child()).get_vadjustment();

    testing::AssertionResult shown()
    {
        view->setText(words(300 * kPiece));
        return test::waitUntil("the text is parsed, every piece shown and measured",
                               [&] { return !view->parsing() && !view->revealing() && !view->column().settling(); });
    }

    // Scrolls to the middle until the pieces drawn there hold their text and
    // are laid out (none waits, hidden, for its layout).
    testing::AssertionResult middleDrawn()
    {
        return test::waitUntil("the middle is drawn with its text", [&] {
            adjustment->set_value((adjustment->get_upper() - adjustment->get_page_size()) / 2);
            const auto [first, end] = view->blockPiecesDrawn(0);
            if (view->revealing() || view->column().settling() || first == 0 || end <= first) {
                return false;
            }
            const auto& pieces = view->blockPieces(0);
            return std::all_of(pieces.begin() + first, pieces.begin() + end, [](Gtk::Label* piece) {
                return *piece->get_text().c_str() && piece->get_child_visible();
            });
        });
    }
};

} // namespace

// The pieces standing in without their text cost a frame nothing: GTK
// neither measures nor places them, so a frame of a paragraph of megabytes
// costs the pieces near the screen, not its thousands. Nor are they
// selectable before they have their text: selecting costs a label its
// event controllers, and the pieces of a text of megabytes, shown 64 a
// frame, cost each frame over a hundred milliseconds.
TEST(VeryLongParagraphInAScroller, PlacesAndMakesSelectableOnlyThePiecesNearWhatItShows)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    VeryLongParagraph paragraph;
    ASSERT_TRUE(paragraph.shown());
    ASSERT_TRUE(paragraph.middleDrawn());
    const auto& pieces = paragraph.view->blockPieces(0);
    ASSERT_GT(pieces.size(), 2 * TranscriptText::kPiecesKeptWhole);
    // A few screens of pieces, whatever the paragraph's length.
    constexpr std::size_t kBound = 40;
    EXPECT_LE(dynamic_cast<TranscriptPieces&>(*paragraph.view->blockWidget(0)).placedCount(), kBound);
    EXPECT_LE(std::count_if(pieces.begin(), pieces.end(), [](Gtk::Label* piece) { return piece->get_child_visible(); }),
              kBound);
    for (Gtk::Label* piece : pieces) {
        if (*piece->get_text().c_str()) {
            EXPECT_TRUE(piece->get_selectable()) << "a piece with its text can be selected";
        }
    }
    // Those near the screen and those that were.
    EXPECT_LE(std::count_if(pieces.begin(), pieces.end(), [](Gtk::Label* piece) { return piece->get_selectable(); }),
              2 * kBound);
}

// A scroll to a new place in a paragraph of megabytes brings a few screens
// of pieces near at once, each a few milliseconds of Pango's: their text is
// laid out over frames, within each frame's budget (one piece a frame
// here), and all of it in the end.
TEST(VeryLongParagraphInAScroller, LaysOutThePiecesItIsScrolledToOverFrames)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    VeryLongParagraph paragraph;
    ASSERT_TRUE(paragraph.shown());
    TranscriptPieces::setLayoutBudget(0);
    std::size_t mostInAFrame = 0;
    std::size_t waited = 0;
    auto clock = paragraph.window->get_frame_clock();
    auto counting = clock->signal_paint().connect([&] {
        const gint64 frame = clock->get_frame_counter();
        mostInAFrame = std::max(mostInAFrame, TranscriptPieces::laidOutInFrame(frame));
        waited += TranscriptPieces::deferredInFrame(frame);
    });
    const bool drawn = paragraph.middleDrawn();
    counting.disconnect();
    TranscriptPieces::setLayoutBudget(-1);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(mostInAFrame, 1u);
    EXPECT_GT(waited, 0u) << "a screen of pieces came near at once";
}

// A parse made on the worker is read there too: the record of a paragraph
// of megabytes, read into its text and thousands of pieces on the main
// loop, took a tenth of a second and more of fresh memory in one turn.
TEST(VeryLongParagraphInAScroller, IsReadIntoItsPiecesOffTheMainLoop)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    VeryLongParagraph paragraph;
    const std::size_t readBefore = PackedBlocks::bytesReadHere();
    ASSERT_TRUE(paragraph.shown());
    EXPECT_LT(PackedBlocks::bytesReadHere() - readBefore, PackedBlocks::kReadAheadFrom);
}

namespace {

// The labels under `widget`, depth first: the order focus and assistive
// technologies take them in.
void labelsInOrder(const Gtk::Widget& widget, std::vector<const Gtk::Widget*>& out)
{
    for (const Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        if (dynamic_cast<const Gtk::Label*>(child) != nullptr) {
            out.push_back(child);
        } else {
            labelsInOrder(*child, out);
        }
    }
}

// The widgets GTK walks to add `piece` under `block`: for the piece, and
// for each widget holding it that came with it (it is their first), the
// siblings before it, whose accessible roles GTK reads to tell its index
// among them, and which it restyles.
std::size_t walkedToAdd(const Gtk::Widget& piece, const Gtk::Widget& block)
{
    std::size_t walked = 0;
    const Gtk::Widget* widget = &piece;
    for (;;) {
        for (const Gtk::Widget* before = widget->get_prev_sibling(); before != nullptr;
             before = before->get_prev_sibling()) {
            ++walked;
        }
        const Gtk::Widget* parent = widget->get_parent();
        if (parent == &block || parent == nullptr || parent->get_first_child() != widget) {
            return walked;
        }
        widget = parent;
    }
}

struct GrowthCase {
    const char* name;
    // The text's length, in pieces.
    std::size_t pieces;
};

class PiecesAdded : public testing::TestWithParam<GrowthCase> {};

} // namespace

// Each piece added to a paragraph walks a bounded number of widgets,
// however many came before it: appended to one box, the thousands of a
// paragraph of megabytes made GTK's accessibility read the role of every
// earlier one (1.6 s over the frames that showed a 10 MiB plain text, up
// to 40 ms a frame). The pieces keep their order, and a shorter text
// leaves none of their holders empty.
TEST_P(PiecesAdded, WalkABoundedNumberOfWidgetsAndKeepTheirOrder)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto* view = Gtk::make_managed<TranscriptText>();
    auto window = windowShowing(*view);
    const std::string text = words(GetParam().pieces * kPiece);
    for (const std::size_t length : {text.size(), text.size() / 3}) {
        view->setText(text.substr(0, length));
        ASSERT_TRUE(test::waitUntil("the text is parsed and every piece shown", [&] {
            return !view->parsing() && !view->revealing() && !view->column().settling();
        }));
        ASSERT_EQ(view->blockCount(), 1u);
        const Gtk::Widget& block = *view->blockWidget(0);
        const auto& pieces = view->blockPieces(0);
        ASSERT_GE(pieces.size(), length / kPiece);
        std::size_t most = 0;
        for (const Gtk::Label* piece : pieces) {
            most = std::max(most, walkedToAdd(*piece, block));
        }
        // A few dozen, where one box of pieces walks all those before.
        EXPECT_LE(most, 64u) << pieces.size() << " pieces";
        std::vector<const Gtk::Widget*> order;
        labelsInOrder(block, order);
        EXPECT_TRUE(std::equal(order.begin(), order.end(), pieces.begin(), pieces.end()));
        std::string shown;
        for (const auto& piece : view->blockPieceTexts(0)) {
            shown += piece;
        }
        // Every character, but the paragraph's trailing space Markdown drops.
        std::string given = text.substr(0, length);
        given.erase(given.find_last_not_of(' ') + 1);
        EXPECT_TRUE(shown == given) << "the pieces show " << shown.size() << " bytes of " << given.size();
        std::vector<const Gtk::Widget*> holders = {&block};
        while (!holders.empty()) {
            const Gtk::Widget* holder = holders.back();
            holders.pop_back();
            EXPECT_NE(holder->get_first_child(), nullptr) << "an empty holder of pieces is left";
            for (const Gtk::Widget* child = holder->get_first_child(); child != nullptr;
                 child = child->get_next_sibling()) {
                if (dynamic_cast<const Gtk::Label*>(child) == nullptr) {
                    holders.push_back(child);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paragraphs, PiecesAdded,
                         testing::Values(GrowthCase{"a_few_pieces", 5}, GrowthCase{"past_the_first_groups", 120},
                                         GrowthCase{"past_a_group_of_groups", 700}),
                         [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });
