// The diff page's requests against the real engine on the offline fixture
// repository: a viewed mark, a draft written from the inline composer and
// deleted from its card, and a file's full texts.

#include "window/ReviewPageCoordinator.h"
#include "support/TestEngines.h"

#include "PageCoordinatorHarness.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "host/FixtureRepo.h"
#include "host/HostClient.h"

#include <gtest/gtest.h>

#include <algorithm>

using nlohmann::json;
using namespace quillet;
using namespace quillet::test;

namespace {

json request(const char* type, const std::string& id, json body)
{
    body["version"] = 1;
    body["type"] = type;
    body["requestId"] = id;
    return body;
}

bool listed(const json& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(ReviewPageCoordinatorLive, ThePageWritesThroughTheRealEngine)
{
    if (!realPageIsBuilt()) {
        GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
    }
    if (!test::hostEngineBuilt()) {
        GTEST_SKIP() << "quillet-host is not built";
    }
    const std::string host = test::hostEnginePath();
    const FixtureRepo fixture = FixtureRepo::create();
    auto client = EngineClient::create(host, fixture.dataDir);
    const auto repo = blockOn(sendEngineRequest<EngineRepo>(client, EngineRequestPath::browser, EngineMethod::addRepo,
        json {{"path", fixture.clone}}));

    ReviewSnapshot placeholder;
    placeholder.scope.key = "placeholder";
    placeholder.diff.scopeKey = "placeholder";
    auto model = ReviewModel::create(placeholder, client, ReviewPreferences::makeNonPersisting());
    model->setWindowKey(ReviewWindowKey {repo.id, 7});
    blockOn(model->loadReviewWindow(ReviewWindowKey {repo.id, 7}));
    ASSERT_TRUE(model->live()) << model->error().value_or("") << " / " << model->status();
    std::string textPath;
    for (const auto& file : model->snapshot().diff.files) {
        if (!file.binary && !file.tooLarge && file.status != "deleted" && file.status != "D") {
            textPath = file.path;
            break;
        }
    }
    ASSERT_FALSE(textPath.empty());

    {
        PageCoordinatorHarness page(model);
        ASSERT_TRUE(page.waitForPage(5));
        const std::string scopeKey = page.scopeKey();
        EXPECT_EQ(page.firstOfType("snapshot").value_or(json())["canDraft"], true);
        ASSERT_TRUE(runUntil([&] { return model->canSetViewed() && model->details()->loading().empty(); }));
        page.settle();
        page.forgetReceived();

        // A viewed mark: the new file state reaches the page before the result.
        page.post(request("setViewed", "live-viewed", {{"scopeKey", scopeKey}, {"path", textPath}, {"viewed", true}}));
        auto reply = page.waitForReply("actionResult", "live-viewed");
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->contains("error")) << reply->dump();
        EXPECT_TRUE(model->viewedPaths().count(textPath));
        auto received = page.received();
        const auto result = std::find_if(received.begin(), received.end(), [](const json& m) { return m["type"] == "actionResult"; });
        const auto marked = std::find_if(received.begin(), result, [&](const json& m) {
            return m["type"] == "fileState" && listed(m["viewedPaths"], textPath) && !listed(m["savingViewedPaths"], textPath);
        });
        EXPECT_NE(marked, result) << json(received).dump();

        // A draft from the inline composer comes back as a card.
        page.forgetReceived();
        const json lines = {{"path", textPath}, {"startLine", 1}, {"endLine", 1}, {"side", "RIGHT"}};
        page.post(request("inlineAction", "live-draft",
            {{"scopeKey", scopeKey}, {"action", "draft"}, {"body", "Written on the page."}, {"selection", lines}}));
        reply = page.waitForReply("actionResult", "live-draft");
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->contains("error")) << reply->dump();
        ASSERT_EQ(model->details()->drafts().size(), 1u);
        const std::string draftID = model->details()->drafts().front().id;
        std::optional<json> cards;
        ASSERT_TRUE(runUntil([&] {
            for (const auto& message : page.received()) {
                if (message["type"] == "reviewComments") {
                    for (const auto& card : message["comments"]) {
                        if (card["id"] == draftID) {
                            cards = message["comments"];
                        }
                    }
                }
            }
            return cards.has_value();
        })) << json(page.received()).dump();

        // Deleted from its card.
        const auto shown = model->displayedComments();
        const auto card = std::find_if(shown.begin(), shown.end(), [&](const ReviewCommentCard& c) { return c.id == draftID; });
        ASSERT_NE(card, shown.end());
        page.post(request("artifactAction", "live-delete",
            {{"scopeKey", scopeKey}, {"kind", card->kind}, {"id", draftID}, {"action", "delete"}}));
        reply = page.waitForReply("actionResult", "live-delete");
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->contains("error")) << reply->dump();
        EXPECT_TRUE(model->details()->drafts().empty());

        // Full texts of the file.
        page.post(request("getFileContents", "live-contents", {{"scopeKey", scopeKey}, {"path", textPath}}));
        reply = page.waitForReply("fileContents", "live-contents");
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(reply->contains("contents")) << reply->dump();
        EXPECT_EQ((*reply)["contents"]["path"], textPath);
        EXPECT_TRUE((*reply)["contents"].contains("new"));

        EXPECT_TRUE(page.coordinator->requests()->active().empty());
        EXPECT_FALSE(model->error().has_value()) << *model->error();
        model->windowWillClose();
    }
    client->stop(false);
    blockOn(client->whenStopped());
    HostClient::removeTree(fixture.tempDir);
}

} // namespace
