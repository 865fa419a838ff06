// The links of an agent's answer (code references to the pull request's
// files, a web link) read at WCAG's 4.5:1 on the agent panel in the light
// and the dark appearance, measured in their colour as drawn. The pictures
// are kept where QUILLET_PANEL_SHOTS names a folder.

#include "agent/AgentMessageView.h"
#include "agent/AgentPanel.h"

#include "StartedAgentSession.h"
#include "support/ContrastCheck.h"
#include "support/WindowPicture.h"

#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace quillet {
namespace {

using namespace quillet::test;

constexpr const char* kLinkedAnswer = "The sizes come from `src/size.cpp:2`, see [the parser](src/size.cpp#L1-L3) and "
                                      "[the guide](https://example.com/guide).";

TEST(AnswerLinkContrast, CodeReferencesAndWebLinksOfAnAnswer)
{
    const PictureFolder folder("QUILLET_PANEL_SHOTS");
    gtk_init();
    Gtk::init_gtkmm_internals();
    StartedAgentSession started;
    const auto& model = started.model;
    const auto& agent = started.agent;
    const auto deliver = [&](const char* name, nlohmann::json payload) {
        started.deliver(name, std::move(payload));
    };
    model->selectionChanged(LiveReviewFixture::lines("src/size.cpp", 1, 3));
    model->setQuestion("Where do sizes come from?");
    blockOn(model->sendQuestionButtonTapped());
    const std::string prompt = agent->messages().at(0).id;
    deliver("agent://update", {{"kind", "prompt_started"}, {"data", {{"promptId", prompt}}}});
    deliver("agent://update", {{"kind", "message_chunk"}, {"data", {{"text", kLinkedAnswer}}}});

    Gtk::Window window;
    auto* panel = Gtk::make_managed<AgentPanel>(agent, model);
    window.set_child(*panel);
    window.set_default_size(420, 700);
    window.present();
    runMainLoopUntil([&] { return window.get_mapped() && panel->get_height() > 0; }, std::chrono::seconds(10));
    panel->refreshNow();
    ASSERT_EQ(panel->messageViews().size(), 1u);
    inBothAppearances([&](bool dark) {
        waitForFrames(window, 4);
        int checked = 0;
        const auto shortfalls = contrastShortfalls(window, checked, 0, Measured::links);
        EXPECT_TRUE(shortfalls.empty()) << (dark ? "dark" : "light") << ":" << describe(shortfalls);
        EXPECT_GE(checked, 1) << "no link of the answer was measured";
        EXPECT_TRUE(saveWindowPicture(window, folder.path() + "/answer-links-" + (dark ? "dark" : "light") + ".png"));
    });
}

} // namespace
} // namespace quillet
