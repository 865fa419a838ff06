// The agent panel of a live review window on the real engine, with the
// fixture agent (tests/tools/quillet-acp-fixture) as the reviewer's agent:
// the conversation is driven through the panel's own controls (its menus,
// message box, send, cancel and Remove buttons, the permission card's
// buttons and the links in an answer), and the overview asked for from the
// panel's menu is checked on the diff page.

#include "agent/AgentMessageView.h"
#include "agent/AgentPanel.h"
#include "agent/AgentSettingMenu.h"
#include "discussion/ReviewInspector.h"
#include "review/ReviewModel.h"
#include "window/ReviewWebView.h"
#include "window/ReviewWindow.h"

#include "AgentPanelTestSupport.h"
#include "discussion/InspectorTestSupport.h"
#include "support/RealEngineReview.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "window/PageCoordinatorHarness.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace quillet {
namespace {

using namespace quillet::test;
using Tab = ReviewDataModel::Tab;
using nlohmann::json;
using quillet::test::PrintTo;

const LineSelection kHeaderLines{"src/app.txt", 2, 3, LineSelection::Side::right};

// The links of a label's markup, unescaped as a click hands them over.
std::vector<std::string> linksOf(const Gtk::Label& label)
{
    const std::string markup = label.get_label();
    std::vector<std::string> links;
    for (auto start = markup.find("<a href=\""); start != std::string::npos;
         start = markup.find("<a href=\"", start + 1)) {
        const auto from = start + 9;
        std::string uri = markup.substr(from, markup.find('"', from) - from);
        for (auto at = uri.find("&amp;"); at != std::string::npos; at = uri.find("&amp;", at + 1)) {
            uri.replace(at, 5, "&");
        }
        links.push_back(std::move(uri));
    }
    return links;
}

// Pull request 7 of the fixture clone in a review window of its own, its
// diff page loaded, with the fixture agent chosen.
class AgentPanelLive : public RealEngineReviewTest<> {
protected:
    void SetUp() override
    {
        if (!realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        ensureGtk();
        // The real agents are never started.
        useFixtureAgent();
        RealEngineReviewTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        window = std::make_unique<ReviewWindow>(model, QUILLET_TEST_RESOURCE_DIR);
        window->set_default_size(1400, 1000);
        window->present();
        ASSERT_TRUE(runUntil([&] { return model->rendererReady(); }));

        window->inspector().tabButton(Tab::agent).set_active(true);
        panel = window->inspector().agentPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return !model->agent()->agents().empty() && !model->agent()->changing(); }));
        ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Local ACP fixture"));
        ASSERT_TRUE(waitFor([&] { return panel->selectedAgentName() == "Local ACP fixture"; }));
    }

    void TearDown() override
    {
        if (model) {
            model->windowWillClose();
        }
        window.reset();
        RealEngineReviewTest::TearDown();
    }

    // Runs the main loop, drawing the panel's pending changes, until `done`.
    bool waitFor(const std::function<bool()>& done)
    {
        return runUntil(
            [&] {
                panel->refreshNow();
                return done();
            },
            60);
    }

    void startFromMenu()
    {
        ASSERT_TRUE(waitFor([&] { return model->agent()->canStart(); })) << model->agent()->status();
        ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Start session"));
        ASSERT_TRUE(waitFor([&] { return model->agent()->ready(); })) << model->agent()->status();
    }

    // Types `text` into the message box and presses send.
    void ask(const std::string& text)
    {
        panel->editor().get_buffer()->set_text(text);
        ASSERT_TRUE(waitFor([&] { return panel->sendButton().get_sensitive(); }));
        click(panel->sendButton());
    }

    AgentMessageView* entry(std::size_t index)
    {
        const auto views = panel->messageViews();
        return index < views.size() ? views[index] : nullptr;
    }

    // The entry's answer paragraph, once it reads something.
    std::string answerText(std::size_t index)
    {
        auto* view = entry(index);
        if (!view || view->answer().blockCount() == 0 || !view->answer().blockLabel(0)) {
            return {};
        }
        return view->answer().blockLabel(0)->get_text();
    }

    std::unique_ptr<ReviewWindow> window;
    AgentPanel* panel = nullptr;
};

