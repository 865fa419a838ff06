// Cards activated on the diff page, showing a thread, opening the reply sheet
// and the review submission sheet.

#include "LiveReviewFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// Each test scripts the engine's threads, drafts, notes or repositories as JSON, loads a live
// model from them, and then runs one user action to its end with blockOn or a direct call. Results
// are read from the model's details, which hold the tab, editor and reply sheet, and from its
// submission sheet. Answers must be scripted before fixture.loaded(), since loading already
// fetches them. Request counts tell a fresh load from the use of data already held.
nlohmann::json draft(const std::string& id, const std::string& scopeKey, const std::string& state = "local_draft")
{
    return {{"id", id},
            {"scopeKey", scopeKey},
            {"path", "README.md"},
            {"line", 1},
            {"side", "RIGHT"},
            {"body", "Rename."},
            {"authorType", "user"},
            {"state", state},
            {"createdAt", "2026-01-01T00:00:00Z"}};
}

nlohmann::json thread(const std::string& id)
{
    return {{"id", id},
            {"path", "README.md"},
            {"line", 1},
            {"side", "RIGHT"},
            {"isResolved", false},
            {"isOutdated", false},
            {"comments", nlohmann::json::array()}};
}

nlohmann::json note(const std::string& id)
{
    return {{"id", id},      {"repoId", "repo-1"},  {"prNumber", 7},          {"path", "README.md"},
            {"line", 1},     {"side", "RIGHT"},     {"body", "Remember."},    {"commitSha", "head"},
            {"done", false}, {"createdAt", "2026"}, {"anchor", {{"line", 1}}}};
}

class ThreadActionsTest : public testing::Test {
protected:
    // The fixture member is built before this body runs, and a test body runs after it, so a test
    // can still replace an answer before it loads the model.
    ThreadActionsTest()
    {
        fixture.engine.method("get_threads") = {{"result", {thread("t1")}}};
        // Only d1 can be opened for editing: d0 belongs to another scope key and d2 has the right
        // key but is already submitted.
        fixture.engine.method("list_drafts") = {{"result",
                                                 {draft("d0", "s0-old"), draft("d1", LiveReviewFixture::kScope),
                                                  draft("d2", LiveReviewFixture::kScope, "submitted")}}};
        fixture.engine.method("list_notes") = {{"result", {note("n1")}}};
    }

    LiveReviewFixture fixture;
};

using quillet::test::PrintTo;

struct ActivationCase {
    const char* name;
    const char* kind;
    const char* id;
    // The record the editor opens, if any.
    std::optional<std::string> edits;
    // The tab expected afterwards. The test starts on feedback, so feedback here means that the
    // activation changed nothing.
    ReviewDataModel::Tab tab;
    bool focuses;
};

// ThreadActionsTest is already a gtest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CardActivation : public ThreadActionsTest, public testing::WithParamInterface<ActivationCase> {};

TEST_P(CardActivation, BringsTheItemForward)
{
    auto model = fixture.loaded();
    ASSERT_EQ(model->details()->threads().size(), 1u);
    // No row's item lives on the feedback tab, so any move to drafts, notes or threads shows up.
    model->details()->setTab(ReviewDataModel::Tab::feedback);
    blockOn(model->activateComment(LiveReviewFixture::kScope, GetParam().kind, GetParam().id));
    const auto& editor = model->details()->editor();
    // No editor and an editor without a record both compare as none.
    EXPECT_EQ(editor ? editor->recordID : std::nullopt, GetParam().edits);
    EXPECT_EQ(model->details()->tab(), GetParam().tab);
    EXPECT_EQ(model->focusSequence(), GetParam().focuses ? 1 : 0);
}

using Tab = ReviewDataModel::Tab;

// Only a loaded thread moves the focus; drafts and notes open the editor instead. In the last row
// t1 is a loaded thread, but the kind does not match, so the id alone brings nothing forward.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CardActivation,
    testing::Values(ActivationCase{"draft_of_this_scope", "draft", "d1", "d1", Tab::drafts, false},
                    ActivationCase{"draft_of_an_earlier_push", "draft", "d0", std::nullopt, Tab::feedback, false},
                    ActivationCase{"draft_already_submitted", "draft", "d2", std::nullopt, Tab::feedback, false},
                    ActivationCase{"note", "note", "n1", "n1", Tab::notes, false},
                    ActivationCase{"unknown_note", "note", "n9", std::nullopt, Tab::feedback, false},
                    ActivationCase{"thread", "thread", "t1", std::nullopt, Tab::threads, true},
                    ActivationCase{"thread_not_loaded", "thread", "t9", std::nullopt, Tab::feedback, false},
                    ActivationCase{"question_not_asked_inline", "question", "p1", std::nullopt, Tab::feedback, false},
                    ActivationCase{"unknown_kind", "comment", "t1", std::nullopt, Tab::feedback, false}),
    test::rowName);

TEST_F(ThreadActionsTest, ActivationWithAStaleKeyDoesNothing)
{
    auto model = fixture.loaded();
    const auto threadLoads = fixture.engine.count("get_threads");
    // Both d1 and t1 exist in the loaded data, so the old key passed in is the only reason nothing
    // happens.
    blockOn(model->activateComment("s0-old", "draft", "d1"));
    blockOn(model->activateComment("s0-old", "thread", "t1"));
    EXPECT_FALSE(model->details()->editor().has_value());
    EXPECT_EQ(model->focusSequence(), 0);
    // Here the key is current but the thread is unknown. Activation gives up without asking the
    // engine again, which the unchanged count confirms.
    blockOn(model->activateComment(LiveReviewFixture::kScope, "thread", "t9"));
    EXPECT_EQ(fixture.engine.count("get_threads"), threadLoads) << "only showThread itself reloads";
}

