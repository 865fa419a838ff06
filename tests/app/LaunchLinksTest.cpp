// Links handed to the application by one launch: a few open, the rest are
// counted in the link panel. A launch of a thousand links opened twenty
// windows and held the application for most of a minute.

#include "ShellTestSupport.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"
#include "support/WindowPicture.h"

#include "app/AppDelegate.h"
#include "app/OpenPRLinkPanel.h"
#include "review/FakeEngineScenario.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

using quillet::test::PrintTo;

struct LaunchLinksRow {
    const char* name;
    std::size_t links;
    // Handed over while the application runs, or at its launch, before any
    // window could open.
    bool whileRunning;
    std::optional<std::string> error;
};

class LaunchFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ensureGtk();
        engine.method("list_prs") = {{"result", nlohmann::json::array()}};
        workspace = offlineWorkspace(engine.client());
        workspace->openWindow = [this](const ReviewWindowKey& key) {
            opened.push_back(key.prNumber);
        };
        workspace->openPreview = [] {
        };
    }

    void TearDown() override { workspace->hideLinkPanel(); }

    // The link panel drawn in both appearances, kept where
    // QUILLET_WINDOW_SHOTS names a folder.
    void picturePanel(const std::string& name)
    {
        const PictureFolder folder("QUILLET_WINDOW_SHOTS");
        const std::string picture = folder.path() + "/" + name;
        inBothAppearances([&](bool dark) {
            waitUntilDrawn(*workspace->linkPanel());
            EXPECT_TRUE(saveWindowPicture(*workspace->linkPanel(), picture + (dark ? "-dark.png" : "-light.png")));
        });
        expectLightAndDarkDrawn(picture + "-light.png", picture + "-dark.png");
    }

    FakeEngineScenario engine{"engine-load.json"};
    std::unique_ptr<NativeWorkspace> workspace;
    std::vector<std::int64_t> opened;
};

class LaunchLinks : public LaunchFixture, public testing::WithParamInterface<LaunchLinksRow> {};

TEST_P(LaunchLinks, AFewOpenAndThePanelCountsTheRest)
{
    const auto& row = GetParam();
    std::vector<std::string> links;
    for (std::size_t number = 1; number <= row.links; ++number) {
        links.push_back("https://github.com/acme/widgets/pull/" + std::to_string(number));
    }
    AppDelegate delegate(workspace.get());
    const auto openWindow = workspace->openWindow;
    if (row.whileRunning) {
        blockOn(workspace->startedBrowser({"quillet"}));
        delegate.applicationOpenURLs(links);
    } else {
        workspace->openWindow = nullptr;
        delegate.applicationOpenURLs(links);
        workspace->openWindow = openWindow;
        blockOn(workspace->startedBrowser({"quillet"}));
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));

    std::vector<std::int64_t> first;
    for (std::int64_t number = 1; number <= static_cast<std::int64_t>(std::min<std::size_t>(row.links, 3)); ++number) {
        first.push_back(number);
    }
    EXPECT_EQ(opened, first);
    EXPECT_EQ(workspace->linkError(), row.error);
    const bool panelShown = workspace->linkPanel() != nullptr && workspace->linkPanel()->get_visible();
    EXPECT_EQ(panelShown, row.error.has_value());
}

INSTANTIATE_TEST_SUITE_P(Rows, LaunchLinks,
                         testing::Values(LaunchLinksRow{"AThousandAtLaunch", 1000, false,
                                                        "Too many links at once: 997 links were left unopened."},
                                         LaunchLinksRow{"AThousandHandedOver", 1000, true,
                                                        "Too many links at once: 997 links were left unopened."},
                                         LaunchLinksRow{"OneTooManyHandedOver", 4, true,
                                                        "Too many links at once: 1 link was left unopened."},
                                         LaunchLinksRow{"AFewAllOpen", 3, true, std::nullopt}),
                         rowName);

struct ChosenLaunchRow {
    const char* name;
    std::vector<std::string> links;
    std::vector<std::int64_t> opened;
    std::optional<std::string> error;
};

class ChosenLaunch : public LaunchFixture, public testing::WithParamInterface<ChosenLaunchRow> {};

