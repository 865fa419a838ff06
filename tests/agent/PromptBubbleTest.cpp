// The reviewer's own prompt, drawn in its bubble as typed: a token longer
// than the bubble breaks where it must, with no hyphen Pango would add at
// the break; a pasted log shows its start, and the rest when asked.

#include "agent/AgentMessageView.h"
#include "core/CountedText.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// The width of `text` set alone in `label`'s font, on one line.
int unbrokenWidth(Gtk::Label& label, const std::string& text)
{
    auto layout = label.create_pango_layout(text);
    auto attributes = label.get_layout()->get_attributes();
    layout->set_attributes(attributes);
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
    return width;
}

TEST(PromptBubble, ALongTokenBreaksWithoutAddedHyphens)
{
    test::ensureGtk();
    const std::string token = "src/very/long/path/without/any/space/"
                              "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz.cpp";
    AgentMessage message;
    message.id = "m1";
    message.question = "Why " + token + "?";
    message.status = "Complete";
    Gtk::Window window;
    window.set_default_size(280, 400);
    auto* view = Gtk::make_managed<AgentMessageView>(nullptr, nullptr);
    window.set_child(*view);
    window.present();
    view->setMessage(message, {});
    test::waitUntilDrawn(window);

    Gtk::Label& label = view->questionLabel();
    const auto layout = label.get_layout();
    ASSERT_GE(layout->get_line_count(), 3) << "the token did not need breaking";
    const std::string text = layout->get_text();
    for (int index = 0; index + 1 < layout->get_line_count(); ++index) {
        const auto line = layout->get_line(index);
        const std::string piece = text.substr(static_cast<std::size_t>(line->get_start_index()),
                                              static_cast<std::size_t>(line->get_length()));
        Pango::Rectangle ink;
        Pango::Rectangle logical;
        line->get_pixel_extents(ink, logical);
        // A hyphen drawn at the break widens the line beyond its own text.
        EXPECT_LE(logical.get_width(), unbrokenWidth(label, piece)) << "line " << index << " \"" << piece << "\"";
    }
    window.hide();
}

void collectUnder(Gtk::Widget& root, std::vector<Gtk::Widget*>& widgets)
{
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (child->get_visible()) {
            widgets.push_back(child);
            collectUnder(*child, widgets);
        }
    }
}

// The text of the question's shown labels under the bubble, in order, as
// the reviewer reads it: each label after the first starts a new line.
std::string shownQuestion(Gtk::Widget& bubble)
{
    std::vector<Gtk::Widget*> widgets;
    collectUnder(bubble, widgets);
    std::string text;
    bool first = true;
    for (auto* widget : widgets) {
        auto* label = dynamic_cast<Gtk::Label*>(widget);
        if (label && std::string(label->get_text()) != "You" && !dynamic_cast<Gtk::Button*>(label->get_parent())) {
            text += (first ? "" : "\n") + std::string(label->get_text());
            first = false;
        }
    }
    return text;
}

Gtk::Button* showWholeButton(Gtk::Widget& bubble)
{
    std::vector<Gtk::Widget*> widgets;
    collectUnder(bubble, widgets);
    for (auto* widget : widgets) {
        if (auto* button = dynamic_cast<Gtk::Button*>(widget);
            button && button->get_label().find("Show the whole question") == 0) {
            return button;
        }
    }
    return nullptr;
}

// The reviewer's question drawn in the conversation's scroller, in a window
// of the panel's width: the question is taller than the window.
struct QuestionInAWindow {
    explicit QuestionInAWindow(const AgentMessage& message)
    {
        window.set_default_size(420, 600);
        scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        view = Gtk::make_managed<AgentMessageView>(nullptr, nullptr);
        scroller.set_child(*view);
        window.set_child(scroller);
        window.present();
        view->setMessage(message, {});
        test::waitUntilDrawn(window);
    }
    ~QuestionInAWindow() { window.hide(); }

    Gtk::Widget& bubble() { return *view->get_first_child(); }

    Gtk::Window window;
    Gtk::ScrolledWindow scroller;
    AgentMessageView* view = nullptr;
};

