// Pictures of the agent panel for a reviewer's eye: a conversation with a
// table, a code block, a list, an image that waits for a click, a
// permission card, one cut short (its title and options past their bounds)
// and the question's text selected, in the light and the dark theme. Drawn and checked on every run; kept where QUILLET_PANEL_SHOTS
// names a folder.

#include "agent/AgentMessageView.h"
#include "agent/AgentPanel.h"

#include "StartedAgentSession.h"
#include "support/WindowPicture.h"

#include <gtkmm/init.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr const char* kAnswer = R"md(## What changed

The sizes now come from `src/size.cpp:2`, see [the parser](src/size.cpp#L1-L3).

| Size | Pixels | Note |
|:-----|-------:|:----:|
| small | 12 | *default* |
| medium | 16 | |
| large | 24 | ~~old~~ new |

- Reads the size once
- Caches it per widget
  - nested detail
- [x] tests updated

```cpp
int widgetSize(const Widget& w)
{
    return w.size();
}
```

> Quoted from the README.

![diagram](https://example.org/diagram.png)
)md";

TEST(PanelScreenshots, LightAndDark)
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
    const nlohmann::json setting
        = {{"id", "model"},
           {"name", "Model"},
           {"currentValue", "fast"},
           {"category", "model"},
           {"options", {{{"value", "fast"}, {"name", "Fast model"}}, {{"value", "deep"}, {"name", "Deep model"}}}}};
    deliver("agent://config", {{"options", nlohmann::json::array({setting})}});
    model->selectionChanged(LiveReviewFixture::lines("src/size.cpp", 1, 3));
    model->setQuestion("How are sizes chosen?");
    blockOn(model->sendQuestionButtonTapped());
    const std::string prompt = agent->messages().at(0).id;
    deliver("agent://update", {{"kind", "prompt_started"}, {"data", {{"promptId", prompt}}}});
    deliver("agent://update", {{"kind", "thought_chunk"}, {"data", {{"text", "Looking at the size table."}}}});
    deliver("agent://update",
            {{"kind", "tool_call"},
             {"data", {{"toolCallId", "t1"}, {"title", "Read src/size.cpp"}, {"status", "completed"}}}});
    deliver("agent://update", {{"kind", "message_chunk"}, {"data", {{"text", kAnswer}}}});
    deliver("agent://permission",
            {{"requestId", "r1"},
             {"title", "Run `make test` in the worktree"},
             {"kind", "execute"},
             {"options", {{{"id", "allow"}, {"label", "Allow once"}}, {{"id", "deny"}, {"label", "Deny"}}}}});
    nlohmann::json options = nlohmann::json::array();
    options.push_back(
        {{"id", "always"}, {"label", "Allow this command and every later one like it for the rest of the session"}});
    for (int i = 1; i < 12; ++i) {
        options.push_back({{"id", "opt-" + std::to_string(i)}, {"label", "Option " + std::to_string(i)}});
    }
    std::string title;
    while (title.size() < 300 * 1024) {
        title += "Run step " + std::to_string(title.size()) + ". ";
    }
    deliver("agent://permission", {{"requestId", "r2"}, {"title", title}, {"kind", "execute"}, {"options", options}});

    for (const bool dark : {false, true}) {
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
        Gtk::Window window;
        auto* panel = Gtk::make_managed<AgentPanel>(agent, model);
        window.set_child(*panel);
        window.set_default_size(420, 1180);
        window.present();
        // The reviewer's place is the message box, as after a click into it.
        panel->editor().grab_focus();
        runMainLoopUntil([&] { return window.get_mapped() && panel->get_height() > 0; }, std::chrono::seconds(10));
        panel->refreshNow();
        // The reviewer selected the question's text, as to copy it.
        ASSERT_EQ(panel->messageViews().size(), 1u);
        panel->messageViews()[0]->questionLabel().select_region(0, -1);
        waitForFrames(window, 4);
        // The top of the conversation, then its end.
        panel->conversation().get_vadjustment()->set_value(0);
        waitForFrames(window, 3);
        const std::string base = folder.path() + "/panel-" + (dark ? "dark" : "light");
        EXPECT_TRUE(saveWindowPicture(window, base + "-top.png"));
        auto adjustment = panel->conversation().get_vadjustment();
        adjustment->set_value(adjustment->get_upper());
        waitForFrames(window, 3);
        EXPECT_TRUE(saveWindowPicture(window, base + "-end.png"));
    }
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
    for (const char* part : {"top", "end"}) {
        expectLightAndDarkDrawn(folder.path() + "/panel-light-" + part + ".png",
                                folder.path() + "/panel-dark-" + part + ".png");
    }
}

} // namespace