// One launch handed links it repeats, or a link without a clone among too
// many: the copies of a link took the launch's few, and the count of links
// left unopened took the place of the message asking for the clone.
TEST_P(ChosenLaunch, OpensEachLinkOnceAndTellsOfAll)
{
    const auto& row = GetParam();
    AppDelegate delegate(workspace.get());
    blockOn(workspace->startedBrowser({"quillet"}));
    delegate.applicationOpenURLs(row.links);
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
    EXPECT_EQ(opened, row.opened);
    EXPECT_EQ(workspace->linkError(), row.error);
    const bool panelShown = workspace->linkPanel() != nullptr && workspace->linkPanel()->get_visible();
    ASSERT_EQ(panelShown, row.error.has_value());
    if (!panelShown) {
        return;
    }
    picturePanel(std::string("launch-links-") + row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChosenLaunch,
    testing::Values(ChosenLaunchRow{"OneLinkFourTimes",
                                    {"https://github.com/acme/widgets/pull/5", "https://github.com/acme/widgets/pull/5",
                                     "acme/widgets#5", "https://github.com/acme/widgets/pull/5"},
                                    {5},
                                    std::nullopt},
                    ChosenLaunchRow{"RepeatsAmongMore",
                                    {"acme/widgets#1", "acme/widgets#1", "acme/widgets#2", "acme/widgets#2",
                                     "acme/widgets#3", "acme/widgets#4"},
                                    {1, 2, 3},
                                    "Too many links at once: 1 link was left unopened."},
                    ChosenLaunchRow{
                        "CloneNeededAmongTooMany",
                        {"acme/widgets#1", "acme/widgets#2", "other/tools#3", "acme/widgets#4", "acme/widgets#5"},
                        {1, 2},
                        "Add a local clone of other/tools to open #3.\nToo many links at once: 2 links "
                        "were left unopened."}),
    rowName);

struct BurstRow {
    const char* name;
    std::size_t links;
    // Each link a launch of its own, else pasted (or typed in the panel).
    bool launches;
    // Seconds the clock moves on after each group of links arriving
    // together.
    gint64 secondsPerGroup;
    std::vector<std::int64_t> opened;
    std::string error;
    // The pull requests linked, one after another; without them 1 to links.
    std::vector<std::int64_t> numbers = {};
    std::size_t together = 10;
};

class LinkBurst : public LaunchFixture, public testing::WithParamInterface<BurstRow> {
protected:
    void SetUp() override
    {
        LaunchFixture::SetUp();
        // A window of its own for each link, which a later link of the same
        // pull request brings forward.
        workspace->openWindow = [this](const ReviewWindowKey& key) {
            opened.push_back(key.prNumber);
            auto window = std::make_shared<Gtk::Window>();
            workspace->registerWindow(window, workspace->model(key), key);
            windows.push_back(window);
        };
        // The clock moves only when the test moves it: a loaded machine
        // takes as long as it takes.
        workspace->linkClock = [this] {
            return now;
        };
    }

    std::vector<std::shared_ptr<Gtk::Window>> windows;
    gint64 now = 1;
};

// Links arriving one at a time, ten together, as from a hundred launches
// of one link each or a page opening the link scheme in a loop, or pasted:
// a burst opens a few windows however its links arrive, and the link panel
// counts the rest. A hundred launches opened forty-six windows, with stalls
// of seconds.
TEST_P(LinkBurst, OpensAFewWindowsAndThePanelCountsTheRest)
{
    const auto& row = GetParam();
    AppDelegate delegate(workspace.get());
    blockOn(workspace->startedBrowser({"quillet"}));
    std::vector<std::int64_t> numbers = row.numbers;
    for (std::size_t number = 1; numbers.size() < row.links; ++number) {
        numbers.push_back(static_cast<std::int64_t>(number));
    }
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        const std::string link = "https://github.com/acme/widgets/pull/" + std::to_string(numbers[index]);
        if (row.launches) {
            delegate.applicationOpenURLs({link});
        } else {
            workspace->requestOpenLink(link);
        }
        if ((index + 1) % row.together == 0) {
            ASSERT_TRUE(
                runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
            now += row.secondsPerGroup * G_TIME_SPAN_SECOND;
        }
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
    EXPECT_EQ(opened, row.opened);
    EXPECT_EQ(workspace->linkError(), row.error);
    ASSERT_NE(workspace->linkPanel(), nullptr);
    EXPECT_TRUE(workspace->linkPanel()->get_visible());
    picturePanel(std::string("link-burst-") + row.name);
}

// A link to a window already open brings it forward without a look-up, and
// takes down the panel as a link that found its clone does.
TEST_F(LinkBurst, ALinkToAnOpenWindowTakesDownThePanel)
{
    blockOn(workspace->startedBrowser({"quillet"}));
    const auto drained = [&] {
        return runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); });
    };
    workspace->requestOpenLink("acme/widgets#1");
    ASSERT_TRUE(drained());
    workspace->requestOpenLink("octo/unknown#3");
    ASSERT_TRUE(drained());
    ASSERT_NE(workspace->linkPanel(), nullptr);
    ASSERT_TRUE(workspace->linkPanel()->get_visible());
    workspace->requestOpenLink("acme/widgets#1");
    ASSERT_TRUE(drained());
    EXPECT_EQ(opened, std::vector<std::int64_t>{1});
    EXPECT_EQ(workspace->linkError(), std::nullopt);
    EXPECT_FALSE(workspace->linkToAdd().has_value());
    EXPECT_FALSE(workspace->linkPanel()->get_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkBurst,
    testing::Values(BurstRow{"AHundredLaunchesInFifteenSeconds",
                             100,
                             true,
                             1,
                             {1, 2, 3},
                             "Too many links at once: 97 links were left unopened."},
                    BurstRow{
                        "TwelvePasted", 12, false, 1, {1, 2, 3}, "Too many links at once: 9 links were left unopened."},
                    // A burst's span over, links open windows again, and the
                    // panel counts the new burst's links alone.
                    BurstRow{"TwentyLaunchesHalfAMinuteApart",
                             20,
                             true,
                             30,
                             {1, 2, 3, 11, 12, 13},
                             "Too many links at once: 7 links were left unopened."},
                    // Bringing an open window forward costs nothing: only a
                    // link that would open a window counts against the few.
                    BurstRow{"OpenWindowsLinkedAgain",
                             0,
                             true,
                             1,
                             {1, 2, 3},
                             "Too many links at once: 1 link was left unopened.",
                             {1, 2, 3, 1, 2, 3, 3, 2, 1, 4},
                             3}),
    rowName);

} // namespace
