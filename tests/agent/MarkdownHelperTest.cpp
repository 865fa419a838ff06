// Markdown the views do not parse on the main loop is parsed in a helper
// process, ended when it overruns; a text whose parse overran is shown as it
// is, every character, and pieces of plain text break lines only where the
// text does.

#include "agent/InlinePieces.h"
#include "agent/MarkdownProcess.h"
#include "agent/TranscriptInline.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptText.h"

#include "MarkdownHelperScript.h"
#include "TranscriptTextInWindow.h"
#include "support/RowNames.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

#include <glibmm/markup.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::test;
using quillet::test::PrintTo;

namespace {

constexpr std::size_t kPlainPiece = InlinePieces::kLength;

std::string tableOf(std::size_t bytes)
{
    std::string text = "| Name | Value | Note |\n|---|--:|:-:|\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += "| row " + std::to_string(i) + " | " + std::to_string(i * 7) + " | *n* and more words |\n";
    }
    return text;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& between)
{
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        text += (i > 0 ? between : "") + pieces[i];
    }
    return text;
}

// Every Markdown block kind, with the markup of file references, read back
// from the helper as the same parse made here.
TEST(MarkdownHelper, GivesTheParseMadeHere)
{
    const std::string text = "# Title\n\nSome *emphasis*, ~~struck~~ and `code` in src/app.txt:3.\n\n"
                             "- one\n- [x] done\n1. first\n\n> quoted [link](https://example.org)\n\n"
                             "```cpp\nint x;\n```\n\n| a | b |\n|:-|-:|\n| 1 | **2** |\n\n![alt](img.png)\n\n---\n";
    const std::vector<std::string> files = {"src/app.txt"};
    const auto result = MarkdownProcess::parse(text, files, 5);
    ASSERT_EQ(result.outcome, MarkdownProcess::Outcome::parsed) << MarkdownProcess::executable();
    const ParsedMarkdown here = ParsedMarkdown::of(text, files, 5);
    ASSERT_GT(here.blocks.size(), 8u);
    EXPECT_EQ(result.parsed, here);
}

// cmark-gfm needs a minute for this comment: the helper is ended at its
// budget, and the answer says so.
TEST(MarkdownHelper, EndsAParseThatOverruns)
{
    const std::string text = "a|b\n-|-\n" + std::string(65000, '|');
    const auto started = g_get_monotonic_time();
    const auto result = MarkdownProcess::parse(text, {}, 0, std::chrono::milliseconds(200));
    EXPECT_EQ(result.outcome, MarkdownProcess::Outcome::overran);
    // Ended, not waited for: far less than the parse would take.
    EXPECT_LT(g_get_monotonic_time() - started, 20 * G_USEC_PER_SEC);
}

