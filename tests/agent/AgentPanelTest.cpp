// The agent panel over a live review loaded from the scripted fake engine:
// starting a session, asking with selected lines, a streamed answer that
// reuses its block widgets, queueing and taking back a prompt, a permission
// card, a setting change, cancel and stop. The session's events are handed
// to the agent model the way the review model's engine observer does.

#include "agent/AgentMessageView.h"
#include "agent/AgentPanel.h"
#include "agent/AgentSettingMenu.h"
#include "agent/MarkdownProcess.h"
#include "agent/TranscriptCode.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptText.h"

#include "review/LiveReviewFixture.h"
#include "window/RealInput.h"

#include "AgentPanelTestSupport.h"
#include "MarkdownHelperScript.h"
#include "support/RowNames.h"
#include "support/TempFolder.h"
#include "support/WarningCatcher.h"
#include "support/WindowPicture.h"

#include <gdkmm/clipboard.h>
#include <gdkmm/contentprovider.h>
#include <gdkmm/display.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

void click(Gtk::Button& button)
{
    g_signal_emit_by_name(button.gobj(), "clicked");
}

std::optional<std::string> clipboardText()
{
    auto provider = Gdk::Display::get_default()->get_clipboard()->get_content();
    if (!provider) {
        return std::nullopt;
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    std::optional<std::string> text;
    if (gdk_content_provider_get_value(provider->gobj(), &value, nullptr)) {
        text = g_value_get_string(&value);
    }
    g_value_unset(&value);
    return text;
}

class AgentPanelTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    void SetUp() override
    {
        fixture.engine.method("set_agent_config") = {{"result", true}};
        fixture.engine.method("cancel_agent_turn") = {{"result", true}};
        fixture.engine.method("dequeue_agent_message") = {{"result", true}};
        fixture.engine.method("respond_permission") = {{"result", true}};
        model = fixture.loaded();
        window = std::make_unique<Gtk::Window>();
        panel = Gtk::make_managed<AgentPanel>(model->agent(), model);
        window->set_child(*panel);
        window->set_default_size(380, 640);
        window->present();
    }

    void TearDown() override { window.reset(); }

    void waitFor(const std::function<bool()>& done)
    {
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                panel->refreshNow();
                return done();
            },
            std::chrono::seconds(30)));
    }

    void startFromMenu()
    {
        panel->refreshNow();
        ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Start session"));
        waitFor([&] { return model->agent()->sessionID() && !model->agent()->changing(); });
        session = *model->agent()->sessionID();
    }

    void deliver(const char* name, nlohmann::json payload)
    {
        // Decoded as the engine client decodes it; one that does not decode
        // reaches no model.
        if (const auto event = TypedEngineEvent::decode(
                EngineEvent{LiveReviewFixture::kScope, session, name, JSONValue(std::move(payload))})) {
            model->agent()->receive(*event);
        }
    }

    void update(const char* kind, nlohmann::json data) { deliver("agent://update", {{"kind", kind}, {"data", data}}); }

    void type(const std::string& text) { panel->editor().get_buffer()->set_text(text); }

    // Starts a session, sends `question` from the composer and starts its
    // turn, as the engine would.
    void askAndStartTheTurn(const std::string& question)
    {
        startFromMenu();
        type(question);
        waitFor([&] { return panel->sendButton().get_sensitive(); });
        click(panel->sendButton());
        waitFor([&] { return model->agent()->messages().size() == 1; });
        update("prompt_started", {{"promptId", model->agent()->messages()[0].id}});
    }

    LiveReviewFixture fixture;
    std::shared_ptr<ReviewModel> model;
    std::unique_ptr<Gtk::Window> window;
    AgentPanel* panel = nullptr;
    std::string session;
};

// The panel's destructor used to remove its scroll tick from a widget GTK
// had already destroyed.
TEST_F(AgentPanelTest, ClosingItsWindowWhileAScrollIsPendingIsQuiet)
{
    WarningCatcher criticals("Gtk", G_LOG_LEVEL_CRITICAL);
    auto other = std::make_unique<Gtk::Window>();
    // A new panel scrolls its conversation to the end over its first frames.
    other->set_child(*Gtk::make_managed<AgentPanel>(model->agent(), model));
    other->present();
    other.reset();
    EXPECT_TRUE(criticals.messages.empty()) << criticals.messages.front();
}

