// A text given to a view that shows nothing is drawn as plain text while
// its parse runs long, and formatted when the parse arrives; a view showing
// blocks (a streamed answer that grew) keeps them meanwhile.

#include "agent/InlinePieces.h"
#include "agent/MarkdownProcess.h"
#include "agent/TranscriptText.h"

#include "MarkdownHelperScript.h"
#include "TranscriptTextInWindow.h"
#include "support/TempFolder.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

using namespace quillet;
using namespace quillet::test;

namespace {

// Ordinary Markdown long enough to be parsed in the helper.
std::string formattedText(std::size_t bytes)
{
    std::string text = "# Title\n\n";
    for (int i = 0; text.size() < bytes; ++i) {
        text += "Paragraph " + std::to_string(i) + " with **bold** and `code` words.\n\n";
    }
    return text;
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const auto& piece : pieces) {
        text += piece;
    }
    return text;
}

class PlainFirst : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    // A helper that answers only once the test opens its gate: the real one,
    // started when the gate's file exists.
    void SetUp() override
    {
        test::useMarkdownHelperScript(m_folder.path(),
                                      "while [ ! -e '" + gate().string() + "' ]; do sleep 0.01; done\nexec '"
                                          + MarkdownProcess::executable() + "'");
    }
    void TearDown() override
    {
        openGate();
        g_unsetenv("QUILLET_MARKDOWN_HELPER");
    }

    std::filesystem::path gate() const { return m_folder.path() / "gate"; }
    void openGate() const { std::ofstream(gate()) << "open\n"; }

private:
    TempFolder m_folder{"quillet-plain-first-XXXXXX"};
};

// Drawn whole as it is while the helper has not answered, then formatted.
TEST_F(PlainFirst, ASlowParseIsDrawnPlainThenFormatted)
{
    const std::string text = formattedText(TranscriptText::kParsedInWorkerFrom + 4096);
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.view->parsing());
    EXPECT_EQ(shown.view->blockCount(), 0u);
    ASSERT_TRUE(waitUntil("the plain text is drawn", [&] { return shown.view->blockCount() > 0; }));
    // The helper has not answered: the parse still runs.
    ASSERT_TRUE(shown.view->parsing());
    EXPECT_TRUE(shown.view->plainFirst());
    EXPECT_FALSE(shown.view->plain());
    ASSERT_EQ(shown.view->blockCount(), 1u);
    EXPECT_EQ(shown.view->block(0).text, text);
    ASSERT_TRUE(waitUntil("every piece is shown", [&] { return !shown.view->revealing(); }));
    EXPECT_TRUE(joined(shown.view->blockPieceTexts(0)) == text);
    // Drawn as the plain text of a parse that overran is.
    const PictureFolder folder("QUILLET_PLAIN_FIRST_PICTURES");
    inBothAppearances([&](bool dark) {
        waitForFrames(shown.window, 4);
        EXPECT_TRUE(saveWindowPicture(shown.window, folder.path() + (dark ? "/plain-dark.png" : "/plain-light.png")));
    });
    expectLightAndDarkDrawn(folder.path() + "/plain-light.png", folder.path() + "/plain-dark.png");
    ASSERT_TRUE(shown.view->parsing());

    openGate();
    ASSERT_TRUE(shown.settled());
    EXPECT_FALSE(shown.view->plainFirst());
    EXPECT_FALSE(shown.view->plain());
    ASSERT_GT(shown.view->blockCount(), 2u);
    EXPECT_TRUE(std::holds_alternative<TranscriptBlock::Heading>(shown.view->block(0).kind));
    EXPECT_EQ(shown.view->block(0).text, "Title");
    ASSERT_NE(shown.view->blockLabel(1), nullptr);
    EXPECT_NE(shown.view->blockLabel(1)->get_label().raw().find("<b>bold</b>"), std::string::npos);
}

// A plain text of hundreds of pieces goes from its end over several turns
// of the main loop once its parse arrives, its start shown meanwhile, and
// the parse is drawn after: its labels taken down in one turn stalled the
// window for a tenth of a second and more. The text is one a loaded
// machine still parses well within the helper's budget.
TEST_F(PlainFirst, ALongPlainTextGoesOverSeveralTurnsBeforeItsParseIsDrawn)
{
    const std::string text = formattedText((TranscriptText::kPiecesTakenDownAtOnce + 300) * InlinePieces::kLength);
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(waitUntil("the plain text has its labels",
                          [&] { return shown.view->blockCount() > 0 && !shown.view->revealing(); }));
    ASSERT_TRUE(shown.view->plainFirst());
    const std::size_t labels = shown.view->blockPieces(0).size();
    ASSERT_GT(labels, TranscriptText::kPiecesTakenDownAtOnce);

    openGate();
    ASSERT_TRUE(waitUntil("some of its labels went, not all",
                          [&] { return shown.view->plainFirst() && shown.view->blockPieces(0).size() < labels; }));
    EXPECT_TRUE(shown.view->parsing()) << "the parse is drawn once they are gone";
    EXPECT_TRUE(text.starts_with(shown.view->block(0).text.substr(0, 64))) << "its start stays shown";
    ASSERT_TRUE(shown.settled());
    EXPECT_FALSE(shown.view->plainFirst());
    EXPECT_TRUE(std::holds_alternative<TranscriptBlock::Heading>(shown.view->block(0).kind));
    EXPECT_EQ(shown.view->block(0).text, "Title");
}