// The helper is started without a fork: a fork leaves every page of this
// process copy-on-write, and each page any thread writes next is a fault
// into the kernel. An application of hundreds of megabytes paid them on
// its main loop, tens of milliseconds a frame, after each start.
TEST(MarkdownHelper, StartsWithoutMakingThisProcessCopyOnWrite)
{
    // Ends the helper an earlier parse kept, so that the next one starts it.
    MarkdownProcess::parse("a|b\n-|-\n" + std::string(65000, '|'), {}, 0, std::chrono::milliseconds(1));
    constexpr std::size_t kPages = 8192;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<char> memory(kPages * page, 1);
    ASSERT_EQ(MarkdownProcess::parse("*a*", {}, 0).outcome, MarkdownProcess::Outcome::parsed);
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (std::size_t at = 0; at < memory.size(); at += page) {
        memory[at] = 2;
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_LT(after.ru_minflt - before.ru_minflt, static_cast<long>(kPages / 10));
}

struct HostileRow {
    std::string name;
    std::string text;
};

class HostileText : public testing::TestWithParam<HostileRow> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

class CheapSyntax : public HostileText {};

// The view shows the text as plain text while the main loop keeps turning
// and parsing its own short texts: no parse waits for another.
TEST_P(HostileText, IsShownAsPlainTextWhileTheMainLoopParses)
{
    const std::string& text = GetParam().text;
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.view->parsing());
    std::size_t mainParses = 0;
    ASSERT_TRUE(waitUntil("the text was shown", [&] {
        EXPECT_EQ(TranscriptInline::render("a ~~b~~", {}), "a <s>b</s>");
        ++mainParses;
        return !shown.view->parsing();
    }));
    EXPECT_GT(mainParses, 1u);
    ASSERT_TRUE(shown.view->plain());
    ASSERT_EQ(shown.view->blockCount(), 1u);
    EXPECT_EQ(shown.view->block(0).text, text);
    ASSERT_TRUE(shown.settled());
    // Every character is drawn, in the pieces that keep them all (see
    // PlainPieces below).
    // A piece far from the screen is given its text when it comes near.
    const std::vector<std::string> drawn = shown.view->blockPieceTexts(0);
    EXPECT_TRUE(drawn == InlinePieces::plainTexts(text)) << drawn.size() << " pieces drawn";
    EXPECT_TRUE(joined(drawn, "") == text);
    // A shorter text after it is parsed again, as Markdown.
    shown.view->setText("**bold**");
    ASSERT_TRUE(shown.settled());
    EXPECT_FALSE(shown.view->plain());
    EXPECT_EQ(shown.view->blockLabel(0)->get_label(), "<b>bold</b>");
}

std::string repeatedText(const std::string& piece, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileText,
                         testing::Values(HostileRow{"PipesAfterATable", "a|b\n-|-\n" + std::string(65000, '|')},
                                         HostileRow{"ImagesInBrackets", repeatedText("![[]()", 130 * 1024)},
                                         HostileRow{"OneRowOfManyColumns",
                                                    repeatedText("|a", 2 * 190000) + "|\n"
                                                        + repeatedText("|-", 2 * 190000) + "|\n"}),
                         rowName);

// Shapes cmark spends the square of their length on with hardly any inline
// or table syntax: a comment of them is parsed in the helper, not on the
// main loop, and its parse kept.
TEST_P(CheapSyntax, IsParsedInTheHelper)
{
    const std::string& text = GetParam().text;
    ASSERT_TRUE(TranscriptText::parsedInWorker(text));
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    EXPECT_TRUE(shown.view->parsing());
    ASSERT_TRUE(shown.settled());
    EXPECT_FALSE(shown.view->plain());
    EXPECT_GT(shown.view->blockCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CheapSyntax,
                         testing::Values(HostileRow{"ListMarkersNestedInOneLine", repeatedText("- ", 64 * 1024) + "x"},
                                         HostileRow{"TableRowsWithoutSeparators",
                                                    "a|b\n-|-\n" + repeatedText("x\n", 64 * 1024)}),
                         rowName);

// A helper that cannot start, dies, ends or answers nonsense: the text is
// shown as plain text, at once.
struct BrokenHelperRow {
    std::string name;
    // The helper's script, run by /bin/sh; empty: no helper at all.
    std::string script;
};

class BrokenHelper : public testing::TestWithParam<BrokenHelperRow> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
    void SetUp() override { test::useMarkdownHelperScript(m_folder.path(), GetParam().script); }
    void TearDown() override { g_unsetenv("QUILLET_MARKDOWN_HELPER"); }

    TempFolder m_folder{"quillet-markdown-helper-XXXXXX"};
};

TEST_P(BrokenHelper, LeavesTheTextPlain)
{
    const std::string text = tableOf(64 * 1024);
    EXPECT_EQ(MarkdownProcess::parse(text, {}, 0).outcome, MarkdownProcess::Outcome::failed);
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.settled());
    EXPECT_TRUE(shown.view->plain());
    ASSERT_EQ(shown.view->blockCount(), 1u);
    EXPECT_EQ(shown.view->block(0).text, text);
}

