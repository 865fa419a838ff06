// The key controller's decision is exercised by calling its key-pressed and
// key-released steps (ReviewKeyboard::keyPressed/keyReleased) with key values
// and modifier states, on a real window whose focus is moved between real
// widgets: GTK 4 offers no way to inject key events into a window.

#include "window/ReviewKeyboard.h"

#include "WebViewTestSupport.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

using namespace quillet;
using Mod = Gdk::ModifierType;

namespace {

// `nothing` clears the window's focus; the others name the harness widget that takes it.
enum class Focus { nothing, button, entry, readOnlyEntry, textView, readOnlyTextView, webView };

// A review window with one widget of each kind that can hold the focus.
class KeyboardHarness {
public:
    // The widgets have to be in the window, and the window mapped, before a test moves the focus.
    // That is why the constructor presents the window last and then runs the main loop until it is
    // mapped.
    KeyboardHarness()
    {
        m_window = std::make_unique<Gtk::Window>();
        m_box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
        m_readOnlyEntry.set_editable(false);
        m_readOnlyTextView.set_editable(false);
        m_box->append(m_button);
        m_box->append(m_entry);
        m_box->append(m_readOnlyEntry);
        m_box->append(m_textView);
        m_box->append(m_readOnlyTextView);
        // A new widget has a floating reference, which the box would take over. Sinking it first
        // gives the harness a reference of its own, so the pointer stays valid until the
        // destructor releases it.
        m_webView = GTK_WIDGET(g_object_ref_sink(webkit_web_view_new()));
        gtk_box_append(m_box->gobj(), m_webView);
        m_window->set_child(*m_box);
        // Each handler only records its name, so a test can read from `calls` which action ran,
        // how often and in what order.
        m_keyboard = std::make_unique<ReviewKeyboard>(*m_window,
                                                      ReviewKeyboard::Handlers{
                                                          [this] { calls.push_back("next"); },
                                                          [this] { calls.push_back("previous"); },
                                                          [this] { calls.push_back("viewed"); },
                                                      });
        m_window->present();
        test::runUntil([&] { return m_window->get_mapped(); });
    }

    // The keyboard goes first, while the window it was made for still exists. The box is taken out
    // before the window closes, since the harness owns both separately, and the last run of the
    // main loop lets GTK finish the closing before the next test starts.
    ~KeyboardHarness()
    {
        dropKeyboard();
        m_window->unset_child();
        m_window->close();
        g_object_unref(m_webView);
        test::drainMainLoop();
    }

    // A failed ASSERT leaves only this function, not the test that called it, but it still marks
    // that test as failed. The macro also requires the function to return void.
    void focus(Focus where)
    {
        GtkWidget* widget = nullptr;
        switch (where) {
        case Focus::nothing:
            break;
        case Focus::button:
            widget = GTK_WIDGET(m_button.gobj());
            break;
        case Focus::entry:
            widget = GTK_WIDGET(m_entry.gobj());
            break;
        case Focus::readOnlyEntry:
            widget = GTK_WIDGET(m_readOnlyEntry.gobj());
            break;
        case Focus::textView:
            widget = GTK_WIDGET(m_textView.gobj());
            break;
        case Focus::readOnlyTextView:
            widget = GTK_WIDGET(m_readOnlyTextView.gobj());
            break;
        case Focus::webView:
            widget = m_webView;
            break;
        }
        if (widget != nullptr) {
            ASSERT_TRUE(gtk_widget_grab_focus(widget));
        } else {
            // grab_focus needs a widget, so clearing the focus goes through the window.
            gtk_window_set_focus(m_window->gobj(), nullptr);
        }
    }

    ReviewKeyboard& keyboard() { return *m_keyboard; }
    // Safe to call twice: a test may drop the keyboard early, and the destructor's second reset
    // then does nothing. After it, keyboard() must not be called.
    void dropKeyboard() { m_keyboard.reset(); }
    Gtk::Window& window() { return *m_window; }
    GtkWidget* webView() { return m_webView; }