TEST_F(AgentPanelTest, StartsASessionFromTheAgentMenu)
{
    panel->refreshNow();
    EXPECT_EQ(panel->emptyStateText(), "Start an agent to discuss this pull request.");
    EXPECT_TRUE(panel->startLink().get_visible());
    EXPECT_FALSE(panel->sendButton().get_sensitive());

    startFromMenu();
    EXPECT_EQ(fixture.engine.paramsOf("start_agent_session").at(0)["sessionId"], session);
    EXPECT_EQ(panel->emptyStateText(), "Ask about this PR or select code in the diff to include it.");
    EXPECT_FALSE(panel->startLink().get_visible());
}

TEST_F(AgentPanelTest, AsksWithTheSelectedLinesAndStreamsTheAnswerIntoTheSameWidgets)
{
    startFromMenu();
    model->selectionChanged(LiveReviewFixture::lines("src/size.cpp", 1, 2));
    type("What does this do?");
    waitFor([&] { return panel->sendButton().get_sensitive(); });
    EXPECT_EQ(panel->selectionChipText(), "src/size.cpp:1–2 (new)");
    EXPECT_FALSE(panel->placeholderShown());

    EXPECT_TRUE(panel->sendShortcut());
    waitFor([&] { return fixture.engine.count("send_agent_message") == 1; });
    const auto params = fixture.engine.paramsOf("send_agent_message").at(0);
    EXPECT_EQ(params["text"], "What does this do?");
    EXPECT_EQ(params["selection"]["path"], "src/size.cpp");
    waitFor([&] { return panel->messageViews().size() == 1; });
    EXPECT_TRUE(panel->placeholderShown()) << "the editor is emptied by the send";

    const std::string prompt = model->agent()->messages().at(0).id;
    update("prompt_started", {{"promptId", prompt}});
    update("message_chunk", {{"text", "```cpp\nint a;\n"}});
    waitFor([&] { return panel->messageViews()[0]->answer().blockCount() == 1; });
    auto& answer = panel->messageViews()[0]->answer();
    auto* code = dynamic_cast<TranscriptCode*>(answer.blockWidget(0));
    ASSERT_NE(code, nullptr);
    click(code->copyButton());
    EXPECT_TRUE(code->copied());

    update("message_chunk", {{"text", "```\n\nSee src/size.cpp:2 for the"}});
    update("message_chunk", {{"text", " size."}});
    waitFor([&] { return answer.blockCount() == 2 && answer.block(1).text == "See src/size.cpp:2 for the size."; });
    EXPECT_EQ(answer.blockWidget(0), code) << "the code block's widget is kept";
    EXPECT_TRUE(code->copied()) << "its code did not change";
    Gtk::Label* paragraph = answer.blockLabel(1);
    update("message_chunk", {{"text", " More."}});
    waitFor([&] { return answer.block(1).text == "See src/size.cpp:2 for the size. More."; });
    EXPECT_EQ(answer.blockLabel(1), paragraph);

    // The code link in the answer focuses the lines in the diff.
    answer.activateLink("quilref://show?path=src/size.cpp&start=2&end=2");
    waitFor([&] { return model->focusSequence() > 0; });
    EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("src/size.cpp", 2, 2));

    update("turn_end", {{"stopReason", "end_turn"}});
    waitFor([&] { return panel->messageViews()[0]->statusText() == "end_turn"; });
}

// Other test processes share the virtual display and its clipboard, so the
// test records what this process put there at the moment it did, rather than
// reading the clipboard back later.
TEST_F(AgentPanelTest, CopyPutsTheQuestionWithItsLinesOnTheDisplaysClipboard)
{
    std::vector<std::string> copied;
    auto watch = Gdk::Display::get_default()->get_clipboard()->signal_changed().connect([&] {
        if (auto text = clipboardText()) {
            copied.push_back(*text);
        }
    });
    const auto lines = LiveReviewFixture::lines("src/size.cpp", 1, 1);
    model->selectionChanged(lines);
    type("Why b?");
    waitFor([&] { return panel->copyButton().get_sensitive(); });
    click(panel->copyButton());
    waitFor([&] { return !copied.empty(); });
    watch.disconnect();
    EXPECT_EQ(copied, std::vector<std::string>{model->snapshot().questionContext(lines, "Why b?")});
    EXPECT_EQ(model->status(), "Copied question and selected code. Paste it into your agent.");
}

