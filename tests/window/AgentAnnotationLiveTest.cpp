// A note the coding agent attaches to a line, end to end: a question asked
// from the diff page's composer of a live review (the real engine on the
// offline fixture clone, the fixture agent) makes the agent call the review
// tools' annotate_line; the note reaches the review model and the page draws
// its card under that line. A note on a file outside the diff is refused by
// the tool and never reaches the page.

#include "support/RowNames.h"
#include "window/ReviewPageCoordinator.h"
#include "support/RealEngineReview.h"

#include "PageCoordinatorHarness.h"
#include "agent/AgentModel.h"
#include "selfcheck/InlineInteraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using nlohmann::json;
using namespace quillet;
using namespace quillet::test;

namespace {

constexpr const char* kPath = "src/app.txt";

// Where the question is asked: lines the first hunk of the file changes.
const LineSelection kAsked{kPath, 2, 3, LineSelection::Side::right};

// Every agent note the page has drawn: its text, the text of the code line
// its annotation row follows, whether the card takes up room in the layout,
// and the computed styles that would hide it.
constexpr const char* kDrawnNotes = R"JS(
const rowLine = (card) => {
  const slotted = card.closest('[slot^="annotation-"]');
  const row = slotted?.assignedSlot?.closest('[data-line-annotation]');
  let line = row?.previousElementSibling;
  while (line != null && !line.hasAttribute('data-line')) line = line.previousElementSibling;
  return line?.textContent ?? null;
};
const hidden = (card) => {
  for (let node = card; node != null; node = node.assignedSlot ?? node.parentElement ?? node.getRootNode().host) {
    const style = getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') return true;
  }
  return false;
};
return [...document.querySelectorAll('.agent-note')].map((card) => ({
  text: card.textContent,
  line: rowLine(card),
  hidden: hidden(card),
  laidOut: card.getClientRects().length > 0 && card.getBoundingClientRect().height > 0,
}));)JS";

using quillet::test::PrintTo;

struct AnnotationRow {
    const char* name;
    json arguments;
    // Part of the tool's answer the agent writes back.
    const char* answer;
    bool refused;
    // The text of the line the card is drawn under, for a note that is kept.
    const char* lineText;
};

// Pull request 7 of the fixture clone in a review window's page, with the
// fixture agent chosen and no session started yet: the inline Ask starts it.
class AgentAnnotationLive : public RealEngineReviewTest<testing::TestWithParam<AnnotationRow>> {
protected:
    void SetUp() override
    {
        if (!realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        useFixtureAgent();
        RealEngineReviewTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        chooseFixtureAgent();
        ASSERT_TRUE(model->agent()->canStart()) << model->agent()->error().value_or(model->agent()->status());
    }

    void TearDown() override
    {
        if (model && model->agent()->sessionID()) {
            blockOn(model->agent()->stopButtonTapped());
        }
        RealEngineReviewTest::TearDown();
    }

    // Asks `question` about kAsked from the page's composer and waits until
    // the agent's turn has ended; its answer.
    std::string askFromThePage(PageCoordinatorHarness& page, const std::string& question)
    {
        blockOn(InlineInteraction::submitInlineSmoke(*page.coordinator, kAsked, question, "Ask agent"));
        const auto agent = model->agent();
        const auto answered = [&] {
            const auto& messages = agent->messages();
            return messages.size() == 1 && !messages.front().unfinished() && !agent->activePrompt();
        };
        EXPECT_TRUE(runUntil(answered)) << agent->status();
        if (agent->messages().empty()) {
            return {};
        }
        const AgentMessage& message = agent->messages().front();
        EXPECT_EQ(message.selection, kAsked);
        EXPECT_EQ(message.status, "Complete");
        return message.answer;
    }

    // The agent notes the page draws once their count has stopped changing.
    static json settledNotes(PageCoordinatorHarness& page)
    {
        json last;
        int same = 0;
        runUntil([&] {
            drainMainLoop();
            json now = callInPage(page.webView(), kDrawnNotes).value.value_or(json());
            same = now == last ? same + 1 : 0;
            last = std::move(now);
            return last.is_array() && same >= 4;
        });
        return last;
    }
};

TEST_P(AgentAnnotationLive, TheAgentsNoteIsDrawnOnItsLineOrRefused)
{
    const AnnotationRow& row = GetParam();
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(1));
    ASSERT_TRUE(runUntil([&] { return model->details()->loading().empty(); }));

    const std::string answer = askFromThePage(page, "MCP_TOOL annotate_line " + row.arguments.dump());
    EXPECT_EQ(answer.rfind(row.refused ? "TOOL_RESULT true " : "TOOL_RESULT false ", 0), 0u) << answer;
    EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;

    const std::string note = "Agent: " + row.arguments["note"].get<std::string>();
    if (!row.refused) {
        ASSERT_TRUE(runUntil([&] { return !model->notes().empty(); }));
        ASSERT_EQ(model->notes().size(), 1u);
        const PreviewNote& kept = model->notes().front();
        EXPECT_EQ(kept.body, note);
        const LineSelection line{kPath, row.arguments["line"].get<std::int64_t>(),
                                 row.arguments["line"].get<std::int64_t>(), LineSelection::Side::right};
        EXPECT_EQ(kept.selection, line);
    }
    // Everything the turn sent has been handled and pushed to the page.
    page.settle();

    const json drawn = settledNotes(page);
    ASSERT_TRUE(drawn.is_array()) << drawn.dump();
    if (row.refused) {
        EXPECT_TRUE(model->notes().empty());
        EXPECT_TRUE(drawn.empty()) << drawn.dump();
        for (const auto& message : page.received()) {
            if (message.value("type", "") == "notes") {
                EXPECT_TRUE(message["notes"].empty()) << message.dump();
            }
        }
        return;
    }
    ASSERT_EQ(drawn.size(), 1u) << drawn.dump();
    const json& card = drawn[0];
    EXPECT_NE(card["text"].get<std::string>().find(note), std::string::npos) << card.dump();
    EXPECT_EQ(card["line"], std::string(row.lineText)) << card.dump();
    EXPECT_EQ(card["hidden"], false) << card.dump();
    EXPECT_EQ(card["laidOut"], true) << card.dump();
    EXPECT_FALSE(model->error().has_value()) << *model->error();
}

json annotation(const char* path, int line, const char* note)
{
    return {{"path", path}, {"line", line}, {"side", "RIGHT"}, {"note", note}};
}

INSTANTIATE_TEST_SUITE_P(Rows, AgentAnnotationLive,
                         testing::Values(
                             // Line 13 is a line the pull request adds, away from the asked lines.
                             AnnotationRow{"OnALineOfTheDiff", annotation(kPath, 13, "Counts from ten here."),
                                           "Annotated src/app.txt", false, "app line ten"},
                             AnnotationRow{"OnAFileOutsideTheDiff",
                                           annotation("docs/guide.md", 1, "Not part of this change."),
                                           "not a file of this pull request's diff", true, nullptr}),
                         test::rowName);

} // namespace
