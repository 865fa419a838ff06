// The diff page against the real engine on the offline fixture repository:
// a viewed mark, a draft written from the inline composer and deleted from
// its card, and a file's full texts; a commit range and the way back to all
// changes.

#include "support/RowNames.h"
#include "window/ReviewPageCoordinator.h"
#include "support/RealEngineReview.h"

#include "PageCoordinatorHarness.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "window/PagePush.h"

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

// What the page draws of one file: the scope it shows, the file header's
// counts, the text of the file's lines and the ids of the cards beside
// them; null while the file is not drawn.
json drawnFile(PageCoordinatorHarness& page, const std::string& path)
{
    const std::string script = "const path = " + json(path).dump() + R"JS(;
      const header = [...document.querySelectorAll('[data-file-header]')].find((h) => h.dataset.fileHeader === path);
      const host = header?.closest('diffs-container');
      if (host == null) return null;
      return {
        scopeKey: document.querySelector('main').dataset.scopeKey,
        counts: header.querySelector('.counts')?.textContent ?? '',
        lines: [...(host.shadowRoot?.querySelectorAll('[data-line]') ?? [])].map((l) => l.textContent),
        cards: [...host.querySelectorAll('.review-comment')].map((c) => c.dataset.commentId).sort(),
      };)JS";
    return callInPage(page.webView(), script).value.value_or(json());
}

// The drawing of a file once it shows `scopeKey` and has stopped changing.
json settledFile(PageCoordinatorHarness& page, const std::string& path, const std::string& scopeKey)
{
    json last;
    int same = 0;
    runUntil([&] {
        drainMainLoop();
        json now = drawnFile(page, path);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
        return last.is_object() && last["scopeKey"] == scopeKey && same >= 4;
    });
    return last;
}

// The changed lines of a file's section of a patch, without their marks.
std::vector<std::string> changedLines(const std::string& patch, const std::string& path)
{
    std::vector<std::string> lines;
    const std::string header = "diff --git a/" + path + " b/" + path + "\n";
    std::size_t at = patch.find(header);
    if (at == std::string::npos) {
        return lines;
    }
    const std::size_t end = patch.find("\ndiff --git ", at);
    bool inHunks = false;
    for (std::size_t pos = at + header.size(); pos < std::min(end, patch.size());) {
        std::size_t next = patch.find('\n', pos);
        if (next == std::string::npos) {
            next = patch.size();
        }
        const std::string line = patch.substr(pos, next - pos);
        inHunks = inHunks || line.rfind("@@", 0) == 0;
        if (inHunks && !line.empty() && (line[0] == '+' || line[0] == '-')) {
            lines.push_back(line.substr(1));
        }
        pos = next + 1;
    }
    return lines;
}

bool drawsLine(const json& file, const std::string& text)
{
    return std::any_of(file["lines"].begin(), file["lines"].end(),
                       [&](const json& line) { return line.get<std::string>().find(text) != std::string::npos; });
}

// Pull request 7 of the fixture clone, loaded by a review model on the real
// engine.
class ReviewPageLive : public RealEngineReviewTest<> {
protected:
    void SetUp() override
    {
        if (!realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        RealEngineReviewTest::SetUp();
    }
};

TEST_F(ReviewPageLive, ThePageWritesThroughTheRealEngine)
{
    const std::string textPath = firstTextFile();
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
        const auto result
            = std::find_if(received.begin(), received.end(), [](const json& m) { return m["type"] == "actionResult"; });
        const auto marked = std::find_if(received.begin(), result, [&](const json& m) {
            return m["type"] == "fileState" && listed(m["viewedPaths"], textPath)
                && !listed(m["savingViewedPaths"], textPath);
        });
        EXPECT_NE(marked, result) << json(received).dump();

        // A draft from the inline composer comes back as a card.
        page.forgetReceived();
        const json lines = {{"path", textPath}, {"startLine", 1}, {"endLine", 1}, {"side", "RIGHT"}};
        page.post(request(
            "inlineAction", "live-draft",
            {{"scopeKey", scopeKey}, {"action", "draft"}, {"body", "Written on the page."}, {"selection", lines}}));
        reply = page.waitForReply("actionResult", "live-draft");
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->contains("error")) << reply->dump();
        ASSERT_EQ(model->details()->drafts().size(), 1u);
        const std::string draftID = model->details()->drafts().front().id;
        ASSERT_TRUE(runUntil([&] {
            const json held = page.heldCards();
            return std::any_of(held.begin(), held.end(), [&](const json& card) { return card["id"] == draftID; });
        })) << json(page.receivedTypes()).dump();