TEST_F(ThreadActionsTest, ShowThreadLoadsAThreadNotYetKnown)
{
    // An array scripts successive answers: the load gets an empty list, and the request made by
    // showThread gets t1.
    fixture.engine.method("get_threads")
        = nlohmann::json::array({{{"result", nlohmann::json::array()}}, {{"result", {thread("t1")}}}});
    auto model = fixture.loaded();
    ASSERT_TRUE(model->details()->threads().empty());
    blockOn(model->showThread("t1"));
    EXPECT_EQ(model->details()->selectedThreadID(), "t1");
    EXPECT_EQ(model->agentFocus(), LiveReviewFixture::lines("README.md", 1, 1));
}

TEST_F(ThreadActionsTest, ReplySheetOpensForALoadedThread)
{
    auto model = fixture.loaded();
    // Tried first, while no sheet has been opened yet, so an empty preview shows that the unknown
    // id opened none.
    model->replyButtonTapped("t9");
    EXPECT_FALSE(model->details()->reply().preview().has_value());

    model->replyButtonTapped("t1");
    const auto& preview = model->details()->reply().preview();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->thread.id, "t1");
    EXPECT_EQ(preview->url, "https://github.com/acme/widgets/pull/7/files");
    EXPECT_TRUE(preview->live);
    EXPECT_EQ(preview->scope.key, LiveReviewFixture::kScope);
}

// The url is none where no link can be built; the reply sheet must open all the same.
struct LinkCase {
    const char* name;
    const char* repoID;
    const char* owner;
    std::optional<std::string> url;
};

class ReplyLinks : public ThreadActionsTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(ReplyLinks, ComeFromTheReviewsRepository)
{
    // Replaces the repository list before loading, so the link is built from this row's id and
    // owner.
    fixture.engine.method("list_repos")
        = {{"result",
            {{{"id", GetParam().repoID}, {"path", "/work/w"}, {"owner", GetParam().owner}, {"name", "widgets"}}}}};
    auto model = fixture.loaded();
    model->replyButtonTapped("t1");
    // Asserted before the link is compared, since a missing link must not keep the sheet closed.
    ASSERT_TRUE(model->details()->reply().preview().has_value());
    EXPECT_EQ(model->details()->reply().preview()->url, GetParam().url);
}

// With repo-2 listed, the review's own repository is not found, so there is no owner to link to.
// An owner such as acme#x would turn the rest of the address into a fragment, so it gives no link
// instead of a wrong one.
INSTANTIATE_TEST_SUITE_P(Repositories, ReplyLinks,
                         testing::Values(LinkCase{"known", "repo-1", "acme",
                                                  "https://github.com/acme/widgets/pull/7/files"},
                                         LinkCase{"not_listed", "repo-2", "acme", std::nullopt},
                                         LinkCase{"owner_with_a_space", "repo-1", "ac me", std::nullopt},
                                         LinkCase{"owner_with_a_fragment_mark", "repo-1", "acme#x", std::nullopt}),
                         test::rowName);

TEST_F(ThreadActionsTest, ReviewSheetOpensOnFreshlyLoadedDrafts)
{
    auto model = fixture.loaded();
    // Loading the model has already fetched the drafts, so the count is taken here and must rise
    // by exactly one.
    const auto draftLoads = fixture.engine.count("list_drafts");
    blockOn(model->reviewButtonTapped());
    EXPECT_EQ(fixture.engine.count("list_drafts"), draftLoads + 1);
    const auto& sheet = model->submission()->preview();
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->pullRequestURL, "https://github.com/acme/widgets/pull/7");
    EXPECT_EQ(sheet->title, model->sourceName());
    // The sheet and the details must agree on the drafts after the reload.
    EXPECT_EQ(sheet->drafts, model->details()->drafts());
}

TEST_F(ThreadActionsTest, ReviewSheetStaysClosedWhenTheDraftsFailToLoad)
{
    // Copies the constructor's answer, because the next statement overwrites that same entry.
    auto drafts = fixture.engine.method("list_drafts");
    // The first answer lets the model load normally; the second fails the reload made by the
    // review button, whose message must reach the model's error.
    fixture.engine.method("list_drafts")
        = nlohmann::json::array({drafts, FakeEngineScenario::error("The draft store is locked.")});
    auto model = fixture.loaded();
    blockOn(model->reviewButtonTapped());
    EXPECT_FALSE(model->submission()->preview().has_value());
    EXPECT_EQ(model->error(), "The draft store is locked.");
}

TEST(ThreadActionsOfflineTest, OfflineReviewOpensNoSheet)
{
    auto model
        = ReviewModel::create(snapshotWith({"README.md"}), unreachableEngine(), ReviewPreferences::makeNonPersisting());
    // The task must also finish without an engine, as blockOn waits for its end.
    blockOn(model->reviewButtonTapped());
    EXPECT_FALSE(model->submission()->preview().has_value());
}

} // namespace
