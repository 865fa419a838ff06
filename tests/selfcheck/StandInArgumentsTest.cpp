// A self-check mode ends its process, so a test that stands in a mode's
// flag (to see a start-up or a quit rule of that run) must never start one
// inside the test program: the mode's status would pass for the test's.

#include "app/ShellTestSupport.h"

#include "app/AppScenes.h"
#include "support/RowNames.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWindow.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

using quillet::test::PrintTo;

struct StandInRow {
    const char* name;
    const char* flag;
};

class StandInArguments : public testing::TestWithParam<StandInRow> {
protected:
    void SetUp() override { ensureGtk(); }
};

TEST_P(StandInArguments, StartNoModeOnAPageThatBecomesReady)
{
    RunArguments standIn({"quillet", GetParam().flag});
    const auto sample = ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
    NativeWorkspace workspace(unreachableEngine(), sample);
    AppScenes scenes(
        Glib::RefPtr<Gtk::Application>(), workspace, [] {}, std::filesystem::path(QUILLET_TEST_RESOURCE_DIR));
    scenes.openPreview();
    ASSERT_TRUE(scenes.preview());
    ASSERT_TRUE(runUntil([&] { return workspace.preview()->rendererReady(); })) << "the diff page never reported ready";
    // The claim runs on an idle turn after "ready"; this one comes after it.
    bool claimLooked = false;
    Glib::signal_idle().connect_once([&claimLooked] { claimLooked = true; });
    ASSERT_TRUE(runUntil([&] { return claimLooked; }));
    EXPECT_FALSE(scenes.preview()->coordinator()->smokeStarted());
    scenes.closeAll();
}

INSTANTIATE_TEST_SUITE_P(Flags, StandInArguments,
                         testing::Values(StandInRow{"Sample", "--smoke-test"}, StandInRow{"Live", "--live-smoke-test"},
                                         StandInRow{"Agent", "--agent-smoke-test"},
                                         StandInRow{"Windows", "--windows-smoke-test"}),
                         rowName);

} // namespace
} // namespace quillet::test