// A pasted log (60 KB, within what the engine takes) is a label a wrapping
// label lays out whole at every measure, for seconds: the bubble shows its
// start and how much is left, and the whole question, exactly, when asked.
TEST(PromptBubble, APastedLogShowsItsStartAndTheRestOnRequest)
{
    test::ensureGtk();
    AgentMessage message;
    message.id = "m1";
    message.status = "Complete";
    message.question = "Why does the build fail?\n";
    for (int line = 0; message.question.size() < 60 * 1024; ++line) {
        message.question += "[" + std::to_string(line) + "] src/module/file" + std::to_string(line)
            + ".cpp: warning: unused variable 'value' [-Wunused-variable] \u00e9\u0301\n";
    }
    QuestionInAWindow shown(message);
    Gtk::Window& window = shown.window;
    Gtk::Widget& bubble = shown.bubble();
    const std::string start = shownQuestion(bubble);
    ASSERT_LE(start.size(), 4096U);
    const std::string ellipsis = "\u2026";
    ASSERT_GT(start.size(), ellipsis.size());
    EXPECT_EQ(message.question.substr(0, start.size() - ellipsis.size()) + ellipsis, start);
    Gtk::Button* more = showWholeButton(bubble);
    ASSERT_NE(more, nullptr);
    const glong rest = g_utf8_strlen(message.question.c_str() + start.size() - ellipsis.size(), -1);
    EXPECT_EQ(std::string(more->get_label()),
              "Show the whole question (" + groupedNumber(static_cast<std::size_t>(rest)) + " more characters)");

    // For a reviewer's eye (kept where QUILLET_PANEL_SHOTS names a folder).
    const test::PictureFolder folder("QUILLET_PANEL_SHOTS");
    test::inBothAppearances([&](bool dark) {
        test::waitUntilDrawn(window);
        EXPECT_TRUE(test::saveWindowPicture(
            window, folder.path() + "/pasted-log-question-" + (dark ? "dark" : "light") + ".png"));
    });

    g_signal_emit_by_name(more->gobj(), "clicked");
    ASSERT_TRUE(
        test::waitUntil("the whole question is shown", [&] { return shownQuestion(bubble) == message.question; }));
    EXPECT_EQ(showWholeButton(bubble), nullptr);
}

// A long paragraph, shown whole, is cut between labels only where it may
// break a line: after a space, or at a line break of its own. "Keeps t"
// ended one label and "he function" began the next.
TEST(PromptBubble, TheWholeQuestionSplitsNoWord)
{
    test::ensureGtk();
    AgentMessage message;
    message.id = "m1";
    message.status = "Complete";
    for (int sentence = 0; message.question.size() < 5000; ++sentence) {
        message.question += "Keeps the function " + std::to_string(sentence) + " as it was. ";
    }
    message.question += "\nThen the tests.";
    QuestionInAWindow question(message);
    Gtk::Window& window = question.window;
    Gtk::Widget& bubble = question.bubble();
    Gtk::Button* more = showWholeButton(bubble);
    ASSERT_NE(more, nullptr);
    g_signal_emit_by_name(more->gobj(), "clicked");
    ASSERT_TRUE(test::waitUntil("the whole question is shown", [&] { return showWholeButton(bubble) == nullptr; }));
    std::string shown;
    ASSERT_TRUE(test::waitUntil("the whole question is shown", [&] {
        shown = shownQuestion(bubble);
        return shown.size() >= message.question.size();
    }));
    // A label's end the text had no line break at is after a space.
    std::string rejoined;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] == '\n' && message.question[rejoined.size()] != '\n') {
            EXPECT_EQ(rejoined.back(), ' ')
                << "a label ends inside a word: \"" << rejoined.substr(rejoined.size() - 20) << "\"";
            continue;
        }
        rejoined += shown[at];
    }
    EXPECT_EQ(rejoined, message.question);
    // For a reviewer's eye (kept where QUILLET_PANEL_SHOTS names a folder).
    const test::PictureFolder folder("QUILLET_PANEL_SHOTS");
    test::inBothAppearances([&](bool dark) {
        test::waitUntilDrawn(window);
        EXPECT_TRUE(
            test::saveWindowPicture(window, folder.path() + "/whole-question-" + (dark ? "dark" : "light") + ".png"));
    });
}

// The bubble in both appearances, for a reviewer's eye (kept where
// QUILLET_PANEL_SHOTS names a folder).
TEST(PromptBubble, PicturesLightAndDark)
{
    test::ensureGtk();
    const test::PictureFolder folder("QUILLET_PANEL_SHOTS");
    AgentMessage message;
    message.id = "m1";
    message.question = "Why does src/very/long/path/without/any/space/"
                       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz.cpp change the header?";
    message.status = "Complete";
    test::inBothAppearances([&](bool dark) {
        Gtk::Window window;
        window.set_default_size(280, 300);
        auto* view = Gtk::make_managed<AgentMessageView>(nullptr, nullptr);
        window.set_child(*view);
        window.present();
        view->setMessage(message, {});
        test::waitUntilDrawn(window);
        EXPECT_TRUE(
            test::saveWindowPicture(window, folder.path() + "/prompt-bubble-" + (dark ? "dark" : "light") + ".png"));
        window.hide();
    });
    test::expectLightAndDarkDrawn(folder.path() + "/prompt-bubble-light.png",
                                  folder.path() + "/prompt-bubble-dark.png");
}

} // namespace
} // namespace quillet
