// Drafts over the engine's stdio: create, update, delete, list, outdated
// drafts, their validation and the drafts://changed event.

#include "HostClient.h"
#include "ScopeFixture.h"
#include "support/RowNames.h"
#include "support/Validation.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

// GoogleTest builds a new fixture object for each test, so each one starts with its own seeded
// engine and an empty list of drafts.
class DraftTest : public testing::Test {
protected:
    HostClient& engine() { return *m_seed.engine; }
    const ScopeFixture& fixture() const { return m_seed.fixture; }

    json draftParams(const std::string& body = "Looks off by one.") const
    {
        return {
            {"scopeKey", fixture().scopeKey}, {"path", "src/app.txt"}, {"line", 7}, {"side", "RIGHT"}, {"body", body}};
    }

    json listDrafts() { return engine().result("list_drafts", {{"scopeKey", fixture().scopeKey}}); }

    SeededEngine m_seed;
};

void expectDraftsChanged(HostClient& engine, const std::string& scopeKey)
{
    const auto event = engine.waitEvent("drafts://changed");
    ASSERT_TRUE(event) << "no drafts://changed";
    EXPECT_EQ((*event)["jsonrpc"], "2.0");
    EXPECT_EQ((*event)["method"], "event");
    // An event is a JSON-RPC notification and expects no answer, so it carries no id.
    EXPECT_FALSE(event->contains("id"));
    const json& params = (*event)["params"];
    EXPECT_EQ(params["scopeKey"], scopeKey);
    EXPECT_EQ(params["sessionId"], "");
    EXPECT_EQ(params["event"], "drafts://changed");
    // The payload key must be present and null. The event says only which scope changed, and the
    // drafts themselves are fetched with list_drafts.
    ASSERT_TRUE(params.contains("payload"));
    EXPECT_TRUE(params["payload"].is_null());
}

TEST_F(DraftTest, CreateReturnsTheRecordAndAnnouncesIt)
{
    const json draft = engine().result("create_draft", draftParams("  *kept* as typed  \n"));
    EXPECT_TRUE(draft["id"].is_string());
    EXPECT_EQ(draft["scopeKey"], fixture().scopeKey);
    EXPECT_EQ(draft["path"], "src/app.txt");
    EXPECT_EQ(draft["line"], 7);
    // Optional fields that were not given are absent from the record, not null.
    EXPECT_FALSE(draft.contains("startLine"));
    EXPECT_FALSE(draft.contains("replyToThreadId"));
    EXPECT_EQ(draft["side"], "RIGHT");
    EXPECT_EQ(draft["body"], "  *kept* as typed  \n");
    EXPECT_EQ(draft["authorType"], "reviewer");
    EXPECT_EQ(draft["state"], "local_draft");
    // The time is in UTC to the whole second, with a trailing Z and no fraction.
    EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$",
                                     draft["createdAt"].get<std::string>().c_str(), GRegexCompileFlags(0),
                                     GRegexMatchFlags(0)))
        << draft["createdAt"];
    expectDraftsChanged(engine(), fixture().scopeKey);
    // The list must hold exactly the record that create_draft returned, field for field.
    EXPECT_EQ(listDrafts(), json::array({draft}));
}

TEST_F(DraftTest, MultiLineLeftSideAndDeletedFile)
{
    json params = draftParams();
    params["startLine"] = 3;
    params["side"] = "LEFT";
    const json ranged = engine().result("create_draft", params);
    EXPECT_EQ(ranged["startLine"], 3);
    EXPECT_EQ(ranged["line"], 7);
    EXPECT_EQ(ranged["side"], "LEFT");

    params = draftParams();
    params["path"] = "gone.txt";
    params["line"] = 1;
    params["side"] = "LEFT";
    EXPECT_EQ(engine().result("create_draft", params)["path"], "gone.txt");
    // LEFT is still set from the deleted file. The old side of this file is addressed by its new
    // path; the rows below refuse docs/old.md, the path before the rename.
    params["path"] = "docs/new.md";
    EXPECT_EQ(engine().result("create_draft", params)["path"], "docs/new.md");
    EXPECT_EQ(listDrafts().size(), 3u);
}

// One row of the refusal table: how the valid draft is spoiled and what the error must mention, so
// that a refusal for some other reason does not pass.
struct RefusedDraft {
    const char* name;
    json changes;            // merged into valid params; null values remove the key
    const char* messagePart; // expected in the error message
};

class DraftRefusalTest : public DraftTest, public testing::WithParamInterface<RefusedDraft> {};

