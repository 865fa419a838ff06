#pragma once

// Texts a hosting service may give (a megabyte of title, 64 KB of one
// word, line breaks, combining marks and joined emoji where a cut falls),
// and the check that every place showing one shows a bounded line.

#include "core/UnicodeText.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::test {

// Every text starts with it, so a test finds the places showing one.
constexpr std::string_view kMarker = "Hostile";
// No place shows more of a line than this.
constexpr std::size_t kMostCharacters = 500;

struct HostileText {
    const char* name;
    std::string text;
};

inline std::string repeatedTo(std::string_view piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

inline std::vector<HostileText> hostileTexts()
{
    const std::string marker(kMarker);
    return {
        {"MegabyteTitle", marker + " " + repeatedTo("title words ", 1 << 20)},
        {"SixtyFourKilobytesUnbroken", marker + repeatedTo("\xe6\xbc\xa2", 64 << 10)},
        {"LineBreaks", marker + " first\nsecond\r\nthird\u2028fourth\t" + repeatedTo("line\n", 64 << 10)},
        // e and a combining acute accent: the cut falls between them unless
        // it keeps characters whole.
        {"CombiningMarksAtTheCut", marker + " " + repeatedTo("e\xcc\x81", 64 << 10)},
        // A family of three joined emoji.
        {"EmojiAtTheCut",
         marker + " "
             + repeatedTo("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 64 << 10)},
        // A bidi override and an isolate opened and never closed: they
        // would reverse what follows them on the line.
        {"BidiControlsLeftOpen", marker + " mal\u202Elory feat\u2067/evil"},
    };
}

// Every text shown under `widget`: labels and tooltips, the popovers of its
// buttons included (they are its children).
inline void collectShown(Gtk::Widget& widget, std::vector<std::string>& shown)
{
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
        shown.emplace_back(label->get_text());
    }
    if (const char* tooltip = gtk_widget_get_tooltip_text(widget.gobj())) {
        shown.emplace_back(tooltip);
    }
    for (auto* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        collectShown(*child, shown);
    }
}

inline std::vector<std::string> shownIn(Gtk::Window& window)
{
    std::vector<std::string> shown{std::string(window.get_title())};
    collectShown(window, shown);
    return shown;
}

// Whether a cut `offset` bytes into `text` falls between two characters.
inline bool cutBetweenCharacters(std::string_view text, std::size_t offset)
{
    if (offset >= text.size()) {
        return true;
    }
    unicode::CharacterStarts starts;
    const char* p = text.data();
    for (; p < text.data() + offset; p = g_utf8_next_char(p)) {
        starts.starts(g_utf8_get_char(p));
    }
    return starts.starts(g_utf8_get_char(p));
}

// The texts of `shown` that show `hostile` are one valid line within
// kMostCharacters, and where one is cut, it is cut between characters
// before an ellipsis. Returns how many there are.
inline std::size_t expectBounded(const std::vector<std::string>& shown, const std::string& hostile)
{
    constexpr std::string_view ellipsis = "\u2026";
    std::size_t showing = 0;
    for (const auto& text : shown) {
        const auto at = text.find(kMarker);
        if (at == std::string::npos) {
            continue;
        }
        ++showing;
        EXPECT_TRUE(g_utf8_validate_len(text.data(), text.size(), nullptr)) << text.substr(0, 200);
        EXPECT_LE(unicode::userPerceivedLength(text), kMostCharacters) << text.substr(0, 200);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text.substr(0, 200);
        EXPECT_EQ(text.find("\u2028"), std::string::npos) << text.substr(0, 200);
        EXPECT_EQ(text.find("\u202E"), std::string::npos) << "an override left open: " << text.substr(0, 200);
        EXPECT_EQ(text.find("\u2067"), std::string::npos) << "an isolate left open: " << text.substr(0, 200);
        std::string_view kept = std::string_view(text).substr(at);
        const auto cut = kept.find(ellipsis);
        if (cut == std::string_view::npos) {
            continue;
        }
        kept = kept.substr(0, cut);
        // Where nothing in what is kept was turned into a space, it is the
        // start of the text, cut between two of its characters.
        if (hostile.compare(0, kept.size(), kept) == 0) {
            EXPECT_TRUE(cutBetweenCharacters(hostile, kept.size())) << text.substr(0, 200);
        }
    }
    return showing;
}

} // namespace quillet::test
