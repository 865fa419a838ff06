// The main road against the real engine on the offline fixture repository:
// load a pull request, set and sync viewed marks, read file contents, show a
// commit range and read its texts, and follow "drafts://changed".

#include "review/ReviewModel.h"
#include "support/RealEngineReview.h"

#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

class ReviewModelLiveTest : public RealEngineReviewTest<> {};

TEST_F(ReviewModelLiveTest, MainRoadThroughTheRealEngine)
{
    // The pull request as the fixture loaded it.
    const std::size_t fileCount = model->snapshot().diff.files.size();
    ASSERT_GT(fileCount, 0u);
    EXPECT_EQ(model->status(), "Live engine connection · acme/widgets #7 · " + std::to_string(fileCount) + " files");
    EXPECT_EQ(model->title(), "PR #7 · Widgets: header, rename and logo");
    const std::string key = model->snapshot().scope.key;
    EXPECT_EQ(key.rfind("s1-", 0), 0u) << key;

    // A text file of the diff: mark it viewed, then sync the marks back.
    const std::string textPath = firstTextFile();
    ASSERT_FALSE(textPath.empty());
    ASSERT_TRUE(waitFor([&] { return model->canSetViewed(); }));
    blockOn(model->setViewed(key, textPath, true));
    EXPECT_TRUE(model->viewedPaths().count(textPath));
    model->applyViewedSync(ViewedSync{});
    blockOn(model->refreshViewedButtonTapped());
    EXPECT_TRUE(model->viewedPaths().count(textPath)) << model->viewedSyncError().value_or("");

    // Full texts, loaded once and kept.
    const auto contents = blockOn(model->fileContents(key, textPath));
    EXPECT_TRUE(contents.newText.has_value());
    EXPECT_EQ(model->snapshot().contents.count(textPath), 1u);

    // A commit range: the first commit with a parent, then its texts.
    ASSERT_TRUE(waitFor([&] { return !model->ranges()->loadingCatalog(); }));
    ASSERT_TRUE(model->ranges()->catalog().has_value()) << model->ranges()->catalogError().value_or("");
    const auto commits = model->ranges()->visibleCommits();
    ASSERT_FALSE(commits.empty());
    const auto choice = CommitRangeChoice::toggling(commits.front().sha, commits, {});
    ASSERT_TRUE(choice.has_value());
    blockOn(model->ranges()->choose(choice));
    ASSERT_TRUE(model->ranges()->active().has_value()) << model->ranges()->error().value_or("");
    const ReviewSnapshot shown = *model->displayedSnapshot();
    EXPECT_EQ(shown.scope.key, key + ":range:" + model->ranges()->active()->id);
    ASSERT_FALSE(shown.diff.files.empty());
    std::string rangePath;
    for (const auto& file : shown.diff.files) {
        if (!file.binary && !file.tooLarge) {
            rangePath = file.path;
            break;
        }
    }
    ASSERT_FALSE(rangePath.empty());
    const auto rangeTexts = blockOn(model->fileContents(shown.scope.key, rangePath));
    EXPECT_TRUE(rangeTexts.oldText.has_value() || rangeTexts.newText.has_value());
    model->ranges()->showAllChanges();
    EXPECT_EQ(model->displayedScopeKey(), key);

    // A draft written elsewhere reaches this window through "drafts://changed".
    ASSERT_TRUE(waitFor([&] { return model->details()->loading().empty(); }));
    EXPECT_TRUE(model->details()->drafts().empty());
    blockOn(sendEngineRequest(client, EngineRequestPath::reviewData, EngineMethod::createDraft,
                              nlohmann::json{{"scopeKey", key},
                                             {"path", textPath},
                                             {"line", 1},
                                             {"side", "RIGHT"},
                                             {"body", "Written by another window."}}));
    ASSERT_TRUE(waitFor([&] { return model->details()->drafts().size() == 1; }));
    EXPECT_EQ(model->details()->drafts().front().body, "Written by another window.");
}

} // namespace