TEST_F(AgentPanelTest, QueuedPromptCanBeTakenBack)
{
    askAndStartTheTurn("first");
    type("second");
    waitFor([&] { return panel->cancelButton().get_visible() && panel->sendButton().get_sensitive(); });
    EXPECT_EQ(panel->sendButton().get_tooltip_text(), "Queue message (Ctrl+Return)");
    click(panel->sendButton());
    waitFor([&] { return panel->messageViews().size() == 2 && panel->messageViews()[1]->statusText() == "Queued"; });

    auto* queued = panel->messageViews()[1];
    ASSERT_TRUE(queued->removeButton().get_visible());
    click(queued->removeButton());
    waitFor([&] { return panel->messageViews().size() == 1; });
    EXPECT_EQ(fixture.engine.paramsOf("dequeue_agent_message").at(0)["sessionId"], session);
}

TEST_F(AgentPanelTest, PermissionCardAnswersTheRequest)
{
    startFromMenu();
    deliver("agent://permission",
            {{"requestId", "r1"},
             {"title", "Run the tests"},
             {"kind", "execute"},
             {"options", {{{"id", "allow"}, {"label", "Allow"}}, {{"id", "deny"}, {"label", "Deny"}}}}});
    waitFor([&] { return panel->permissionCards().size() == 1; });
    auto* card = panel->permissionCards()[0];
    auto* buttons = card->get_last_child();
    auto* allow = dynamic_cast<Gtk::Button*>(buttons->get_first_child());
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->get_label(), "Allow");
    click(*allow);
    waitFor([&] { return panel->permissionCards().empty(); });
    EXPECT_EQ(fixture.engine.paramsOf("respond_permission").at(0),
              (nlohmann::json{{"requestId", "r1"}, {"optionId", "allow"}}));
}

// The labels under `root`, in tree order.
std::vector<Gtk::Label*> labelsUnder(Gtk::Widget& root)
{
    std::vector<Gtk::Label*> labels;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
            labels.push_back(label);
        }
        for (auto* inner : labelsUnder(*child)) {
            labels.push_back(inner);
        }
    }
    return labels;
}

// An agent may send a title of megabytes: the card shows its start, and the
// whole title, when asked, in pieces over frames with nothing lost.
TEST_F(AgentPanelTest, LongPermissionTitleShowsItsStartAndTheRestOnDemand)
{
    startFromMenu();
    std::string title;
    for (int i = 0; title.size() < 200000; ++i) {
        title += "step" + std::to_string(i) + " ";
    }
    deliver("agent://permission",
            {{"requestId", "r1"},
             {"title", title},
             {"kind", "execute"},
             {"options", {{{"id", "allow"}, {"label", "Allow"}}}}});
    waitFor([&] { return panel->permissionCards().size() == 1; });
    auto* card = panel->permissionCards()[0];
    std::size_t shown = 0;
    Gtk::Button* more = nullptr;
    for (auto* label : labelsUnder(*card)) {
        if (label->get_visible() && label->get_text().size() > 100) {
            shown += label->get_text().size();
        }
    }
    for (auto* child = card->get_first_child(); child; child = child->get_next_sibling()) {
        for (auto* inner = child->get_first_child(); inner; inner = inner->get_next_sibling()) {
            if (auto* button = dynamic_cast<Gtk::Button*>(inner);
                button && button->get_label().find("Show the whole title") == 0) {
                more = button;
            }
        }
    }
    EXPECT_LE(shown, 2100u) << "the card shows the title's start";
    ASSERT_NE(more, nullptr);
    click(*more);
    const auto wholeShown = [&] {
        std::string text;
        for (auto* label : labelsUnder(*card)) {
            if (label->get_visible() && label->get_parent()->get_visible() && label->get_text().size() > 100) {
                text += label->get_text();
            }
        }
        return text;
    };
    ASSERT_TRUE(waitUntil("the whole title is shown", [&] { return wholeShown().size() >= title.size(); }));
    EXPECT_EQ(wholeShown(), title);
}