// The parse drawn over the plain text is drawn as it is in a view that
// never showed the plain text: the same blocks, the pages built at once
// kept, the same height. The plain text's page, tens of thousands of
// pixels high, stood in for every new page, which were let go as too far.
TEST_F(PlainFirst, TheParseIsDrawnAsInAViewThatShowedNoPlainText)
{
    const std::string text = formattedText(64 * 1024);
    TranscriptTextInWindow first;
    first.view->setText(text);
    ASSERT_TRUE(waitUntil("the plain text is drawn and shown",
                          [&] { return first.view->blockCount() > 0 && !first.view->revealing(); }));
    ASSERT_TRUE(first.view->plainFirst());
    ASSERT_TRUE(waitUntil("the plain text is measured", [&] { return !first.view->column().settling(); }));
    ASSERT_GT(first.view->get_height(), 10000);

    openGate();
    ASSERT_TRUE(first.settled());
    TranscriptTextInWindow formatted;
    formatted.view->setText(text);
    ASSERT_TRUE(formatted.settled());
    ASSERT_FALSE(formatted.view->plainFirst());
    const auto measured = [](TranscriptTextInWindow& shown) {
        return waitUntil("every height is measured", [&] { return !shown.view->column().settling(); });
    };
    ASSERT_TRUE(measured(first));
    ASSERT_TRUE(measured(formatted));
    ASSERT_EQ(first.view->blockCount(), formatted.view->blockCount());
    ASSERT_GT(first.view->blockCount(), TranscriptText::kPagesBuiltAtOnce * TranscriptText::kBlocksPerPage);
    for (std::size_t i = 0; i < first.view->blockCount(); ++i) {
        ASSERT_TRUE(first.view->block(i) == formatted.view->block(i)) << "block " << i;
        ASSERT_EQ(first.view->blockWidget(i) != nullptr, formatted.view->blockWidget(i) != nullptr) << "block " << i;
        ASSERT_EQ(first.view->blockPieceTexts(i), formatted.view->blockPieceTexts(i)) << "block " << i;
    }
    EXPECT_EQ(first.view->get_height(), formatted.view->get_height());
}

// A streamed answer that grew past what the main loop parses keeps its
// formatted blocks while its parse waits: only a view that shows nothing
// draws plain text first. The second view, given its text after the
// answer grew, drawing its plain text shows the wait has passed.
TEST_F(PlainFirst, AStreamedAnswerKeepsItsBlocksWhileItsParseWaits)
{
    TranscriptTextInWindow answer;
    TranscriptTextInWindow fresh;
    std::string text = formattedText(1024);
    answer.view->setText(text);
    ASSERT_FALSE(answer.view->parsing());
    const std::size_t formatted = answer.view->blockCount();
    ASSERT_GT(formatted, 2u);
    text = formattedText(TranscriptText::kStreamedParsedInWorkerFrom + 1024);
    answer.view->setText(text);
    ASSERT_TRUE(answer.view->parsing());
    fresh.view->setText(formattedText(TranscriptText::kParsedInWorkerFrom + 4096));

    ASSERT_TRUE(waitUntil("the new text is drawn plain", [&] { return fresh.view->blockCount() > 0; }));
    EXPECT_TRUE(fresh.view->plainFirst());
    ASSERT_TRUE(answer.view->parsing());
    EXPECT_FALSE(answer.view->plainFirst());
    EXPECT_EQ(answer.view->blockCount(), formatted);
    EXPECT_TRUE(std::holds_alternative<TranscriptBlock::Heading>(answer.view->block(0).kind));

    openGate();
    ASSERT_TRUE(answer.settled());
    ASSERT_TRUE(fresh.settled());
    EXPECT_GT(answer.view->blockCount(), formatted);
    EXPECT_TRUE(std::holds_alternative<TranscriptBlock::Heading>(answer.view->block(0).kind));
    EXPECT_FALSE(fresh.view->plainFirst());
    EXPECT_GT(fresh.view->blockCount(), 2u);
}

// A parse that overruns keeps the plain text drawn meanwhile: it is not
// drawn a second time.
TEST_F(PlainFirst, AnOverrunKeepsThePlainTextDrawnMeanwhile)
{
    openGate();
    const std::string text = "a|b\n-|-\n" + std::string(65000, '|');
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(waitUntil("the plain text is drawn", [&] { return shown.view->blockCount() > 0; }));
    if (shown.view->parsing()) {
        EXPECT_TRUE(shown.view->plainFirst());
    }
    const std::size_t made = shown.view->piecesMadeCount();
    EXPECT_EQ(made, InlinePieces::plainTexts(text).size());
    ASSERT_TRUE(shown.settled());
    EXPECT_TRUE(shown.view->plain());
    ASSERT_EQ(shown.view->blockCount(), 1u);
    EXPECT_EQ(shown.view->block(0).text, text);
    EXPECT_EQ(shown.view->piecesMadeCount(), made);
}

} // namespace