TEST_F(AgentPanelLive, ConversesThroughThePanel)
{
    EXPECT_EQ(panel->emptyStateText(), "Start an agent to discuss this pull request.");
    startFromMenu();
    EXPECT_EQ(panel->emptyStateText(), "Ask about this PR or select code in the diff to include it.");
    ASSERT_TRUE(waitFor([&] { return panel->modelMenu() != nullptr; }));
    EXPECT_EQ(panel->modelMenu()->labelText(), "Fixture Fast");

    // A question on the selected lines; the answer streams into one entry
    // whose paragraph keeps its label while it grows.
    model->selectionChanged(kHeaderLines);
    ASSERT_TRUE(waitFor([&] { return panel->selectionChipText() == "src/app.txt:2–3 (new)"; }));
    ask("Explain these lines at length. Do not use tools.");
    ASSERT_TRUE(waitFor([&] { return !answerText(0).empty(); }));
    EXPECT_EQ(entry(0)->message().selection, kHeaderLines);
    Gtk::Label* paragraph = entry(0)->answer().blockLabel(0);
    const std::size_t firstLength = answerText(0).size();
    ASSERT_TRUE(waitFor([&] { return answerText(0).size() > firstLength + 40; }));
    EXPECT_EQ(entry(0)->answer().blockLabel(0), paragraph) << "the streamed paragraph is drawn in place";
    EXPECT_EQ(entry(0)->statusText(), "Working");
    EXPECT_TRUE(panel->cancelButton().get_visible());

    // A second message waits behind the running one and can be taken back.
    ask("And afterwards?");
    ASSERT_TRUE(waitFor([&] { return entry(1) && entry(1)->statusText() == "Queued"; }));
    ASSERT_TRUE(entry(1)->removeButton().get_visible());
    click(entry(1)->removeButton());
    ASSERT_TRUE(waitFor([&] { return panel->messageViews().size() == 1; }));

    click(panel->cancelButton());
    ASSERT_TRUE(waitFor([&] { return entry(0)->statusText() == "cancelled" && !model->agent()->activePrompt(); }));
    EXPECT_FALSE(panel->cancelButton().get_visible());

    // A permission request is answered from its card.
    ask("ASK_PERMISSION");
    ASSERT_TRUE(waitFor([&] { return panel->permissionCards().size() == 1; }));
    std::vector<Gtk::Button*> options;
    eachWidget(*panel->permissionCards()[0], [&](Gtk::Widget& w) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&w)) {
            options.push_back(button);
        }
    });
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0]->get_label(), "Allow");
    click(*options[0]);
    ASSERT_TRUE(waitFor([&] { return answerText(1) == "PERMISSION allow" && entry(1)->statusText() == "Complete"; }));
    EXPECT_TRUE(panel->permissionCards().empty());

    // A code link in an answer focuses those lines in the diff.
    ask("ECHO_PROMPT See src/app.txt:5 for the header.");
    ASSERT_TRUE(waitFor([&] { return entry(2) && entry(2)->statusText() == "Complete"; }));
    TranscriptText& answer = entry(2)->answer();
    const std::string wanted = "quilref://show?path=src/app.txt&start=5&end=5";
    Gtk::Label* linked = nullptr;
    for (std::size_t i = 0; i < answer.blockCount() && !linked; ++i) {
        if (Gtk::Label* label = answer.blockLabel(i)) {
            const auto links = linksOf(*label);
            linked = std::find(links.begin(), links.end(), wanted) != links.end() ? label : nullptr;
        }
    }
    ASSERT_NE(linked, nullptr) << answer.text();
    gboolean handled = FALSE;
    g_signal_emit_by_name(linked->gobj(), "activate-link", wanted.c_str(), &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(waitFor([&] {
        return model->agentFocus() == LineSelection{"src/app.txt", 5, 5, LineSelection::Side::right};
    }));
    EXPECT_EQ(model->selectedPath(), std::optional<std::string>("src/app.txt"));
}