    // Declared before m_keyboard and so destroyed after it, which keeps the list alive as long as
    // the handlers that write to it.
    std::vector<std::string> calls;

private:
    // GTK starts before any member widget is made.
    bool m_gtkStarted = (test::ensureGtk(), true);
    std::unique_ptr<Gtk::Window> m_window;
    std::unique_ptr<Gtk::Box> m_box;
    // The widgets held by value are built before the constructor's body runs, so GTK has to be
    // started by an earlier member and not in that body.
    Gtk::Button m_button{"Refresh"};
    Gtk::Entry m_entry;
    Gtk::Entry m_readOnlyEntry;
    Gtk::TextView m_textView;
    Gtk::TextView m_readOnlyTextView;
    GtkWidget* m_webView = nullptr;
    std::unique_ptr<ReviewKeyboard> m_keyboard;
};

// One key press with its modifiers and the place of the focus. `call` is the name the harness
// records, so it must match one of the strings pushed by the handlers.
struct KeyCase {
    const char* name;
    guint keyval;
    Mod modifiers;
    Focus focus;
    const char* call; // nullptr: the key passes through
};

using quillet::test::PrintTo;

class ReviewKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(ReviewKeys, ActOrPassThrough)
{
    KeyboardHarness harness;
    harness.focus(GetParam().focus);
    // The return value says whether the key was consumed. It must agree with the handlers: a key
    // that passes through runs none, and a consumed one runs exactly the expected handler once.
    const bool consumed = harness.keyboard().keyPressed(GetParam().keyval, GetParam().modifiers);
    if (GetParam().call == nullptr) {
        EXPECT_FALSE(consumed);
        EXPECT_TRUE(harness.calls.empty());
    } else {
        EXPECT_TRUE(consumed);
        EXPECT_EQ(harness.calls, std::vector<std::string>{GetParam().call});
    }
}

// Caps Lock and Shift both produce the key value J but differ in the modifier: with Caps Lock it
// still means "next", with Shift it passes. A focused entry or text view keeps its letters only
// while it is editable, so the read-only ones let the shortcuts work. With the focus in the web
// view the key passes on to the page, even though j is a shortcut elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReviewKeys,
    testing::Values(KeyCase{"j_next", GDK_KEY_j, Mod{}, Focus::nothing, "next"},
                    KeyCase{"k_previous", GDK_KEY_k, Mod{}, Focus::nothing, "previous"},
                    KeyCase{"v_viewed", GDK_KEY_v, Mod{}, Focus::nothing, "viewed"},
                    KeyCase{"j_with_button_focused", GDK_KEY_j, Mod{}, Focus::button, "next"},
                    KeyCase{"caps_lock_j", GDK_KEY_J, Mod::LOCK_MASK, Focus::nothing, "next"},
                    KeyCase{"shift_j", GDK_KEY_J, Mod::SHIFT_MASK, Focus::nothing, nullptr},
                    KeyCase{"control_j", GDK_KEY_j, Mod::CONTROL_MASK, Focus::nothing, nullptr},
                    KeyCase{"alt_j", GDK_KEY_j, Mod::ALT_MASK, Focus::nothing, nullptr},
                    KeyCase{"super_j", GDK_KEY_j, Mod::SUPER_MASK, Focus::nothing, nullptr},
                    KeyCase{"meta_j", GDK_KEY_j, Mod::META_MASK, Focus::nothing, nullptr},
                    KeyCase{"hyper_v", GDK_KEY_v, Mod::HYPER_MASK, Focus::nothing, nullptr},
                    KeyCase{"other_letter", GDK_KEY_x, Mod{}, Focus::nothing, nullptr},
                    KeyCase{"j_in_entry", GDK_KEY_j, Mod{}, Focus::entry, nullptr},
                    KeyCase{"v_in_text_view", GDK_KEY_v, Mod{}, Focus::textView, nullptr},
                    KeyCase{"k_in_read_only_entry", GDK_KEY_k, Mod{}, Focus::readOnlyEntry, "previous"},
                    KeyCase{"j_in_read_only_text_view", GDK_KEY_j, Mod{}, Focus::readOnlyTextView, "next"},
                    KeyCase{"j_in_diff_page", GDK_KEY_j, Mod{}, Focus::webView, nullptr}),
    test::rowName);