// An agent may offer thousands of options under a title of megabytes: the
// card shows a button for each of the first options only, all of them
// sharing the one request, and the title's start shown says what was cut
// and left out.
TEST_F(AgentPanelTest, APermissionOfThousandsOfOptionsShowsTheFirstOnes)
{
    startFromMenu();
    nlohmann::json options = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i) {
        options.push_back({{"id", "opt-" + std::to_string(i)}, {"label", "Option " + std::to_string(i)}});
    }
    const std::string title(1024 * 1024, 'x');
    deliver("agent://permission", {{"requestId", "r1"}, {"title", title}, {"kind", "execute"}, {"options", options}});
    waitFor([&] { return panel->permissionCards().size() == 1; });
    std::vector<Gtk::Button*> buttons;
    for (auto* child = panel->permissionCards()[0]->get_last_child()->get_first_child(); child;
         child = child->get_next_sibling()) {
        buttons.push_back(dynamic_cast<Gtk::Button*>(child));
    }
    ASSERT_EQ(buttons.size(), AgentPermission::kShownOptions);
    EXPECT_EQ(buttons.back()->get_label(), "Option 7");
    const std::string& shownTitle = model->agent()->permissions().at(0).title;
    EXPECT_LT(shownTitle.size(), AgentPermission::kTitleBytes + 200);
    EXPECT_NE(shownTitle.find("(Cut short: the agent's title is 1048576 bytes long.)"), std::string::npos);
    EXPECT_NE(shownTitle.find("offered 3000 options; only the first 8 are shown"), std::string::npos);
    const auto visible = labelsUnder(*panel->permissionCards()[0]);
    const auto start = std::find_if(visible.begin(), visible.end(), [](Gtk::Label* label) {
        return label->get_visible() && label->get_text().size() > 100;
    });
    ASSERT_NE(start, visible.end());
    const std::string startShown = (*start)->get_text();
    EXPECT_LE(startShown.size(), TranscriptLabel::kLongTextShown + 300);
    EXPECT_EQ(startShown.substr(startShown.size() - model->agent()->permissions().at(0).noteBytes()),
              "\n(Cut short: the agent's title is 1048576 bytes long.)\n(The agent offered 3000 options; only the "
              "first 8 are shown and can be chosen.)");
    click(*buttons.back());
    waitFor([&] { return panel->permissionCards().empty(); });
    EXPECT_EQ(fixture.engine.paramsOf("respond_permission").at(0),
              (nlohmann::json{{"requestId", "r1"}, {"optionId", "opt-7"}}));
}

struct ToolTitleCase {
    const char* name;
    std::size_t titleBytes;
    // Past the bound: the row shows the title's start.
    bool capped;
};

class ToolCallTitle : public AgentPanelTest, public testing::WithParamInterface<ToolTitleCase> {
protected:
    // Whether `label` draws part of the tool call's title and status.
    static bool drawsTitle(Gtk::Label& label)
    {
        const std::string text = label.get_text();
        return text.find("arg") != std::string::npos || text.find("· completed") != std::string::npos;
    }

    // The text of the shown labels that draw the title, in order.
    std::string shownTitle()
    {
        std::string text;
        for (auto* label : labelsUnder(*panel->messageViews().at(0))) {
            if (label->is_drawable() && drawsTitle(*label)) {
                text += label->get_text();
            }
        }
        return text;
    }
};