// An answer of many blocks, long enough that the conversation scrolls: the
// fixture agent echoes it (with its first line) as the answer.
std::string multiBlockAnswer(int parts)
{
    return "ECHO_IN_PARTS " + std::to_string(parts) + "\n\n" + richAnswer({24, 16, 30});
}

// Where `widget` lies inside `target`, in `target`'s coordinates.
std::optional<graphene_rect_t> boundsIn(Gtk::Widget& widget, Gtk::Widget& target)
{
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget.gobj(), target.gobj(), &bounds)) {
        return std::nullopt;
    }
    return bounds;
}

struct AnswerPartsCase {
    const char* name;
    int parts;
    // The window's width: a narrower panel wraps the answer higher.
    int width = 1400;
    // The answer arrives while the Drafts tab is shown in the panel's place.
    bool hidden = false;
};

class AnswerReach : public AgentPanelLive, public testing::WithParamInterface<AnswerPartsCase> {};

TEST_P(AnswerReach, EveryBlockOfAnAnswerIsReachableAndTheEndFollowed)
{
    if (GetParam().width != 1400) {
        window->hide();
        window->set_default_size(GetParam().width, 800);
        window->present();
        waitForFrames(*window, 2);
    }
    startFromMenu();
    if (GetParam().hidden) {
        window->inspector().tabButton(Tab::drafts).set_active(true);
    }
    ask(multiBlockAnswer(GetParam().parts));
    ASSERT_TRUE(runUntil(
        [&] {
            const auto& messages = model->agent()->messages();
            return !messages.empty() && messages[0].status == "Complete";
        },
        60));
    window->inspector().tabButton(Tab::agent).set_active(true);
    ASSERT_TRUE(waitFor([&] { return entry(0) && entry(0)->statusText() == "Complete"; }));
    TranscriptText& answer = entry(0)->answer();
    ASSERT_GT(answer.blockCount(), 5u);
    ASSERT_EQ(answer.block(answer.blockCount() - 1).text, "The last block of the answer.");
    // The last block's widget: its page is built again when it comes near
    // the screen after it went far.
    const auto last = [&]() -> Gtk::Widget* {
        return answer.blockWidget(answer.blockCount() - 1);
    };
    Gtk::ScrolledWindow& conversation = panel->conversation();
    // The viewport's child: what the scrolled range measures.
    Gtk::Widget& content = *conversation.get_child()->get_first_child();
    auto adjustment = conversation.get_vadjustment();

    // The last block is laid out inside what the conversation scrolls
    // through, and the panel followed the answer to its end.
    ASSERT_TRUE(waitUntil("the last block lies inside the scrolled range and the panel shows the end",
                          [&] {
                              panel->refreshNow();
                              Gtk::Widget* block = last();
                              const auto inContent = block != nullptr ? boundsIn(*block, content) : std::nullopt;
                              return block != nullptr && block->get_mapped() && block->get_height() > 0 && inContent
                                  && inContent->origin.y + inContent->size.height <= adjustment->get_upper() + 0.5
                                  && adjustment->get_upper() > adjustment->get_page_size()
                                  && adjustment->get_value() + adjustment->get_page_size()
                                  >= adjustment->get_upper() - 0.5;
                          }))
        << "upper " << adjustment->get_upper() << ", page " << adjustment->get_page_size() << ", value "
        << adjustment->get_value() << ", content height " << content.get_height();
    // ... and shows it there: the conversation is drawn at the end too, not
    // left at its top with only the scroll bar at the end.
    ASSERT_TRUE(waitUntil("the panel that followed the answer shows its last block", [&] {
        Gtk::Widget* block = last();
        const auto inView = block != nullptr ? boundsIn(*block, conversation) : std::nullopt;
        return inView && inView->origin.y >= 0
            && inView->origin.y + inView->size.height <= conversation.get_height() + 0.5;
    }));

    // From the top, scrolling to the end shows it.
    adjustment->set_value(0);
    waitForFrames(*window, 2);
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    ASSERT_TRUE(waitUntil("the last block is shown after scrolling to the end", [&] {
        Gtk::Widget* block = last();
        const auto inView = block != nullptr ? boundsIn(*block, conversation) : std::nullopt;
        return inView && inView->origin.y >= 0
            && inView->origin.y + inView->size.height <= conversation.get_height() + 0.5;
    }));
}