INSTANTIATE_TEST_SUITE_P(Helpers, BrokenHelper,
                         testing::Values(BrokenHelperRow{"Missing", ""},
                                         BrokenHelperRow{"DiesBeforeReading", "kill -SEGV $$"},
                                         BrokenHelperRow{"DiesAfterReading", "head -c 8 >/dev/null; kill -SEGV $$"},
                                         BrokenHelperRow{"AnswersNonsense", "head -c 8 >/dev/null; echo nonsense"},
                                         BrokenHelperRow{"EndsWithoutAnswering", "head -c 8 >/dev/null"}),
                         rowName);

// A streamed answer whose parse overran grows: it stays plain, every
// character of it shown, and no helper is started for it again.
TEST_F(HostileText, ThatOnlyGrowsIsNotParsedAgain)
{
    TempFolder folder("quillet-markdown-helper-XXXXXX");
    const std::filesystem::path helper = folder.path() / "quillet-markdown";
    const std::filesystem::path started = folder.path() / "started";
    std::ofstream(helper) << "#!/bin/sh\necho >>'" << started.string() << "'\nexec '" << MarkdownProcess::executable()
                          << "'\n";
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    g_setenv("QUILLET_MARKDOWN_HELPER", helper.c_str(), TRUE);
    const auto starts = [&] {
        std::ifstream lines(started);
        return std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    };
    std::string text = "a|b\n-|-\n" + std::string(65000, '|');
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.settled());
    ASSERT_TRUE(shown.view->plain());
    EXPECT_EQ(starts(), 1);
    for (int chunk = 0; chunk < 3; ++chunk) {
        text += "more | of it\n";
        shown.view->setText(text);
        ASSERT_TRUE(shown.settled());
        ASSERT_TRUE(shown.view->plain());
        ASSERT_EQ(shown.view->blockCount(), 1u);
        EXPECT_EQ(shown.view->block(0).text, text);
    }
    EXPECT_EQ(starts(), 1);
    g_unsetenv("QUILLET_MARKDOWN_HELPER");
}

struct PlainRow {
    std::string name;
    std::string text;
    // Whether every line fits a piece: each piece is then whole lines.
    bool linesFit;
};

// A table whose one row is 10 KiB long, between short ones.
std::string tableWithALongRow()
{
    std::string text = "| Name | Value |\n|---|---|\n| first | 1 |\n| ";
    for (int i = 0; text.size() < 10 * 1024; ++i) {
        text += "cell" + std::to_string(i) + " | ";
    }
    text += "end |\n";
    // Long enough to be parsed off the main loop.
    for (int i = 0; text.size() < TranscriptText::kParsedInWorkerFrom + 1024; ++i) {
        text += "| row " + std::to_string(i) + " | " + std::to_string(i * 7) + " |\n";
    }
    return text;
}

// Lines longer than a piece without a space, of one character repeated and
// of wide ones.
std::string linesWithoutSpaces()
{
    return std::string(3 * kPlainPiece + 5, 'x') + "\n" + std::string(kPlainPiece + 1, '|') + "\n"
        + repeatedText("\u00e9\u4e2d", 2 * kPlainPiece) + "\nshort\n";
}

class PlainPieces : public testing::TestWithParam<PlainRow> {};