// A tool call's title comes from the agent and may be megabytes long; a
// turn makes hundreds of calls. The title is cut to what its row shows, the
// start with an ellipsis, and the call's status stays in view after it.
TEST_P(ToolCallTitle, ShowsItsStartWithTheStatus)
{
    askAndStartTheTurn("run the tools");
    std::string title;
    for (int i = 0; title.size() < GetParam().titleBytes; ++i) {
        title += "arg" + std::to_string(i) + " ";
    }
    title.resize(GetParam().titleBytes);
    update("tool_call", {{"toolCallId", "t1"}, {"title", title}, {"status", "completed"}});
    waitFor([&] { return panel->messageViews().size() == 1 && !shownTitle().empty(); });

    const std::string shown = GetParam().capped
        ? title.substr(0, AgentMessage::kToolTitleBytes - std::string("…").size()) + "… · completed"
        : title + " · completed";
    EXPECT_EQ(shownTitle(), shown);
    EXPECT_EQ(model->agent()->messages().at(0).tools.at("t1"), shown) << "the whole title is kept";
    for (auto* label : labelsUnder(*panel->messageViews().at(0))) {
        if (auto* button = dynamic_cast<Gtk::Button*>(label->get_parent())) {
            EXPECT_EQ(std::string(button->get_label()).find("Show the whole title"), std::string::npos);
        }
    }

    // An update without a title keeps the start shown.
    update("tool_call_update", {{"toolCallId", "t1"}, {"status", "failed"}});
    EXPECT_EQ(model->agent()->messages().at(0).tools.at("t1"), shown.substr(0, shown.size() - 9) + "failed");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ToolCallTitle,
                         testing::Values(ToolTitleCase{"at_the_bound", AgentMessage::kToolTitleBytes, false},
                                         ToolTitleCase{"one_byte_past_it", AgentMessage::kToolTitleBytes + 1, true},
                                         ToolTitleCase{"forty_kilobytes", 40 * 1024, true},
                                         ToolTitleCase{"four_megabytes", 4 * 1024 * 1024, true}),
                         rowName);

struct QuestionSizeCase {
    const char* name;
    std::string question;
    // Over what the engine takes once written as its request.
    bool refused;
};

// A log pasted into the composer: lines of a build's output.
std::string pastedLog(std::size_t bytes)
{
    std::string text = "Why does this fail?\n";
    for (int line = 0; text.size() < bytes; ++line) {
        text += "[" + std::to_string(line) + "] src/module/file" + std::to_string(line)
            + ".cpp: warning: unused variable 'value' [-Wunused-variable]\n";
    }
    text.resize(bytes);
    return text;
}

class QuestionSize : public AgentPanelTest, public testing::WithParamInterface<QuestionSizeCase> {
protected:
    Gtk::Label* refusal()
    {
        for (auto* label : labelsUnder(*panel)) {
            if (label->is_drawable() && std::string(label->get_text()).find("64 KiB") != std::string::npos) {
                return label;
            }
        }
        return nullptr;
    }
};

// The engine takes a prompt of up to 64 KiB, written as its request: a
// longer question is refused in the composer, saying why, before it enters
// the conversation, and stays in the editor; the agent model refuses it
// from any other sender the same way.
TEST_P(QuestionSize, OverTheEngineLimitIsRefusedBeforeTheConversation)
{
    startFromMenu();
    const std::string& question = GetParam().question;
    type(question);
    waitFor([&] { return model->question() == question; });
    if (!GetParam().refused) {
        EXPECT_EQ(refusal(), nullptr);
        waitFor([&] { return panel->sendButton().get_sensitive(); });
        click(panel->sendButton());
        waitFor([&] { return fixture.engine.count("send_agent_message") == 1; });
        EXPECT_EQ(fixture.engine.paramsOf("send_agent_message").at(0)["text"], question);
        return;
    }
    EXPECT_FALSE(panel->sendButton().get_sensitive());
    Gtk::Label* why = refusal();
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why->get_text()).find("too long"), std::string::npos) << why->get_text();
    const PictureFolder folder("QUILLET_PANEL_SHOTS");
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(*window);
        EXPECT_TRUE(saveWindowPicture(*window,
                                      folder.path() + "/question-refused-" + GetParam().name + "-"
                                          + (dark ? "dark" : "light") + ".png"));
    });
    EXPECT_TRUE(panel->sendShortcut());
    EXPECT_TRUE(model->agent()->messages().empty());
    EXPECT_EQ(model->question(), question);

    EXPECT_FALSE(blockOn(model->agent()->send(question, std::nullopt, "p-long", "send_agent_message")));
    EXPECT_TRUE(model->agent()->messages().empty());
    EXPECT_NE(model->agent()->error().value_or("").find("64 KiB"), std::string::npos);
    EXPECT_EQ(fixture.engine.count("send_agent_message"), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuestionSize,
                         testing::Values(QuestionSizeCase{"sixty_kilobytes_of_log", pastedLog(60 * 1024), false},
                                         QuestionSizeCase{"sixty_four_kilobytes", std::string(64 * 1024, 'x'), true},
                                         QuestionSizeCase{"forty_kilobytes_of_quotes", std::string(40 * 1024, '"'),
                                                          true},
                                         QuestionSizeCase{"a_megabyte_of_log", pastedLog(1024 * 1024), true}),
                         rowName);