TEST_P(DraftRefusalTest, IsRefusedAndChangesNothing)
{
    json params = draftParams();
    // A null in the row takes the key out instead of sending null, which is how a missing field is
    // tested.
    for (const auto& [key, value] : GetParam().changes.items()) {
        if (value.is_null()) {
            params.erase(key);
        } else {
            params[key] = value;
        }
    }
    const json response = engine().call("create_draft", params);
    expectValidation(response);
    EXPECT_NE(response["error"]["message"].get<std::string>().find(GetParam().messagePart), std::string::npos)
        << response["error"]["message"];
    EXPECT_EQ(listDrafts(), json::array());
    // A refused draft is neither stored nor announced.
    EXPECT_TRUE(engine().takeEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DraftRefusalTest,
    testing::Values(
        RefusedDraft{"unknownScope", {{"scopeKey", "s1-ffffffffffffffffffffffffffffffff"}}, "no longer known"},
        RefusedDraft{"missingScope", {{"scopeKey", nullptr}}, "\"scopeKey\""},
        RefusedDraft{"pathNotInDiff", {{"path", "README.md"}}, "not a file of this pull request"},
        RefusedDraft{"optionLikePath", {{"path", "--output=/tmp/x"}}, "not a file of this pull request"},
        RefusedDraft{"oldPathOfRename", {{"path", "docs/old.md"}}, "not a file of this pull request"},
        RefusedDraft{"dotDotPath", {{"path", "../src/app.txt"}}, "not a file of this pull request"},
        RefusedDraft{"emptyPath", {{"path", ""}}, "names no file"},
        RefusedDraft{"pathNotText", {{"path", 5}}, "\"path\""}, RefusedDraft{"lineZero", {{"line", 0}}, "\"line\""},
        RefusedDraft{"lineTooLarge", {{"line", 10000001}}, "\"line\""},
        RefusedDraft{"lineFraction", {{"line", 3.5}}, "\"line\""},
        RefusedDraft{"lineAsText", {{"line", "7"}}, "\"line\""},
        RefusedDraft{"missingLine", {{"line", nullptr}}, "\"line\""},
        RefusedDraft{"startAfterEnd", {{"startLine", 8}}, "first line"},
        RefusedDraft{"startLineZero", {{"startLine", 0}}, "\"startLine\""},
        RefusedDraft{"sideLowerCase", {{"side", "right"}}, "\"side\""},
        RefusedDraft{"sideMissing", {{"side", nullptr}}, "\"side\""},
        RefusedDraft{"blankBody", {{"body", " \n\t "}}, "Write something"},
        RefusedDraft{"emptyBody", {{"body", ""}}, "Write something"},
        RefusedDraft{"bodyNotText", {{"body", json::array({"x"})}}, "\"body\""}),
    rowName);

TEST_F(DraftTest, UpdateChangesTheBodyAndAnnouncesIt)
{
    const json draft = engine().result("create_draft", draftParams("first"));
    // The event of the creation has to be taken first, or the check after the update could be met
    // by it.
    ASSERT_TRUE(engine().waitEvent("drafts://changed"));
    const json updated = engine().result("update_draft", {{"id", draft["id"]}, {"body", "second"}});
    EXPECT_EQ(updated["id"], draft["id"]);
    EXPECT_EQ(updated["body"], "second");
    // An edit keeps the id and the creation time; only the text is replaced.
    EXPECT_EQ(updated["createdAt"], draft["createdAt"]);
    expectDraftsChanged(engine(), fixture().scopeKey);
    EXPECT_EQ(listDrafts()[0]["body"], "second");
}

TEST_F(DraftTest, UpdateRefusals)
{
    const json draft = engine().result("create_draft", draftParams("first"));
    // Clears the creation's event, so the final check for no events covers only the two refused
    // updates.
    engine().takeEvents();
    const json unknown = engine().call("update_draft", {{"id", "no-such-draft"}, {"body", "x"}});
    EXPECT_EQ(unknown["error"]["message"], "This draft no longer exists.");
    expectValidation(unknown);
    const json blank = engine().call("update_draft", {{"id", draft["id"]}, {"body", "   "}});
    expectValidation(blank);
    EXPECT_EQ(listDrafts()[0]["body"], "first");
    EXPECT_TRUE(engine().takeEvents().empty());
}

TEST_F(DraftTest, DeleteRemovesAndAMissingDraftIsFine)
{
    const json draft = engine().result("create_draft", draftParams());
    ASSERT_TRUE(engine().waitEvent("drafts://changed"));
    EXPECT_EQ(engine().result("delete_draft", {{"id", draft["id"]}}), true);
    expectDraftsChanged(engine(), fixture().scopeKey);
    EXPECT_EQ(listDrafts(), json::array());
    // Deleting a draft again, or one that never existed, succeeds with the same answer. Nothing
    // changed, so the check below finds no event for either call.
    EXPECT_EQ(engine().result("delete_draft", {{"id", draft["id"]}}), true);
    EXPECT_EQ(engine().result("delete_draft", {{"id", "never-existed"}}), true);
    EXPECT_TRUE(engine().takeEvents().empty());
    // A missing draft is fine, but an id that is not text is still a bad request.
    expectValidation(engine().call("delete_draft", {{"id", 5}}));
}

TEST_F(DraftTest, DraftsOfOtherScopesAreOutdated)
{
    json params = draftParams("written on the earlier push");
    params["scopeKey"] = fixture().earlierScopeKey;
    const json earlier = engine().result("create_draft", params);
    const json current = engine().result("create_draft", draftParams("current"));

    EXPECT_EQ(listDrafts(), json::array({current}));
    EXPECT_EQ(engine().result("list_outdated_drafts", {{"scopeKey", fixture().scopeKey}}), json::array({earlier}));
    // "Outdated" means belonging to another scope, not being older: seen from the earlier push,
    // the draft on the current one is listed here.
    EXPECT_EQ(engine().result("list_outdated_drafts", {{"scopeKey", fixture().earlierScopeKey}}),
              json::array({current}));
    expectValidation(engine().call("list_outdated_drafts", {{"scopeKey", "nope"}}));
    expectValidation(engine().call("list_drafts", {{"scopeKey", "nope"}}));
}

TEST_F(DraftTest, DraftsSurviveARestart)
{
    const json a = engine().result("create_draft", draftParams("one"));
    const json b = engine().result("create_draft", draftParams("two"));
    // The second draft is edited before the restart, so both a creation and a later change must
    // have been stored.
    engine().result("update_draft", {{"id", b["id"]}, {"body", "two, edited"}});
    engine().restart();
    const json drafts = listDrafts();
    ASSERT_EQ(drafts.size(), 2u);
    // The first draft comes back identical and still first. Creation times have whole seconds, so
    // two quick drafts can share one, and the order must hold even then.
    EXPECT_EQ(drafts[0], a);
    EXPECT_EQ(drafts[1]["body"], "two, edited");
}

} // namespace
} // namespace quillet::test