TEST(ReviewKeyboard, HeldJStepsOnEveryRepeatButHeldVTogglesOnce)
{
    KeyboardHarness harness;
    // Calling keyPressed again without keyReleased is how a held key looks to the controller.
    for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_TRUE(harness.keyboard().keyPressed(GDK_KEY_j, Mod{}));
    }
    for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_TRUE(harness.keyboard().keyPressed(GDK_KEY_v, Mod{})); // repeats are consumed too
    }
    // The release makes v ready again. Three presses of j give three "next", the first three of v
    // give one "viewed", and the press after this release gives the second.
    harness.keyboard().keyReleased(GDK_KEY_v);
    EXPECT_TRUE(harness.keyboard().keyPressed(GDK_KEY_v, Mod{}));
    EXPECT_EQ(harness.calls, (std::vector<std::string>{"next", "next", "next", "viewed", "viewed"}));
}

TEST(ReviewKeyboard, KeysPassWhileASheetIsShown)
{
    KeyboardHarness harness;
    Gtk::Window sheet;
    // The sheet is tied to the harness window and modal, as a dialog over the review would be.
    sheet.set_transient_for(harness.window());
    sheet.set_modal(true);
    sheet.present();
    EXPECT_TRUE(ReviewKeyboard::showsSheet(harness.window().gobj()));
    EXPECT_FALSE(harness.keyboard().keyPressed(GDK_KEY_j, Mod{}));
    sheet.close();
    // Closing takes effect through the main loop, so it runs before the window is asked again.
    test::drainMainLoop();
    EXPECT_FALSE(ReviewKeyboard::showsSheet(harness.window().gobj()));
    // The same key works again once the sheet is gone, and the single "next" at the end shows that
    // the earlier press was not kept for later.
    EXPECT_TRUE(harness.keyboard().keyPressed(GDK_KEY_j, Mod{}));
    EXPECT_EQ(harness.calls, std::vector<std::string>{"next"});
}

// perform() takes the action directly, with no key value, modifier or focus involved. The order
// differs from that of the handlers, so a mix-up between two of them would show.
TEST(ReviewKeyboard, ThePageForwardedShortcutsRunTheSameHandlers)
{
    KeyboardHarness harness;
    harness.keyboard().perform(ReviewShortcut::previousFile);
    harness.keyboard().perform(ReviewShortcut::toggleViewed);
    harness.keyboard().perform(ReviewShortcut::nextFile);
    EXPECT_EQ(harness.calls, (std::vector<std::string>{"previous", "viewed", "next"}));
}

// Capture-phase key controllers on the window itself.
int captureKeyControllers(Gtk::Window& window)
{
    // The returned list belongs to the caller and is released at the end.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window.gobj()));
    int count = 0;
    for (guint index = 0; index < g_list_model_get_n_items(controllers); ++index) {
        // g_list_model_get_item hands out a new reference for each item, which the unref at the
        // end of the loop gives back, whether or not the controller was counted.
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, index));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)
            && gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE) {
            ++count;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return count;
}

TEST(ReviewKeyboard, InstallsOneCaptureKeyControllerForItsLifetime)
{
    KeyboardHarness harness;
    // Only the difference is compared, so the test does not depend on how many controllers GTK
    // itself installs. Dropping the keyboard must remove exactly one while the window lives on.
    const int installed = captureKeyControllers(harness.window());
    harness.dropKeyboard();
    // GTK's window keeps capture controllers of its own.
    EXPECT_EQ(captureKeyControllers(harness.window()), installed - 1);
}

TEST(ReviewKeyboard, WebViewFocusIncludesNothingElse)
{
    KeyboardHarness harness;
    harness.focus(Focus::webView);
    EXPECT_TRUE(ReviewKeyboard::webViewHasFocus(harness.webView()));
    harness.focus(Focus::entry);
    EXPECT_FALSE(ReviewKeyboard::webViewHasFocus(harness.webView()));
    // A null web view is a valid question and gets the answer no, even while another widget has
    // the focus.
    EXPECT_FALSE(ReviewKeyboard::webViewHasFocus(nullptr));
}

} // namespace
