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

class LaunchLinks : public testing::TestWithParam<LaunchLinksRow> {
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

    FakeEngineScenario engine{"engine-load.json"};
    std::unique_ptr<NativeWorkspace> workspace;
    std::vector<std::int64_t> opened;
};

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

struct BurstRow {
    const char* name;
    std::size_t links;
    // Each link a launch of its own, else pasted (or typed in the panel).
    bool launches;
    std::string error;
};

class LinkBurst : public testing::TestWithParam<BurstRow> {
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

    FakeEngineScenario engine{"engine-load.json"};
    std::unique_ptr<NativeWorkspace> workspace;
    std::vector<std::int64_t> opened;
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
    for (std::size_t number = 1; number <= row.links; ++number) {
        const std::string link = "https://github.com/acme/widgets/pull/" + std::to_string(number);
        if (row.launches) {
            delegate.applicationOpenURLs({link});
        } else {
            workspace->requestOpenLink(link);
        }
        if (number % 10 == 0) {
            ASSERT_TRUE(
                runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
        }
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return workspace->pendingLinks().empty() && !workspace->openingLink(); }));
    EXPECT_EQ(opened, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(workspace->linkError(), row.error);
    ASSERT_NE(workspace->linkPanel(), nullptr);
    EXPECT_TRUE(workspace->linkPanel()->get_visible());
    // Kept where QUILLET_WINDOW_SHOTS names a folder.
    const PictureFolder folder("QUILLET_WINDOW_SHOTS");
    const std::string picture = folder.path() + "/link-burst-" + row.name;
    inBothAppearances([&](bool dark) {
        waitUntilDrawn(*workspace->linkPanel());
        EXPECT_TRUE(saveWindowPicture(*workspace->linkPanel(), picture + (dark ? "-dark.png" : "-light.png")));
    });
    expectLightAndDarkDrawn(picture + "-light.png", picture + "-dark.png");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkBurst,
    testing::Values(BurstRow{"AHundredLaunches", 100, true, "Too many links at once: 97 links were left unopened."},
                    BurstRow{"TwelvePasted", 12, false, "Too many links at once: 9 links were left unopened."}),
    rowName);

} // namespace
