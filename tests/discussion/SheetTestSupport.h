#pragma once

// What the reply and submission sheet tests share: the engine's answers to
// a sheet's one write, and the closing a sheet refuses while it waits.

#include "core/Errors.h"
#include "discussion/InspectorWidgets.h"
#include "review/ScriptedRequest.h"
#include "support/ShortcutPress.h"
#include "support/WindowPicture.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <functional>
#include <regex>
#include <string>

namespace quillet::test {

// Bodies of the longest comment or draft GitHub takes (65,536 characters),
// each of a shape that costs a wrapping label seconds to minutes to lay
// out whole, or none of them.
struct HostileBodyRow {
    const char* name;
    std::string body;
};

inline std::vector<HostileBodyRow> hostileBodyRows()
{
    constexpr std::size_t kLongest = 65536;
    std::string prose;
    while (prose.size() < kLongest - 64) {
        prose += "The reviewer asks why this line changed at all. ";
    }
    std::string accents;
    while (accents.size() < kLongest - 2) {
        accents += "\u00e9";
    }
    return {
        {"OneWord", std::string(kLongest, 'a')},
        {"TableOfPipes", "a|b\n-|-\n" + std::string(kLongest - 8, '|')},
        {"Prose", prose},
        {"OneWordOfTwoByteCharacters", accents},
        {"Short", "Why?"},
    };
}

// A label showing `body` holds it whole when it is short, or else a bounded
// start of it and a mark saying how many characters are left out and where
// the whole text is: every character is either shown or counted there.
inline void expectBodyShownOrCounted(const std::string& shown, const std::string& body, const std::string& whereWhole)
{
    if (body.size() <= kCutPreviewBytes) {
        EXPECT_EQ(shown, body);
        return;
    }
    EXPECT_LE(shown.size(), kCutPreviewBytes + 100);
    std::smatch mark;
    // The count is written as the page's cards write theirs, digits grouped by threes.
    const std::regex markPattern("\u2026\n\\((\\d{1,3}(?:,\\d{3})*) more characters?; " + whereWhole + "\\)$");
    ASSERT_TRUE(std::regex_search(shown, mark, markPattern)) << shown.substr(kCutPreviewBytes / 2);
    const std::string head = shown.substr(0, static_cast<std::size_t>(mark.position(0)));
    EXPECT_EQ(body.compare(0, head.size(), head), 0);
    EXPECT_GT(head.size(), kCutPreviewBytes / 2);
    EXPECT_EQ(g_utf8_strlen(head.c_str(), -1) + std::stol(std::regex_replace(mark[1].str(), std::regex(","), "")),
              g_utf8_strlen(body.c_str(), -1));
}

// How the engine answers the write in flight (request 0).
enum class WriteAnswer {
    // Left in flight.
    none,
    succeeded,
    // Refused before anything was written: the sheet may try again.
    refused,
    // The link broke: nobody knows whether it was written.
    lost,
};

inline void answerWrite(ScriptedRequest& engine, WriteAnswer answer, const nlohmann::json& written,
                        const std::string& refusal)
{
    switch (answer) {
    case WriteAnswer::none:
        break;
    case WriteAnswer::succeeded:
        engine.succeed(0, written);
        break;
    case WriteAnswer::refused:
        engine.fail(0, std::make_exception_ptr(EngineFailure(refusal, "validation")));
        break;
    case WriteAnswer::lost:
        engine.fail(0, std::make_exception_ptr(EngineFailure("Engine connection closed.")));
        break;
    }
}

// Escape and the window manager's close button both leave the sheet open
// while its write is in flight.
inline void expectCloseRefused(Gtk::Window& sheet)
{
    EXPECT_TRUE(pressOn(sheet, GDK_KEY_Escape, GdkModifierType(0)));
    gboolean kept = FALSE;
    g_signal_emit_by_name(sheet.gobj(), "close-request", &kept);
    EXPECT_TRUE(kept);
    ScriptedRequest::settle();
}

// Where `widget` lies in `window`, as allocated now.
inline graphene_rect_t boundsIn(Gtk::Window& window, Gtk::Widget& widget)
{
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(-1, -1, 0, 0);
    EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &bounds));
    return bounds;
}

// The sheet, shown, keeps its height and `button` its place through
// `change` (a change of the sheet's state): the pointer that pressed a
// button there finds the next one under it.
// Pictures of both states are kept where QUILLET_SHOT_DIR names a folder,
// as `picture`-before.png and -after.png.
inline void expectButtonStaysPut(Gtk::Window& sheet, Gtk::Widget& button, const std::function<void()>& change,
                                 const std::string& picture)
{
    const PictureFolder folder("QUILLET_SHOT_DIR");
    sheet.present();
    waitUntilDrawn(sheet);
    EXPECT_TRUE(saveWindowPicture(sheet, folder.path() + "/" + picture + "-before.png"));
    const int height = sheet.get_height();
    const auto before = boundsIn(sheet, button);
    change();
    waitUntilDrawn(sheet);
    EXPECT_TRUE(saveWindowPicture(sheet, folder.path() + "/" + picture + "-after.png"));
    EXPECT_EQ(sheet.get_height(), height) << "the sheet changed its height";
    const auto after = boundsIn(sheet, button);
    EXPECT_EQ(after.origin.y, before.origin.y) << "the button moved";
    EXPECT_EQ(after.origin.x, before.origin.x) << "the button moved";
    sheet.hide();
}

// Draws `sheet` in both appearances, keeping the pictures as
// `picture`-light.png and -dark.png where QUILLET_SHOT_DIR names a folder.
inline void drawInBothAppearances(Gtk::Window& sheet, const std::string& picture)
{
    const PictureFolder folder("QUILLET_SHOT_DIR");
    sheet.present();
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(sheet);
        EXPECT_TRUE(saveWindowPicture(sheet, folder.path() + "/" + picture + (dark ? "-dark.png" : "-light.png")));
    });
}

} // namespace quillet::test