        // Deleted from its card.
        const auto shown = model->displayedComments();
        const auto card
            = std::find_if(shown.begin(), shown.end(), [&](const ReviewCommentCard& c) { return c.id == draftID; });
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
}

// A file changed by one commit and again later: after that one commit, "All
// changes" draws every hunk of the pull request with the cards on them, a
// draft in a hunk the commit lacks included.
TEST_F(ReviewPageLive, AllChangesAfterACommitRangeDrawEveryHunkWithItsCards)
{
    const std::string path = "src/app.txt";
    const std::string key = model->snapshot().scope.key;
    const auto file = std::find_if(model->snapshot().diff.files.begin(), model->snapshot().diff.files.end(),
                                   [&](const DiffFile& f) { return f.path == path; });
    ASSERT_NE(file, model->snapshot().diff.files.end());
    const auto changed = changedLines(model->snapshot().diff.patch, path);
    ASSERT_TRUE(std::find(changed.begin(), changed.end(), "app line ten") != changed.end());
    ASSERT_TRUE(std::find(changed.begin(), changed.end(), "new header 1") != changed.end());
    ASSERT_TRUE(runUntil([&] { return model->details()->loading().empty() && !model->ranges()->loadingCatalog(); }));
    // On "app line ten", which the first commit does not touch.
    blockOn(sendEngineRequest(
        client, EngineRequestPath::reviewData, EngineMethod::createDraft,
        json{{"scopeKey", key}, {"path", path}, {"line", 13}, {"side", "RIGHT"}, {"body", "Later change."}}));
    ASSERT_TRUE(runUntil([&] { return model->details()->drafts().size() == 1; }));

    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(1));
    std::vector<std::string> cards;
    for (const auto& card : model->displayedComments()) {
        if (card.selection.path == path) {
            cards.push_back(card.id);
        }
    }
    std::sort(cards.begin(), cards.end());
    ASSERT_EQ(cards.size(), 2u); // the thread on line 5 and the draft
    const auto expectAllChanges = [&](const char* when) {
        const json drawn = settledFile(page, path, key);
        ASSERT_TRUE(drawn.is_object()) << when << ": " << drawn.dump();
        EXPECT_EQ(drawn["counts"], "+" + std::to_string(file->additions) + "\u2212" + std::to_string(file->deletions))
            << when;
        for (const auto& line : changed) {
            EXPECT_TRUE(drawsLine(drawn, line)) << when << ": \"" << line << "\" is not drawn in " << drawn.dump();
        }
        EXPECT_EQ(drawn["cards"], json(cards)) << when;
    };
    expectAllChanges("before the range");

    const auto commits = model->ranges()->visibleCommits();
    const auto choice = CommitRangeChoice::toggling(fixture().sha("C1"), commits, {});
    ASSERT_TRUE(choice.has_value());
    blockOn(model->ranges()->choose(choice));
    ASSERT_TRUE(model->ranges()->active().has_value()) << model->ranges()->error().value_or("");
    const json range = settledFile(page, path, model->displayedScopeKey());
    ASSERT_TRUE(range.is_object()) << range.dump();
    EXPECT_TRUE(drawsLine(range, "new header 1"));
    EXPECT_FALSE(drawsLine(range, "app line ten"));

    model->ranges()->showAllChanges();
    ASSERT_EQ(model->displayedScopeKey(), key);
    expectAllChanges("after the range");
    EXPECT_FALSE(model->error().has_value()) << *model->error();
}