// The pieces put together are the text: every character, and no line
// break but the text's own (the next piece goes on with the line).
TEST_P(PlainPieces, AreTheTextWithNothingAdded)
{
    const std::string& text = GetParam().text;
    const auto pieces = InlinePieces::plainTexts(text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].size(), kPlainPiece);
        EXPECT_TRUE(g_utf8_validate(pieces[i].data(), static_cast<gssize>(pieces[i].size()), nullptr));
        if (GetParam().linesFit && i + 1 < pieces.size()) {
            EXPECT_EQ(pieces[i].back(), '\n') << "piece " << i;
        }
        // One going on with a line holds no line break but the line's.
        if (i > 0 && !pieces[i - 1].empty() && pieces[i - 1].back() != '\n') {
            EXPECT_GE(pieces[i].find('\n'), pieces[i].size() - 1) << "piece " << i;
        }
    }
    EXPECT_TRUE(joined(pieces, "") == text);
    const auto markup = InlinePieces::plainMarkup(text);
    ASSERT_EQ(markup.size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(markup[i], std::string(Glib::Markup::escape_text(pieces[i])));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlainPieces,
    testing::Values(PlainRow{"ALargeTable", tableOf(64 * kPlainPiece), true},
                    PlainRow{"ShortLinesAndBlankOnes", repeatedText("one two\n\n  three <b>&amp;\n", 40 * kPlainPiece),
                             true},
                    PlainRow{"EndsInALineBreak", "short\n", true}, PlainRow{"NoText", "", true},
                    PlainRow{"ATableWithA10KiBRow", tableWithALongRow(), false},
                    PlainRow{"LinesWithoutSpaces", linesWithoutSpaces(), false},
                    PlainRow{"OneLongLineOfWords", repeatedText("word *x* ", 10 * kPlainPiece), false},
                    PlainRow{"OneLongLineOfPipes", std::string(10 * kPlainPiece, '|'), false},
                    PlainRow{"LongLineOfWideCharacters", repeatedText("\u00e9\u4e2d|", 5 * kPlainPiece), false}),
    rowName);

// A text shown as plain text, in a window: its labels show the text, and
// each goes on with the line the one before it ended on, not below it.
class PlainTextShown : public HostileText {
protected:
    void SetUp() override { g_setenv("QUILLET_MARKDOWN_HELPER", "/nonexistent/quillet-markdown", TRUE); }
    void TearDown() override { g_unsetenv("QUILLET_MARKDOWN_HELPER"); }
};

TEST_P(PlainTextShown, GoesOnWithTheLineAcrossItsLabels)
{
    const std::string& text = GetParam().text;
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.settled());
    ASSERT_TRUE(shown.view->plain());
    ASSERT_TRUE(waitUntil("every piece is shown and placed", [&] {
        const auto& pieces = shown.view->blockPieces(0);
        return !shown.view->revealing() && !pieces.empty() && pieces.back()->get_visible()
            && pieces.back()->get_height() > 0;
    }));
    const auto& pieces = shown.view->blockPieces(0);
    ASSERT_GT(pieces.size(), 2u);
    std::string drawn;
    for (const Gtk::Label* piece : pieces) {
        drawn += piece->get_text();
    }
    EXPECT_TRUE(drawn == text) << drawn.size() << " bytes drawn of " << text.size();
    const int width = pieces.front()->get_width();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto& before = dynamic_cast<const TranscriptLabel&>(*pieces[i - 1]);
        const auto& piece = dynamic_cast<const TranscriptLabel&>(*pieces[i]);
        const auto line = before.flowAt(width);
        const bool lineBreak = line.endsLine;
        EXPECT_EQ(lineBreak, before.get_text().raw().back() == '\n') << "piece " << i;
        const int top = piece.get_allocation().get_y();
        const int beforeTop = before.get_allocation().get_y();
        if (top == beforeTop + line.height) {
            // Only a line left nearly full is gone on from below it, as
            // wrapping would.
            EXPECT_FALSE(lineBreak) << "piece " << i;
            EXPECT_GT(line.lastEnd, width * 9 / 10) << "piece " << i;
            EXPECT_EQ(piece.indent(), 0) << "piece " << i;
            continue;
        }
        EXPECT_EQ(top, beforeTop + line.lastTop) << "piece " << i;
        EXPECT_EQ(piece.indent(), lineBreak ? 0 : line.lastEnd) << "piece " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, PlainTextShown,
                         testing::Values(HostileRow{"ATableWithA10KiBRow", tableWithALongRow()},
                                         HostileRow{"LinesWithoutSpaces", linesWithoutSpaces()}),
                         rowName);

} // namespace
