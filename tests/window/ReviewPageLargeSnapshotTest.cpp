// A snapshot large enough to be encoded off the main loop, with the real
// page: it still reaches the page ahead of what changed after it, and a
// newer snapshot replaces one still being encoded.

#include "window/ReviewPageCoordinator.h"

#include "PageCoordinatorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

using nlohmann::json;
using namespace quillet;
using namespace quillet::test;

namespace {

// Returns a fresh copy by value at each call, so a test may append to its own without changing
// what the next caller gets.
ReviewSnapshot sampleSnapshot()
{
    return ReviewSnapshot::load(QUILLET_TEST_RESOURCE_DIR "/sample-review.json");
}

// The sample review with one added file whose diff text alone passes the
// off-loop size.
ReviewSnapshot largeSnapshot(const std::string& addedPath)
{
    ReviewSnapshot snapshot = sampleSnapshot();
    std::string hunk;
    std::int64_t lines = 0;
    // Stops at the first line that takes the hunk to the limit, so the whole patch, with the
    // sample's text and the new header, lies above it. A line with a one-digit number adds 59
    // bytes.
    while (hunk.size() < ReviewPageCoordinator::kOffLoopSnapshotBytes) {
        // Counted before use: the first line is line1, and `lines` ends as the number of lines
        // written, which the hunk header and the file entry below both need.
        hunk += "+const line" + std::to_string(++lines) + " = \"" + std::string(40, 'x') + "\";\n";
    }
    snapshot.diff.patch += "diff --git a/" + addedPath + " b/" + addedPath + "\nnew file mode 100644\n"
        + "index 0000000..1234567\n--- /dev/null\n+++ b/" + addedPath + "\n@@ -0,0 +1," + std::to_string(lines)
        + " @@\n" + hunk;
    // The entry has to agree with the patch text: the same path, `lines` added and none removed.
    // The tests find the added file through this list, not through the patch.
    snapshot.diff.files.push_back(DiffFile{addedPath, std::nullopt, "added", false, false, lines, 0});
    return snapshot;
}

// The callback is a coroutine that finishes at once, so whatever the model hands to it has no
// effect.
std::shared_ptr<ReviewModel> sampleModel()
{
    auto engine = EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir());
    return ReviewModel::create(sampleSnapshot(), engine, ReviewPreferences::makeNonPersisting(),
                               [](std::string, std::string, bool) -> Task<void> { co_return; });
}

// A message without a type gives an empty string and is not skipped, so position i here is message
// i there; the first test uses this to get from a type back to its message.
std::vector<std::string> typesOf(const std::vector<json>& messages)
{
    std::vector<std::string> types;
    for (const auto& message : messages) {
        types.push_back(message.value("type", ""));
    }
    return types;
}

// Takes a snapshot message only: on a const json, operator[] with a key that is absent is
// undefined behaviour, not an empty result.
std::vector<std::string> pathsOf(const json& snapshot)
{
    std::vector<std::string> paths;
    for (const auto& file : snapshot["diff"]["files"]) {
        paths.push_back(file["path"]);
    }
    return paths;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and let the test run on.
#define REQUIRE_PAGE()                                                                                                 \
    if (!realPageIsBuilt()) {                                                                                          \
        GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;                                  \
    }

} // namespace

TEST(ReviewPageLargeSnapshot, ComesBeforeTheChangesMadeWhileItWasEncoded)
{
    REQUIRE_PAGE();
    auto model = sampleModel();
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    // The checks below take the first message and count the snapshots, so what the page got while
    // loading must be out of the list.
    page.forgetReceived();

    model->replaceSnapshot(largeSnapshot("Generated/large.ts"), "Large review", false);
    page.coordinator->update();
    // Chosen while the snapshot is still on the worker: its file state and
    // focus are built at once but must not overtake it.
    const auto paths = model->fileTree().orderedPaths();
    // Has to differ from the current selection, or setting it would change nothing. The last path
    // is taken, or the first when the last is already selected.
    const std::string other = paths.back() != *model->selectedPath() ? paths.back() : paths.front();
    model->setSelectedPath(other);
    page.coordinator->update();

    // Waits for the focus message to be the latest one, as it is the last thing expected after the
    // snapshot.
    ASSERT_TRUE(runUntil([&] {
        const auto received = page.received();
        return !received.empty() && received.back().value("type", "") == "focusFile"
            && received.back().value("path", "") == other;
    }));
    // Gives a second snapshot or a late message time to arrive, so that the count below would
    // notice it.
    page.settle();
    const auto received = page.received();
    const auto types = typesOf(received);
    ASSERT_EQ(types.front(), "snapshot") << json(types).dump();
    EXPECT_EQ(std::count(types.begin(), types.end(), "snapshot"), 1);
    EXPECT_TRUE(contains(pathsOf(received.front()), "Generated/large.ts"));
    // The diff text, escaped only as the page read it, arrived whole.
    EXPECT_EQ(received.front()["diff"]["patch"], model->snapshot().diff.patch.str());
    // The position found among the types is also the position of the message itself in `received`.
    const auto fileState = std::find(types.begin(), types.end(), "fileState");
    ASSERT_NE(fileState, types.end());
    EXPECT_EQ(received[std::size_t(fileState - types.begin())]["selectedPath"], other);
    // The text after << is evaluated only when the check fails, so the error is dereferenced only
    // when there is one, and front() is called only on a list with an entry.
    EXPECT_FALSE(model->error().has_value()) << *model->error();
    EXPECT_TRUE(page.consoleMessages.empty()) << page.consoleMessages.front();
}

// The two snapshots differ in the name of their added file, which tells afterwards which of them
// the page got.
TEST(ReviewPageLargeSnapshot, ANewerSnapshotReplacesOneStillBeingEncoded)
{
    REQUIRE_PAGE();
    auto model = sampleModel();
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    page.forgetReceived();

    model->replaceSnapshot(largeSnapshot("Generated/stale.ts"), "Large review", false);
    page.coordinator->update();
    model->replaceSnapshot(largeSnapshot("Generated/current.ts"), "Large review", false);
    page.coordinator->update();

    ASSERT_TRUE(runUntil([&] { return page.firstOfType("snapshot").has_value(); }));
    // One snapshot has arrived; settling lets a stale one that was still on its way show up as a
    // second.
    page.settle();
    const auto received = page.received();
    const auto types = typesOf(received);
    ASSERT_EQ(std::count(types.begin(), types.end(), "snapshot"), 1) << json(types).dump();
    const auto shown = pathsOf(*page.firstOfType("snapshot"));
    EXPECT_TRUE(contains(shown, "Generated/current.ts"));
    EXPECT_FALSE(contains(shown, "Generated/stale.ts"));
    // The focus still has to follow the snapshot that took the other's place.
    EXPECT_NE(std::find(types.begin(), types.end(), "focusFile"), types.end());
    EXPECT_FALSE(model->error().has_value()) << *model->error();
}