// With whitespace hidden, the binary file keeps its placeholder on the page,
// also after a commit range without it and the way back.
TEST_F(ReviewPageLive, HiddenWhitespaceKeepsTheBinaryFile)
{
    const std::string binary = "assets/logo.png";
    const std::string key = model->snapshot().scope.key;
    model->setHideWhitespace(true);
    ASSERT_TRUE(runUntil([&] { return model->displayedScopeKey() != key && !model->displayLoading(); }));
    const std::string hidden = model->displayedScopeKey();
    const auto files = model->displayedSnapshot()->diff.files;
    const auto file = std::find_if(files.begin(), files.end(), [&](const DiffFile& f) { return f.path == binary; });
    ASSERT_NE(file, files.end());
    ASSERT_TRUE(file->binary);

    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(1));
    const auto placeholder = [&] {
        const auto shown = callInPage(page.webView(),
                                      "const header = [...document.querySelectorAll('[data-file-header]')]"
                                      ".find((h) => h.dataset.fileHeader === "
                                          + json(binary).dump() + "); return header?.innerText ?? null;");
        return shown.value && shown.value->is_string() ? shown.value->get<std::string>() : std::string();
    };
    ASSERT_TRUE(settledFile(page, binary, hidden).is_object());
    EXPECT_NE(placeholder().find("Binary file not shown"), std::string::npos);

    ASSERT_TRUE(runUntil([&] { return !model->ranges()->loadingCatalog(); }));
    const auto commits = model->ranges()->visibleCommits();
    blockOn(model->ranges()->choose(CommitRangeChoice::toggling(fixture().sha("C1"), commits, {})));
    ASSERT_TRUE(model->ranges()->active().has_value()) << model->ranges()->error().value_or("");
    ASSERT_TRUE(settledFile(page, "src/app.txt", model->displayedScopeKey()).is_object());
    model->ranges()->showAllChanges();
    ASSERT_EQ(model->displayedScopeKey(), hidden);
    page.model().setSelectedPath(binary);
    EXPECT_TRUE(settledFile(page, binary, hidden).is_object());
    EXPECT_NE(placeholder().find("Binary file not shown"), std::string::npos);
    EXPECT_FALSE(model->error().has_value()) << *model->error();
}

// The composer's "Open in editor" hands its text to the draft editor; what
// the editor does with it decides whether the composer keeps its copy.
enum class EditorEnd { saved, cancelled };

struct EditorOutcome {
    const char* name;
    EditorEnd end;
    bool composerKeepsText;
};

using quillet::test::PrintTo;

class ComposerAfterEditor : public RealEngineReviewTest<testing::TestWithParam<EditorOutcome>> {
protected:
    void SetUp() override
    {
        if (!realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        RealEngineReviewTest::SetUp();
    }
};

// The text of the page's composer; null while none is shown.
constexpr const char* kComposerText = R"JS(
const area = document.querySelector('.review-composer textarea');
return area != null && area.isConnected && area.closest('[hidden]') == null ? area.value : null;
)JS";

TEST_P(ComposerAfterEditor, KeepsItsTextOnlyWhileTheEditorDidNotSaveIt)
{
    const std::string textPath = firstTextFile();
    ASSERT_FALSE(textPath.empty());
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    ASSERT_TRUE(runUntil([&] { return model->details()->loading().empty(); }));
    const std::string scopeKey = page.scopeKey();
    const LineSelection lines{textPath, 1, 1, LineSelection::Side::right};

    page.view().push(PagePush::openComposer(scopeKey, lines, "Typed on the page."));
    ASSERT_TRUE(
        runUntil([&] { return callInPage(page.webView(), kComposerText).value == json("Typed on the page."); }));
    ASSERT_TRUE(callInPage(page.webView(), R"JS(
      const button = [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent.trim() === 'Open in editor');
      button.click();
      return true;)JS")
                    .value.has_value());
    ASSERT_TRUE(runUntil([&] { return model->details()->editor().has_value(); }));
    CommentEditor edited = *model->details()->editor();
    EXPECT_EQ(edited.body, "Typed on the page.");

    if (GetParam().end == EditorEnd::saved) {
        edited.body += " And finished in the editor.";
        spawn(model->details()->saveButtonTapped(edited));
        ASSERT_TRUE(runUntil([&] { return model->details()->drafts().size() == 1 && !model->details()->saving(); }));
    } else {
        model->details()->cancelEditor(edited.id);
    }
    // The page has taken every update the editor's end made once a message
    // posted after it has come round.
    page.settle();
    const json shown = callInPage(page.webView(), kComposerText).value.value_or(json("unread"));
    if (GetParam().composerKeepsText) {
        EXPECT_EQ(shown, json("Typed on the page."));
    } else {
        EXPECT_TRUE(shown.is_null()) << shown.dump();
    }
    model->windowWillClose();
}

INSTANTIATE_TEST_SUITE_P(Ends, ComposerAfterEditor,
                         testing::Values(EditorOutcome{"Saved", EditorEnd::saved, false},
                                         EditorOutcome{"Cancelled", EditorEnd::cancelled, true}),
                         test::rowName);

} // namespace