// One letter and 30,000 combining accents froze the window for seconds as
// the composer laid the character out: pasted, it is refused saying why; a
// question set otherwise holds the run cut to 30 marks and says so.
TEST_F(AgentPanelTest, AQuestionOfThirtyThousandMarksOnOneLetterIsRefusedOrCut)
{
    std::string flood = "e";
    for (int i = 0; i < 30000; ++i) {
        flood += "\u0301";
    }
    const auto shown = [&](const std::string& sentence) {
        for (auto* label : labelsUnder(*panel)) {
            if (label->is_drawable() && std::string(label->get_text()) == sentence) {
                return true;
            }
        }
        return false;
    };
    panel->editor().get_clipboard()->set_text("Why " + flood + "?");
    g_signal_emit_by_name(panel->editor().gobj(), "paste-clipboard");
    waitFor([&] { return shown(markFloodEditSentence()); });
    EXPECT_EQ(std::string(panel->editor().get_buffer()->get_text()), "");
    EXPECT_EQ(model->question(), "");
    const PictureFolder folder("QUILLET_PANEL_SHOTS");
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(*window);
        EXPECT_TRUE(saveWindowPicture(*window,
                                      folder.path() + "/question-marks-refused-" + (dark ? "dark" : "light") + ".png"));
    });

    type("Why " + flood + "?");
    const std::string cut = "Why " + flood.substr(0, 1 + 30 * 2) + "?";
    EXPECT_EQ(std::string(panel->editor().get_buffer()->get_text()), cut);
    waitFor([&] { return shown(storedMarkFloodSentence()) && model->question() == cut; });
}

TEST_F(AgentPanelTest, ModelMenuAsksForAnotherValue)
{
    startFromMenu();
    deliver("agent://config", {{"options", {modelSetting("slow")}}});
    waitFor([&] { return panel->modelMenu() != nullptr; });
    EXPECT_EQ(panel->modelMenu()->labelText(), "Slow");
    EXPECT_TRUE(panel->settingMenus().empty()) << "the model setting is not listed again";
    ASSERT_TRUE(clickRow(panel->modelMenu()->rows(), "Fast"));
    waitFor([&] { return fixture.engine.count("set_agent_config") == 1 && !model->agent()->configuring(); });
    EXPECT_EQ(fixture.engine.paramsOf("set_agent_config").at(0)["value"], "fast");
    EXPECT_EQ(panel->modelMenu()->labelText(), "Slow") << "until the agent reports it";
}

TEST_F(AgentPanelTest, CancelAndStop)
{
    askAndStartTheTurn("long question");
    waitFor([&] { return panel->cancelButton().get_visible(); });
    click(panel->cancelButton());
    waitFor(
        [&] { return fixture.engine.count("cancel_agent_turn") == 1 && panel->statusText() == "Cancel requested…"; });

    ASSERT_TRUE(clickRow(panel->agentMenuRows(), "Stop session"));
    waitFor([&] { return !model->agent()->changing() && panel->statusText() == "Session stopped."; });
    EXPECT_EQ(panel->messageViews()[0]->statusText(), "Stopped");
    EXPECT_FALSE(panel->cancelButton().get_visible());
    EXPECT_TRUE(panel->startLink().get_visible());
}

