#pragma once

// Widgets of the inspector under the virtual display: finding buttons and
// texts in a widget tree, and a window that holds what a test drives.

#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quillet::test {

// Every widget under `root` (itself included) that `visit` accepts, depth first.
inline void eachWidget(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit)
{
    visit(root);
    for (auto* child = root.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        eachWidget(*child, visit);
    }
}

// Whether `widget` and every ancestor up to the root are visible.
inline bool shown(Gtk::Widget& widget)
{
    for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
        if (!w->get_visible()) {
            return false;
        }
    }
    return true;
}

// The text of a button: its label, or the labels inside it joined.
inline std::string buttonText(Gtk::Button& button)
{
    if (!button.get_label().empty()) {
        return button.get_label();
    }
    std::string text;
    eachWidget(button, [&](Gtk::Widget& w) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
            text += label->get_text();
        }
    });
    return text;
}

// The shown buttons under `root` reading `text`, in tree order.
inline std::vector<Gtk::Button*> buttonsNamed(Gtk::Widget& root, const std::string& text)
{
    std::vector<Gtk::Button*> found;
    eachWidget(root, [&](Gtk::Widget& w) {
        auto* button = dynamic_cast<Gtk::Button*>(&w);
        if (button && shown(*button) && buttonText(*button) == text) {
            found.push_back(button);
        }
    });
    return found;
}

// What a click does, at once (activate() waits for its press animation).
inline void click(Gtk::Button& button)
{
    ASSERT_TRUE(button.get_sensitive());
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// The texts of the shown labels under `root`, in tree order.
inline std::vector<std::string> shownTexts(Gtk::Widget& root)
{
    std::vector<std::string> texts;
    eachWidget(root, [&](Gtk::Widget& w) {
        auto* label = dynamic_cast<Gtk::Label*>(&w);
        if (label && shown(*label) && !label->get_text().empty()) {
            texts.push_back(label->get_text());
        }
    });
    return texts;
}

inline bool showsText(Gtk::Widget& root, const std::string& text)
{
    const auto texts = shownTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Runs the main loop until the shown texts under `widget` stop changing
// from one frame to the next.
inline void settleWidgets(Gtk::Widget& widget)
{
    std::vector<std::string> last;
    // Each turn waits for frames, so the bound only stops a list that never
    // settles.
    for (int same = 0, turns = 0; same < 2 && turns < 200; ++turns) {
        drainMainLoop();
        waitForFrames(widget);
        auto now = shownTexts(widget);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
}

} // namespace quillet::test