INSTANTIATE_TEST_SUITE_P(Chunks, AnswerReach,
                         testing::Values(AnswerPartsCase{"whole_answer_in_one_chunk", 1},
                                         AnswerPartsCase{"answer_in_three_chunks", 3},
                                         AnswerPartsCase{"narrow_window", 1, 1000},
                                         AnswerPartsCase{"while_another_tab_is_shown", 3, 1400, true}),
                         test::rowName);

// What the diff page shows of the overview: whether it is on screen, its
// summary and the number of its code references.
json shownOverview(ReviewWindow& window)
{
    return callInPage(window.webView().webView(), R"JS(
      const overview = document.querySelector('.overview');
      if (overview == null) return null;
      return {
        shown: !overview.hidden,
        summary: overview.querySelector('.overview-summary')?.textContent ?? '',
        references: overview.querySelectorAll('.code-ref').length,
      };)JS")
        .value.value_or(json());
}

TEST_F(AgentPanelLive, SettingsOverviewAndStopFromThePanelsMenus)
{
    startFromMenu();
    // The menu opens once it is enabled.
    ASSERT_TRUE(waitFor([&] { return panel->modelMenu() != nullptr && panel->modelMenu()->get_sensitive(); }));
    ASSERT_TRUE(clickRow(panel->modelMenu()->rows(), "Fixture Deep"));
    ASSERT_TRUE(waitFor([&] { return panel->modelMenu()->labelText() == "Fixture Deep"; }))
        << panel->modelMenu()->labelText() << " / " << model->agent()->settings()[0].currentValue << " / "
        << model->agent()->error().value_or("") << " / " << model->agent()->status();
    EXPECT_EQ(model->agent()->settings()[0].currentValue, "fixture-deep");
    EXPECT_EQ(panel->errorText(), "");

    ASSERT_TRUE(clickRow(panel->actionsMenuRows(), "Generate overview"));
    ASSERT_TRUE(waitFor([&] { return model->overview()->record().has_value(); }));
    // The page's drawing, once it has stopped changing.
    json last;
    int same = 0;
    ASSERT_TRUE(runUntil([&] {
        json now = shownOverview(*window);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
        return last.is_object() && last["summary"] != "" && same >= 3;
    }));
    EXPECT_EQ(last["shown"], true);
    EXPECT_EQ(last["summary"], "The fixture agent's overview.");
    EXPECT_EQ(last["references"], 2) << "the section's file and the reading order's";
    ASSERT_TRUE(waitFor([&] { return !model->agent()->activePrompt(); }));

    ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Stop session"));
    ASSERT_TRUE(waitFor([&] { return panel->statusText() == "Session stopped."; }));
    EXPECT_FALSE(model->agent()->sessionID().has_value());
    EXPECT_TRUE(panel->startLink().get_visible());
    ASSERT_NE(panel->modelMenu(), nullptr) << "the last reported settings stay";
    EXPECT_FALSE(panel->modelMenu()->get_sensitive());
}

} // namespace
} // namespace quillet
