// Removing a clone asks first: the browser window's remove command shows the
// application's alert, and only its destructive button removes the clone.
// The browser runs in its scene on the real engine over a fixture clone.

#include "ShellTestSupport.h"
#include "support/RowNames.h"
#include "support/ShortcutPress.h"
#include "support/TestEngines.h"

#include "app/AppScenes.h"
#include "browser/PRBrowserWindow.h"
#include "browser/RepositorySidebar.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "host/FixtureRepo.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

// One way to answer the alert, and whether the clone must be gone afterwards.
struct AnswerCase {
    const char* name;
    // Answers the alert the way the reviewer would.
    std::function<void(Gtk::MessageDialog&)> answer;
    bool removes;
};

// Each case starts from a browser window that lists one clone and can remove it. The tests then
// compare what the window lists with what the engine lists.
class RemoveCloneAlert : public testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "the engine is not built";
        }
        ensureGtk();
        auto engine = EngineClient::create(hostEnginePath(), fixture.repo.dataDir);
        workspace = std::make_unique<NativeWorkspace>(engine, snapshotWith({"README.md"}, "sample"));
        // The scenes are given no Gtk::Application and an empty callback.
        scenes = std::make_unique<AppScenes>(
            Glib::RefPtr<Gtk::Application>(), *workspace, [] {}, std::filesystem::path(QUILLET_TEST_RESOURCE_DIR));
        const auto& browser = workspace->browser();
        // The id the engine gives the clone is kept so that a surviving entry can be recognized
        // later. No value becomes an empty id, which fails the setup with the browser's error as
        // the message.
        repoID = blockOn(browser->addClone(fixture.repo.clone)).value_or("");
        ASSERT_FALSE(repoID.empty()) << browser->error().value_or("");
        scenes->openBrowser();
        // The remove button works only once the browser has started, is idle and has a clone it
        // can remove, so the click in the test has to wait for all three.
        ASSERT_TRUE(runUntil([&] { return browser->started() && !browser->busy() && browser->canRemoveClone(); }))
            << browser->error().value_or("");
    }

    void TearDown() override
    {
        for (auto* alert : shownAlerts()) {
            // Response 1 is Cancel, so an alert left by a failed test is closed without removing
            // the clone.
            alert->response(1);
        }
        // TearDown also runs after a skipped or failed SetUp, when the scenes or the workspace may
        // not have been made.
        if (scenes) {
            scenes->closeAll();
        }
        // Answered alerts and closed windows are let go on later turns: they
        // go before the engine stops.
        EXPECT_TRUE(waitForLoopTurn());
        if (workspace) {
            workspace->engine()->stop(false);
            blockOn(workspace->engine()->whenStopped());
        }
    }

    // What the engine itself lists, asked after whatever the alert started.
    std::size_t clonesTheEngineKnows()
    {
        const auto repos = blockOn(sendEngineRequest<std::vector<EngineRepo>>(
            workspace->engine(), EngineRequestPath::browser, EngineMethod::listRepos, nlohmann::json::object()));
        return repos.size();
    }

    // Declared first and so destroyed last: the engine works in the fixture's data directory. The
    // scenes refer to the workspace and are declared after it for the same reason.
    ScopedFixtureRepo fixture;
    std::unique_ptr<NativeWorkspace> workspace;
    std::unique_ptr<AppScenes> scenes;
    std::string repoID;
};

TEST_P(RemoveCloneAlert, OnlyTheDestructiveButtonRemoves)
{
    const auto& browser = workspace->browser();
    click(scenes->browserView()->sidebar().removeButton());
    // The alert may appear on a later loop turn, so the test waits for it before taking the first
    // entry.
    ASSERT_TRUE(runUntil([] { return shownAlerts().size() == 1; }, 10));
    auto* alert = shownAlerts().front();
    EXPECT_EQ(alert->property_text().get_value(), "Remove acme/widgets?");
    EXPECT_EQ(alert->property_secondary_text().get_value(), PRBrowserWindow::kRemoveInformative);
    // The response numbers are the buttons' order: 0 removes and 1 cancels. The answers in the
    // table and the cleanup depend on this.
    auto* remove = alert->get_widget_for_response(0);
    auto* cancel = alert->get_widget_for_response(1);
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(static_cast<Gtk::Button*>(remove)->get_label(), "Remove");
    EXPECT_EQ(static_cast<Gtk::Button*>(cancel)->get_label(), "Cancel");
    EXPECT_TRUE(remove->has_css_class("destructive-action"));
    EXPECT_FALSE(cancel->has_css_class("destructive-action"));

    GetParam().answer(*alert);
    ASSERT_TRUE(runUntil([] { return shownAlerts().empty(); }, 10)) << "the alert stayed";
    if (GetParam().removes) {
        // A removal finishes in the engine first, so the test waits until the browser's list is
        // empty and idle before it asks the engine for its own count.
        ASSERT_TRUE(runUntil([&] { return browser->repos().empty() && !browser->busy(); }));
        EXPECT_EQ(clonesTheEngineKnows(), 0u);
    } else {
        // Here the engine is asked first, so a removal started by mistake would already show in
        // its count. The browser must then still list the same clone, without an error.
        EXPECT_EQ(clonesTheEngineKnows(), 1u);
        ASSERT_TRUE(runUntil([&] { return !browser->busy(); }));
        ASSERT_EQ(browser->repos().size(), 1u);
        EXPECT_EQ(browser->repos()[0].id, repoID);
        EXPECT_FALSE(browser->error().has_value()) << *browser->error();
    }
}

// Escape, Ctrl+W and closing the window press no button at all, yet they must count as Cancel.
// Only the last row, the click on button 0, expects the clone to go.
INSTANTIATE_TEST_SUITE_P(
    Answers, RemoveCloneAlert,
    testing::Values(
        AnswerCase{"escape", [](Gtk::MessageDialog& alert) { EXPECT_TRUE(pressOn(alert, GDK_KEY_Escape, {})); }, false},
        AnswerCase{"ctrl_w",
                   [](Gtk::MessageDialog& alert) { EXPECT_TRUE(pressOn(alert, GDK_KEY_w, GDK_CONTROL_MASK)); }, false},
        AnswerCase{"window_closed", [](Gtk::MessageDialog& alert) { alert.close(); }, false},
        AnswerCase{"cancel_button", [](Gtk::MessageDialog& alert) { clickButton(alert, 1); }, false},
        AnswerCase{"remove_button", [](Gtk::MessageDialog& alert) { clickButton(alert, 0); }, true}),
    test::rowName);

} // namespace
