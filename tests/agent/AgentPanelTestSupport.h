#pragma once

// Driving the rows of the agent panel's popover menus as a click would.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <string>

namespace quillet::test {

// How long each part of a rich answer is.
struct RichAnswerSizes {
    int listItems = 0;
    int tableRows = 0;
    int codeLines = 0;
    // A paragraph between the table and the code.
    bool textAfterTable = false;
};

// An answer with the blocks an agent writes: headings, long paragraphs, a
// list, a table, code and a quote, ending in "The last block of the answer."
inline std::string richAnswer(const RichAnswerSizes& sizes)
{
    std::string paragraph;
    for (int i = 0; i < 12; ++i) {
        paragraph += "A sentence of a long paragraph that wraps over several lines of the panel. ";
    }
    std::string text = "# Heading of the answer\n\n" + paragraph + "\n\n";
    for (int i = 1; i <= sizes.listItems; ++i) {
        text += "- list item " + std::to_string(i) + "\n";
    }
    text += "\n| Name | Value |\n|------|------:|\n";
    for (int i = 1; i <= sizes.tableRows; ++i) {
        text += "| row " + std::to_string(i) + " | " + std::to_string(i * 7) + " |\n";
    }
    text += sizes.textAfterTable ? "\nAfter the table.\n\n```cpp\n" : "\n```cpp\n";
    for (int i = 1; i <= sizes.codeLines; ++i) {
        text += "int line" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    }
    text += "```\n\n## Closing heading\n\n" + paragraph + "\n\n> A quoted " + paragraph
        + "\n\nThe last block of the answer.";
    return text;
}

// Clicks the menu row whose title is `title`; false when there is none or
// it is disabled.
inline bool clickRow(Gtk::Box& rows, const std::string& title)
{
    for (auto* child = rows.get_first_child(); child; child = child->get_next_sibling()) {
        auto* button = dynamic_cast<Gtk::Button*>(child);
        if (!button) {
            continue;
        }
        auto* label = dynamic_cast<Gtk::Label*>(button->get_child()->get_last_child());
        if (label && std::string(label->get_text()) == title) {
            if (!button->get_sensitive()) {
                return false;
            }
            g_signal_emit_by_name(button->gobj(), "clicked");
            return true;
        }
    }
    return false;
}

} // namespace quillet::test
