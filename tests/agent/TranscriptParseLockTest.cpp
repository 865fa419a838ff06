// Parses on the worker and on the main loop at once: cmark keeps the
// characters its extensions parse in one table for the whole process.

#include "agent/TranscriptInline.h"
#include "agent/TranscriptText.h"

#include "TranscriptTextInWindow.h"
#include "support/Wait.h"

#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

// A parse on the main loop must not take the strikethrough away from a long
// answer parsed on a worker meanwhile.
TEST(ParseOnAWorker, KeepsItsMarkupWhileTheMainLoopParses)
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += "Paragraph " + std::to_string(i) + " has ~~struck~~ words.\n\n";
    }
    ASSERT_TRUE(TranscriptText::parsedInWorker(text));
    TranscriptTextInWindow shown;
    shown.view->setText(text);
    ASSERT_TRUE(shown.view->parsing());
    // Short texts parsed on the main loop, as table cells and short bodies
    // are, all the while the worker parses.
    struct MainParses {
        TranscriptText* view;
        std::size_t count = 0;
        bool done = false;
    } mainParses{shown.view};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* parses = static_cast<MainParses*>(data);
            EXPECT_EQ(TranscriptInline::render("a ~~b~~", {}), "a <s>b</s>");
            ++parses->count;
            parses->done = !parses->view->parsing();
            return parses->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &mainParses, nullptr);
    ASSERT_TRUE(waitUntil("the main loop parsed until the worker's parse was drawn", [&] { return mainParses.done; }));
    ASSERT_GT(mainParses.count, 1u);
    ASSERT_TRUE(shown.settled());

    ASSERT_EQ(shown.view->blockCount(), 4000u);
    for (std::size_t i = 0; i < shown.view->blockCount(); ++i) {
        // Its page is built again when far from the screen.
        shown.view->buildBlock(i);
        const std::string markup = shown.view->blockLabel(i)->get_label();
        ASSERT_NE(markup.find("<s>struck</s>"), std::string::npos) << "paragraph " << i << ": " << markup;
    }
}

} // namespace