// The streamed answer the model holds, its entry's copy and the text its
// view draws are one text: a chunk copies none of it.
TEST_F(AgentPanelTest, StreamedAnswerIsSharedWithItsEntryNotCopied)
{
    askAndStartTheTurn("long answer please");
    std::string streamed;
    for (int i = 0; i < 200; ++i) {
        const std::string chunk = "chunk " + std::to_string(i) + " ";
        streamed += chunk;
        update("message_chunk", {{"text", chunk}});
        if (i % 50 == 49) {
            waitFor([&] {
                return panel->messageViews().size() == 1 && panel->messageViews()[0]->message().answer == streamed;
            });
            const std::string_view held = model->agent()->messages()[0].answer.view();
            EXPECT_EQ(panel->messageViews()[0]->message().answer.view().data(), held.data()) << "after chunk " << i;
            EXPECT_EQ(panel->messageViews()[0]->answer().text().data(), held.data()) << "after chunk " << i;
        }
    }
}

Task<void> sendWithoutThePanel(std::shared_ptr<AgentModel> agent, std::string question, std::string id)
{
    co_await agent->send(std::move(question), std::nullopt, std::move(id), "send_agent_message");
}

// A Markdown helper that answers only once the test opens its gate (the
// real one, started when the gate's file exists, or its folder is gone: a
// helper left waiting outlives no test).
class HeldMarkdownHelper {
public:
    HeldMarkdownHelper()
    {
        const std::string folder = m_folder.path().string();
        useMarkdownHelperScript(m_folder.path(),
                                "while [ -d '" + folder + "' ] && [ ! -e '" + gate().string()
                                    + "' ]; do sleep 0.01; done\nexec '" + MarkdownProcess::executable() + "'");
    }
    ~HeldMarkdownHelper() { g_unsetenv("QUILLET_MARKDOWN_HELPER"); }
    HeldMarkdownHelper(const HeldMarkdownHelper&) = delete;
    HeldMarkdownHelper& operator=(const HeldMarkdownHelper&) = delete;

    void open() const { std::ofstream(gate()) << "open\n"; }

private:
    std::filesystem::path gate() const { return m_folder.path() / "gate"; }

    TempFolder m_folder{"quillet-agent-panel-XXXXXX"};
};

// An entry made when its question already has a long answer (a fast stream
// between two redraws of the panel) shows a frame's share of the answer's
// pieces in the first frame that lays it out, as every frame does, not that
// share twice over. The answer's parse is held until that frame has been
// painted: the answer is first laid out as it is, once its parse has run
// kPlainFirstAfter, whatever the machine's speed; a parse that came back
// first on a quiet machine, and last on a busy one, made the frame measured
// a different one.
TEST_F(AgentPanelTest, ANewEntryWithALongAnswerLaysOutAFramesShareOfItsPiecesInItsFirstFrame)
{
    const HeldMarkdownHelper helper;
    startFromMenu();
    // Every piece shown after the first paint that shows some of the answer
    // was laid out by it.
    struct FirstFrame {
        AgentPanel* panel;
        std::optional<std::size_t> shown;
    } first{panel, std::nullopt};
    auto clock = window->get_frame_clock();
    ASSERT_TRUE(clock);
    const gulong handler
        = g_signal_connect_swapped(clock->gobj(), "after-paint", G_CALLBACK(+[](FirstFrame* frame) {
                                       const auto& views = frame->panel->messageViews();
                                       if (frame->shown || views.empty() || views[0]->answer().blockCount() == 0) {
                                           return;
                                       }
                                       std::size_t shown = 0;
                                       for (auto* piece : views[0]->answer().blockPieces(0)) {
                                           shown += piece->get_visible() ? 1 : 0;
                                       }
                                       if (shown > 0) {
                                           frame->shown = shown;
                                       }
                                   }),
                                   &first);
    // Question, turn and answer before the panel redraws: one turn of the
    // main loop.
    spawn(sendWithoutThePanel(model->agent(), "long answer please", "p-long"));
    ASSERT_EQ(model->agent()->messages().size(), 1u);
    update("prompt_started", {{"promptId", "p-long"}});
    std::string answer;
    for (int i = 0; answer.size() < 24 * TranscriptText::kPieceLength; ++i) {
        answer += "word" + std::to_string(i) + " ";
    }
    update("message_chunk", {{"text", answer}});
    panel->refreshNow();
    ASSERT_EQ(panel->messageViews().size(), 1u);
    TranscriptText& text = panel->messageViews()[0]->answer();
    // An answer this long is parsed in the Markdown helper.
    ASSERT_TRUE(text.parsing());
    const bool painted = runMainLoopUntil([&] { return first.shown.has_value(); }, std::chrono::seconds(30));
    g_signal_handler_disconnect(clock->gobj(), handler);
    ASSERT_TRUE(painted) << "the first frame with some of the answer";
    ASSERT_TRUE(text.parsing()) << "the parse is held";
    ASSERT_EQ(text.blockCount(), 1u);
    ASSERT_GT(text.blockPieces(0).size(), 2 * TranscriptText::kPiecesPerFrame + 2);
    // The first label of a block is always shown.
    EXPECT_LE(*first.shown, TranscriptText::kPiecesPerFrame + 1);
    EXPECT_GT(*first.shown, 1u) << "pieces are shown in the first frame";

    // The parse drawn, the rest follow over the next frames.
    helper.open();
    ASSERT_TRUE(waitUntil("the answer was parsed", [&] { return !text.parsing(); }));
    waitFor([&] { return !text.revealing() && !text.blockPieces(0).empty(); });
    EXPECT_EQ(std::string(text.blockPieces(0).back()->get_text()).empty(), false);
}

