// The reviewer's own prompt, drawn in its bubble as typed: a token longer
// than the bubble breaks where it must, with no hyphen Pango would add at
// the break.

#include "agent/AgentMessageView.h"
#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>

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
