// The menu bar, its application commands and the review commands' enabling
// rules.

#include "ShellTestSupport.h"

#include "app/AppMenus.h"
#include "app/AppUpdater.h"
#include "app/UpdateCommands.h"

#include "support/ShortcutPress.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/applicationwindow.h>

#include <algorithm>

#include <gtkmm/application.h>
#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// The menu model's attributes copied into plain strings, so that a test can compare an item after
// the model is gone. The accel stays empty when the item has no key of its own, as for an item
// whose key is set on the application instead.
struct MenuItem {
    std::string label;
    std::string action;
    // The key the menu shows when the item carries one of its own.
    std::string accel;
};

// The items of a submenu, sections flattened, in order.
std::vector<MenuItem> itemsOf(const Glib::RefPtr<Gio::MenuModel>& menu)
{
    // A section is a link held by one index of its parent and not an item with a label, so the
    // function calls itself on the section and puts the result where the section stood. A menu of
    // one item, a section of two and another item therefore gives four entries in the order they
    // are shown.
    std::vector<MenuItem> items;
    for (int index = 0; index < menu->get_n_items(); ++index) {
        if (auto section = menu->get_item_link(index, Gio::MenuModel::Link::SECTION)) {
            auto inner = itemsOf(section);
            items.insert(items.end(), inner.begin(), inner.end());
            continue;
        }
        // Label and action are both string variants. The cast goes to Glib::ustring, and the copy
        // into std::string keeps the bytes as UTF-8, which is why labels with an ellipsis can be
        // compared below.
        const auto text = [&](Gio::MenuModel::Attribute attribute) {
            const auto value = menu->get_item_attribute(index, attribute, Glib::VARIANT_TYPE_STRING);
            return std::string(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get());
        };
        std::string accel;
        // "accel" is read through the C call by its attribute name. The call returns null when the
        // attribute is missing or not a string, and then accel stays empty. A variant it does
        // return is owned here: the string points into it, so it is copied before the reference is
        // dropped.
        if (GVariant* value
            = g_menu_model_get_item_attribute_value(menu->gobj(), index, "accel", G_VARIANT_TYPE_STRING)) {
            accel = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        items.push_back({text(Gio::MenuModel::Attribute::LABEL), text(Gio::MenuModel::Attribute::ACTION), accel});
    }
    return items;
}

TEST(AppMenus, FileAndReviewMenusInOrder)
{
    ensureGtk();
    const auto bar = AppMenus::menubar();
    // Fatal on purpose: the links of index 0 and index 1 are followed below.
    ASSERT_EQ(bar->get_n_items(), 2);
    const auto file = itemsOf(bar->get_item_link(0, Gio::MenuModel::Link::SUBMENU));
    // A lower bound and not an exact count: the first six items are checked from the front and the
    // last two from the back, so items added between them do not break the test. It also keeps the
    // fixed indexes in range.
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(file[0].label, "About Quillet App");
    EXPECT_EQ(file[0].action, "win.about");
    EXPECT_EQ(file[1].label, "Check for Updates\u2026");
    EXPECT_EQ(file[1].action, "win.check-for-updates");
    EXPECT_EQ(file[2].label, "Open Pull Request\u2026");
    EXPECT_EQ(file[3].label, "Open Pull Request Link\u2026");
    EXPECT_EQ(file[4].label, "Open Review Snapshot\u2026");
    EXPECT_EQ(file[5].label, "Load Sample Review");
    EXPECT_EQ(file[file.size() - 2].label, "Close Window");
    EXPECT_EQ(file[file.size() - 2].action, "window.close");
    EXPECT_EQ(file.back().action, "app.quit");

    // The keys show as the menu's accelerators, not inside the labels.
    const auto review = itemsOf(bar->get_item_link(1, Gio::MenuModel::Link::SUBMENU));
    ASSERT_EQ(review.size(), 3u);
    EXPECT_EQ(review[0].label, "Toggle Viewed");
    EXPECT_EQ(review[0].action, "win.toggle-viewed");
    EXPECT_EQ(review[0].accel, "v");
    EXPECT_EQ(review[1].label, "Previous File");
    EXPECT_EQ(review[1].accel, "k");
    EXPECT_EQ(review[2].label, "Next File");
    EXPECT_EQ(review[2].accel, "j");
}

// Ctrl+W closes the window it is pressed in, whichever of the
// application's windows that is (a review window, the browser), and only
// that one.
TEST(AppMenus, ControlWClosesTheWindowItIsPressedIn)
{
    ensureGtk();
    // NON_UNIQUE keeps the registration from handing over to another process with the same id.
    // Registering also runs the application's startup, which GTK wants done before windows are
    // added.
    auto application = Gtk::Application::create("com.dornfeld.quillet.closetest", Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(application->register_application());
    // The commands are left empty because this test uses only the accelerators that the
    // installation sets.
    AppMenus::install(*application, AppMenus::Commands{});
    EXPECT_EQ(application->get_accels_for_action("window.close"), std::vector<Glib::ustring>{"<Control>w"});
    Gtk::ApplicationWindow review;
    Gtk::ApplicationWindow browser;
    for (Gtk::ApplicationWindow* window : {&review, &browser}) {
        // Closing then only hides the window, so the objects on the stack stay valid and
        // get_visible tells which of the two was closed.
        window->set_hide_on_close(true);
        // A window finds the application's accelerators through the application it belongs to, so
        // it is added before any key is pressed.
        application->add_window(*window);
        window->present();
    }
    // The review window is closed although the browser was presented last: the command goes to the
    // window that receives the key, not to the newest one.
    EXPECT_TRUE(pressOn(review, GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_FALSE(review.get_visible());
    EXPECT_TRUE(browser.get_visible());
    EXPECT_TRUE(pressOn(browser, GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_FALSE(browser.get_visible());
    // The windows live on the stack and are destroyed before the application, which was declared
    // first, so they are taken out of it here.
    for (Gtk::ApplicationWindow* window : {&review, &browser}) {
        application->remove_window(*window);
    }
}

TEST(AppMenus, ApplicationCommandsRunTheirActionsAndHaveTheirKeys)
{
    ensureGtk();
    auto application = Gtk::Application::create("com.dornfeld.quillet.menutest", Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(application->register_application());
    // Each handler appends its own word, so one comparison at the end checks which commands ran,
    // how often and in which order.
    std::vector<std::string> ran;
    AppMenus::Commands commands;
    commands.openPullRequest = [&] {
        ran.push_back("browser");
    };
    commands.openLink = [&] {
        ran.push_back("link");
    };
    commands.openSnapshot = [&] {
        ran.push_back("snapshot");
    };
    commands.loadSample = [&] {
        ran.push_back("sample");
    };
    AppMenus::install(*application, commands);
    EXPECT_EQ(application->get_accels_for_action("app.open-pull-request"), std::vector<Glib::ustring>{"<Control>o"});
    EXPECT_EQ(application->get_accels_for_action("app.open-pull-request-link"),
              std::vector<Glib::ustring>{"<Control>l"});
    EXPECT_EQ(application->get_accels_for_action("app.quit"), std::vector<Glib::ustring>{"<Control>q"});
    // Activated on the application itself, the names go without the "app." prefix that the
    // accelerator lookups above use. Preferences is activated as well, though the test sets no
    // handler for it: the list of four words below shows that it runs none of the others.
    for (const char* name : {AppMenus::kOpenPullRequest, AppMenus::kOpenLink, AppMenus::kOpenSnapshot,
                             AppMenus::kLoadSample, AppMenus::kPreferences}) {
        application->activate_action(name);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"browser", "link", "snapshot", "sample"}));
}

// A window with the review commands installed for a model of three files. The engine cannot be
// reached, so the tests see only what the model decides by itself.
class ReviewCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The window is made here and not in its member initializer because GTK has to be
        // initialized before a widget is constructed. The model is already there by then, since
        // members are initialized before SetUp runs.
        ensureGtk();
        window = std::make_shared<Gtk::ApplicationWindow>();
        AppMenus::installReviewCommands(*window, model);
    }

    // A missing action counts as disabled, so a false result does not tell the two apart. Tests
    // that need the difference call lookup_action themselves. The name is the bare one, without
    // "win.".
    bool enabled(const char* name) const
    {
        auto action = window->lookup_action(name);
        return action && action->get_enabled();
    }

    std::shared_ptr<ReviewModel> model = ReviewModel::create(
        snapshotWith({"a.txt", "b.txt", "c.txt"}), unreachableEngine(), ReviewPreferences::makeNonPersisting());
    std::shared_ptr<Gtk::ApplicationWindow> window;
};

TEST_F(ReviewCommandsTest, FirstFileSelectedDisablesPreviousOnly)
{
    // The selection changes after the commands were installed, so their enabled state has to
    // follow the model and cannot be a value read once at installation.
    model->setSelectedPath("a.txt");
    EXPECT_FALSE(enabled(AppMenus::kPreviousFile));
    EXPECT_TRUE(enabled(AppMenus::kNextFile));
    // The walk goes from a.txt to b.txt, where both directions are open, then to c.txt, where Next
    // File turns off, and back to b.txt. Activation through the window takes the name with its
    // "win." prefix.
    window->activate_action(std::string("win.") + AppMenus::kNextFile);
    EXPECT_EQ(model->selectedPath(), "b.txt");
    EXPECT_TRUE(enabled(AppMenus::kPreviousFile));
    EXPECT_TRUE(enabled(AppMenus::kNextFile));
    window->activate_action(std::string("win.") + AppMenus::kNextFile);
    EXPECT_FALSE(enabled(AppMenus::kNextFile));
    window->activate_action(std::string("win.") + AppMenus::kPreviousFile);
    EXPECT_EQ(model->selectedPath(), "b.txt");
}

TEST_F(ReviewCommandsTest, ToggleViewedFollowsTheModelsRule)
{
    model->setSelectedPath("a.txt");
    // An offline review cannot mark files viewed.
    EXPECT_EQ(enabled(AppMenus::kToggleViewed), model->canToggleSelectedViewed());
    // The comparison above would also hold if both sides were true, so this line pins the value
    // for an offline review.
    EXPECT_FALSE(enabled(AppMenus::kToggleViewed));
}

TEST_F(ReviewCommandsTest, AWindowWithoutAReviewHasNoReviewCommands)
{
    // The browser window is such a window: the menu shows them disabled.
    auto browser = std::make_shared<Gtk::ApplicationWindow>();
    // The fixture's own window has the commands, this one never went through
    // installReviewCommands. The lookup is used directly because enabled() would give false for an
    // action that exists but is disabled.
    EXPECT_FALSE(browser->lookup_action(AppMenus::kToggleViewed));
    EXPECT_FALSE(browser->lookup_action(AppMenus::kPreviousFile));
    EXPECT_FALSE(browser->lookup_action(AppMenus::kNextFile));
}

TEST_F(ReviewCommandsTest, AnEmptyReviewHasNothingToNavigate)
{
    auto empty = ReviewModel::create(snapshotWith({}), unreachableEngine(), ReviewPreferences::makeNonPersisting());
    auto other = std::make_shared<Gtk::ApplicationWindow>();
    // With no files the actions are still installed, only disabled. That differs from a window
    // without a review, where the lookup finds nothing.
    AppMenus::installReviewCommands(*other, empty);
    EXPECT_FALSE(other->lookup_action(AppMenus::kNextFile)->get_enabled());
    EXPECT_FALSE(other->lookup_action(AppMenus::kPreviousFile)->get_enabled());
    EXPECT_FALSE(other->lookup_action(AppMenus::kToggleViewed)->get_enabled());
}

TEST(UpdateCommands, WindowsWithoutTheActionsHideTheItems)
{
    const auto section = UpdateCommands::section();
    ASSERT_EQ(section->get_n_items(), 2);
    for (int index = 0; index < section->get_n_items(); ++index) {
        // GTK reads "hidden-when" from the menu model itself, and with "action-missing" it leaves
        // the item out wherever its action cannot be found. The returned variant is owned here and
        // released once its string has been compared.
        GVariant* hidden = g_menu_model_get_item_attribute_value(G_MENU_MODEL(section->gobj()), index, "hidden-when",
                                                                 G_VARIANT_TYPE_STRING);
        ASSERT_NE(hidden, nullptr);
        EXPECT_STREQ(g_variant_get_string(hidden, nullptr), "action-missing");
        g_variant_unref(hidden);
    }
}

// This build does not update itself: "Check for Updates…" says so, where a
// disabled item told nothing.
TEST(UpdateCommands, CheckForUpdatesSaysTheApplicationDoesNotUpdateItself)
{
    ensureGtk();
    AppUpdater updater;
    updater.start();
    // These are the preconditions of the test: an updater that has started and can neither check
    // nor offer an update. Otherwise the enabled command below would prove nothing.
    ASSERT_FALSE(updater.canCheckForUpdates());
    ASSERT_FALSE(updater.available());
    auto window = std::make_shared<Gtk::ApplicationWindow>();
    window->present();
    UpdateCommands::install(*window, updater);
    const auto check = window->lookup_action(UpdateCommands::kCheckForUpdates);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->get_enabled());
    // The signal is emitted by hand while canCheckForUpdates is still false. A handler that copied
    // that value into the action would disable it here, and the explanation could no longer be
    // reached.
    updater.signalCanCheckForUpdatesChanged().emit();
    EXPECT_TRUE(check->get_enabled());

    // No alert may be open yet, so that the single one counted below must come from this
    // activation.
    ASSERT_TRUE(shownAlerts().empty());
    check->activate();
    const auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u) << "no alert was shown";
    EXPECT_EQ(alerts[0]->property_text().get_value(), AppUpdater::kNoSelfUpdate);
    EXPECT_EQ(alerts[0]->property_secondary_text().get_value(), AppUpdater::kHowToUpdate);
    // The alert belongs to the window whose command was used.
    EXPECT_EQ(alerts[0]->get_transient_for(), window.get());
    // Pressing the button has to take the alert away by the time the list is read again.
    clickButton(*alerts[0], 0);
    EXPECT_TRUE(shownAlerts().empty());
    window->hide();
    // The same installation also provides the About command, which is looked up but not run here.
    const auto about = window->lookup_action(UpdateCommands::kAbout);
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->get_enabled());
}