TEST_F(AgentPanelTest, EveryStreamedChunkScrollsToTheEnd)
{
    askAndStartTheTurn("long answer please");
    auto adjustment = panel->conversation().get_vadjustment();
    for (int i = 0; i < 40; ++i) {
        update("message_chunk", {{"text", "Line " + std::to_string(i) + " of a long answer.\n\n"}});
    }
    waitFor([&] { return adjustment->get_upper() > 2 * adjustment->get_page_size(); });
    adjustment->set_value(0);
    update("message_chunk", {{"text", "The end."}});
    waitFor([&] {
        return adjustment->get_value() > 0
            && adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper() - 1;
    });
}

// An answer that holds a Markdown table, streamed and drawn: nothing of it
// is drawn before it has its place (GTK's "without a current allocation"
// warning, which fails the test).
TEST_F(AgentPanelTest, AStreamedTableIsDrawnOnlyOnceLaidOut)
{
    askAndStartTheTurn("a table please");
    update("message_chunk", {{"text", "Sizes:\n\n| File | Lines |\n| --- | ---: |\n"}});
    for (int row = 0; row < 6; ++row) {
        update("message_chunk",
               {{"text", "| src/file" + std::to_string(row) + ".cpp | " + std::to_string(row * 10) + " |\n"}});
        waitUntilDrawn(*window, 2);
    }
    update("message_chunk", {{"text", "\nDone."}});
    update("turn_end", {{"stopReason", "end_turn"}});
    waitFor([&] { return panel->messageViews().size() == 1 && panel->messageViews()[0]->statusText() == "end_turn"; });
    waitUntilDrawn(*window, 4);
}

// Words typed past the height of the message box, with the keyboard: GTK
// lays out the new lines, and shows and moves the box's scroll bar, before
// it draws them (GTK's "without a current allocation" warning about the
// bar's trough fails the test).
TEST_F(AgentPanelTest, TypingPastTheMessageBoxLaysItsScrollBarOutBeforeDrawingIt)
{
    RealInput input;
    ASSERT_TRUE(input.available()) << input.whyUnavailable();
    waitUntilDrawn(*window);
    input.focus(window->gobj());
    input.click(panel->editor().Gtk::Widget::gobj(), 10, 10);
    auto buffer = panel->editor().get_buffer();
    auto adjustment = panel->editor().get_vadjustment();
    // A word at a time, each drawn before the next, to a few lines past the
    // box.
    const std::string word = "words typed into the message box ";
    std::string typed;
    while (typed.size() < 100 * word.size() && adjustment->get_upper() <= 2 * adjustment->get_page_size()) {
        input.type(word);
        typed += word;
        waitFor([&] { return std::string(buffer->get_text()) == typed; });
        waitForFrames(*window, 1);
    }
    EXPECT_GT(adjustment->get_upper(), 2 * adjustment->get_page_size());
    waitForFrames(*window, 2);
}

} // namespace