TEST(UpdateCommands, AboutNamesTheApplicationOverItsWindow)
{
    ensureGtk();
    Gtk::ApplicationWindow window;
    window.present();
    auto& about = UpdateCommands::showAbout(window);
    EXPECT_EQ(about.get_program_name(), "Quillet App");
    EXPECT_EQ(about.get_version(), QUILLET_VERSION);
    EXPECT_EQ(about.get_logo_icon_name(), "com.dornfeld.quillet");
    EXPECT_EQ(about.get_transient_for(), &window);
    EXPECT_TRUE(about.get_visible());
    // No selectable text holds the focus as it opens: it showed a caret
    // in the application's name.
    ASSERT_TRUE(runMainLoopUntil([&] { return about.get_mapped(); }, std::chrono::seconds(5)));
    drainMainLoop();
    // The walk starts at the focused widget and goes up through its parents, so a selectable label
    // is found even if the focus sits in something inside it. With no focus at all the loop does
    // not run and the check holds.
    for (Gtk::Widget* focus = about.get_focus(); focus != nullptr; focus = focus->get_parent()) {
        auto* label = dynamic_cast<Gtk::Label*>(focus);
        EXPECT_FALSE(label != nullptr && label->get_selectable()) << "the focus is in \"" << label->get_text() << "\"";
    }
    // The address is kept only for comparison. Once the dialog is released it must not be
    // dereferenced, so the wait below looks for it among the open toplevels.
    Gtk::Window* shown = &about;
    about.close();
    // Closing releases the dialog.
    EXPECT_TRUE(runMainLoopUntil(
        [shown] {
            const auto open = Gtk::Window::list_toplevels();
            return std::find(open.begin(), open.end(), shown) == open.end();
        },
        std::chrono::seconds(5)));
    window.hide();
}

} // namespace
