// Threads, checks, private notes, replies, review submission and
// previous-review feedback over the real engine on the fixture repository.

#include "FixtureEngine.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace quillet::test {
namespace {

using nlohmann::json;

// The engine with pull request 7 open.
class DiscussionEngine : public FixtureEngine {
protected:
    void SetUp() override
    {
        // The base set-up goes first because openKey() works on the engine and repository of the
        // base fixture. The scope key it returns is what the tests below pass as "scopeKey".
        FixtureEngine::SetUp();
        key = openKey();
    }

    // Linear search by id, returning a copy. A missing id gives a null json, and subscripting that
    // yields null again with size 0, so a test that looks up an absent thread fails its comparison
    // instead of throwing.
    json thread(const json& threads, const std::string& id)
    {
        for (const auto& t : threads)
            if (t["id"] == id)
                return t;
        return nullptr;
    }

    // Scope of pull request 7 at the head the fixture starts with. push() returns a different key
    // and leaves this one as it is, so a test can compare the old and the new scope.
    std::string key;
};

TEST_F(DiscussionEngine, ThreadsAndChecksComeFromTheHostingService)
{
    json threads = engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}});
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(thread(threads, "T_outdated")["isOutdated"], true);
    EXPECT_EQ(thread(threads, "T_current")["comments"].size(), 2u);
    json checks = engine->result("get_checks", {{"repoId", repoId}, {"prNumber", 7}});
    ASSERT_EQ(checks.size(), 4u);
    // The whole object is compared, so an extra field on a check fails here just as a wrong value
    // does. The index also pins the order of the list.
    EXPECT_EQ(checks[1],
              (json{{"name", "lint"},
                    {"status", "completed"},
                    {"conclusion", "failure"},
                    {"url", "https://ci.example.com/lint/1"}}));
    // A check without a conclusion leaves the key out; it is not sent as null.
    EXPECT_FALSE(checks[2].contains("conclusion"));
    // Both methods must refuse the same three inputs: an unknown repository, the number 0, and
    // 404, which is a well-formed number but not one they accept here.
    for (const char* method : {"get_threads", "get_checks"}) {
        SCOPED_TRACE(method);
        expectValidation(engine->call(method, {{"repoId", "nope"}, {"prNumber", 7}}));
        expectValidation(engine->call(method, {{"repoId", repoId}, {"prNumber", 0}}));
        expectValidation(engine->call(method, {{"repoId", repoId}, {"prNumber", 404}}));
    }
}

TEST_F(DiscussionEngine, NotesLiveThroughEditsAndRestarts)
{
    json note = engine->result("create_note",
                               {{"scopeKey", key},
                                {"path", "src/app.txt"},
                                {"line", 12},
                                {"startLine", 10},
                                {"side", "RIGHT"},
                                {"body", "  check this\n"}});
    // Surrounding spaces and the newline come back untouched. Blankness is only a reason to refuse
    // a body, as NoteWritesRefuseBadInput shows, and not a reason to trim one.
    EXPECT_EQ(note["body"], "  check this\n");
    EXPECT_EQ(note["commitSha"], repo.sha("HEAD7"));
    // While the note is listed under the scope it was written on, its anchor equals the lines as
    // given.
    EXPECT_EQ(note["anchor"], (json{{"line", 12}, {"startLine", 10}}));
    EXPECT_EQ(note["done"], false);
    EXPECT_FALSE(note.contains("doneAt"));
    const std::string id = note["id"];

    json done = engine->result("set_note_done", {{"id", id}, {"done", true}});
    EXPECT_EQ(done["done"], true);
    EXPECT_TRUE(done.contains("doneAt"));
    // Editing comes after marking as done on purpose: the new body must not reopen the note.
    json edited = engine->result("update_note", {{"id", id}, {"body", "edited"}});
    EXPECT_EQ(edited["body"], "edited");
    EXPECT_EQ(edited["done"], true);
    json reopened = engine->result("set_note_done", {{"id", id}, {"done", false}});
    // "doneAt" exists only while the note is done, so reopening removes the key instead of
    // blanking it.
    EXPECT_FALSE(reopened.contains("doneAt"));

    // After the restart the list has to come from what was stored, which covers the edited body as
    // well as the note itself.
    engine->restart();
    json notes = engine->result("list_notes", {{"scopeKey", key}});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["body"], "edited");
    EXPECT_EQ(engine->result("delete_note", {{"id", id}}), true);
    EXPECT_EQ(engine->result("delete_note", {{"id", id}}), true) << "deleting twice is not an error";
    EXPECT_EQ(engine->result("list_notes", {{"scopeKey", key}}), json::array());
}

TEST_F(DiscussionEngine, NoteAnchorsFollowPushes)
{
    // Lines 20-21 (RIGHT) sit below the change; line 5 gets rewritten.
    json below = engine->result("create_note",
                                {{"scopeKey", key},
                                 {"path", "src/app.txt"},
                                 {"line", 21},
                                 {"startLine", 20},
                                 {"side", "RIGHT"},
                                 {"body", "below"}});
    // With no "startLine" this is a single-line note, and its anchor later has "line" alone. It
    // sits on the line the push below rewrites.
    json touched = engine->result(
        "create_note",
        {{"scopeKey", key}, {"path", "src/app.txt"}, {"line", 5}, {"side", "RIGHT"}, {"body", "touched"}});
    json left = engine->result(
        "create_note",
        {{"scopeKey", key}, {"path", "src/remove_me.txt"}, {"line", 2}, {"side", "LEFT"}, {"body", "old side"}});
    const std::string pushed = push([](std::string text) {
        text.replace(text.find("app line 2\n"), 11, "app line two\n");
        return "top 1\ntop 2\n" + text;
    });
    // The rest depends on the push giving a new scope. With the same key, the notes would be
    // listed against the code they were written on and nothing would have to move.
    ASSERT_NE(pushed, key);
    json notes = engine->result("list_notes", {{"scopeKey", pushed}});
    ASSERT_EQ(notes.size(), 3u);
    // Notes are told apart by id, so the test doesn't depend on the order of the list.
    for (const auto& note : notes) {
        if (note["id"] == below["id"]) {
            EXPECT_EQ(note["anchor"], (json{{"line", 23}, {"startLine", 22}}));
        } else if (note["id"] == touched["id"]) {
            // A rewritten line has no counterpart in the new head, so the anchor is left out
            // altogether. The note is still listed, with the line it was written on.
            EXPECT_FALSE(note.contains("anchor")) << note.dump();
            EXPECT_EQ(note["line"], 5) << "the stored lines stay as written";
        } else {
            // A LEFT note counts lines on the old side of the diff, which a push to the head does
            // not shift as long as the merge base stays the same.
            EXPECT_EQ(note["anchor"], (json{{"line", 2}})) << "merge base unchanged";
        }
    }
    // The old scope still sees its own lines.
    json old = engine->result("list_notes", {{"scopeKey", key}});
    for (const auto& note : old) {
        if (note["id"] == touched["id"]) {
            EXPECT_EQ(note["anchor"], (json{{"line", 5}}));
        }
    }
}

TEST_F(DiscussionEngine, NoteWritesRefuseBadInput)
{
    // A complete, valid note. Each row below overwrites one key of a copy, so a refusal can only
    // be due to that key.
    const json base{{"scopeKey", key}, {"path", "src/app.txt"}, {"line", 5}, {"side", "RIGHT"}, {"body", "x"}};
    const std::vector<std::pair<std::string, std::pair<std::string, json>>> rows{
        {"blank body", {"body", " \n\t"}},          {"line zero", {"line", 0}},
        {"line too big", {"line", 10000001}},       {"fractional line", {"line", 2.5}},
        {"start after end", {"startLine", 9}},      {"start zero", {"startLine", 0}},
        {"side lower case", {"side", "right"}},     {"path outside diff", {"path", "README.md"}},
        {"unknown scope", {"scopeKey", "s1-ffff"}},
    };
    for (const auto& [name, change] : rows) {
        SCOPED_TRACE(name);
        json params = base;
        params[change.first] = change.second;
        expectValidation(engine->call("create_note", params));
    }
    // The list is checked after all the rows, so one bad note that got stored would show here.
    EXPECT_EQ(engine->result("list_notes", {{"scopeKey", key}}), json::array());
    expectValidation(engine->call("update_note", {{"id", "missing"}, {"body", "x"}}));
    expectValidation(engine->call("set_note_done", {{"id", "missing"}, {"done", true}}));
    // The unchanged base is accepted, which confirms that the rows above failed because of their
    // change and not because of something in the base.
    json note = engine->result("create_note", base);
    expectValidation(engine->call("update_note", {{"id", note["id"]}, {"body", "   "}}));
    // "done" has to be a JSON boolean; text such as "yes" is not converted.
    expectValidation(engine->call("set_note_done", {{"id", note["id"]}, {"done", "yes"}}));
    EXPECT_EQ(engine->result("list_notes", {{"scopeKey", key}})[0]["body"], "x");
}

TEST_F(DiscussionEngine, RepliesPersistAcrossRestarts)
{
    // The reply returns the whole updated thread and not just the new comment. The fixture's
    // thread starts with two comments, so the reply is the third, at index 2.
    json updated
        = engine->result("reply_to_thread", {{"scopeKey", key}, {"threadId", "T_current"}, {"body", "Fixed."}});
    EXPECT_EQ(updated["id"], "T_current");
    ASSERT_EQ(updated["comments"].size(), 3u);
    EXPECT_EQ(updated["comments"][2]["body"], "Fixed.");
    EXPECT_EQ(updated["comments"][2]["author"], "reviewer");
    engine->restart();
    json threads = engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}});
    EXPECT_EQ(thread(threads, "T_current")["comments"].size(), 3u);
    // Saving the service's state must not leave its temporary file behind next to the hosting
    // file.
    EXPECT_FALSE(g_file_test((repo.hostingFile + ".state.json.tmp").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(DiscussionEngine, ReplyRefusalsChangeNothing)
{
    expectValidation(engine->call("reply_to_thread", {{"scopeKey", key}, {"threadId", "T_current"}, {"body", "  "}}));
    expectValidation(engine->call("reply_to_thread", {{"scopeKey", key}, {"threadId", "T_elsewhere"}, {"body", "x"}}));
    expectValidation(engine->call("reply_to_thread", {{"scopeKey", "s1-x"}, {"threadId", "T_current"}, {"body", "x"}}));
    // Here the refusal comes from the hosting service instead of the engine's own checks. Both its
    // kind and its message must reach the caller unchanged.
    repo.inject("reply_to_thread", {{"message", "GitHub refused the reply."}, {"kind", "validation"}});
    json refused = engine->call("reply_to_thread", {{"scopeKey", key}, {"threadId", "T_current"}, {"body", "x"}});
    expectValidation(refused);
    EXPECT_EQ(refused["error"]["message"], "GitHub refused the reply.");
    // The hosting description is read, given an empty "inject" and written back whole, so the
    // injected refusal ends while the rest of the fixture stays as it was.
    json value = repo.hosting();
    value["inject"] = json::object();
    repo.setHosting(value);
    json threads = engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}});
    // Still the two comments of the fixture: none of the four refused replies was posted.
    EXPECT_EQ(thread(threads, "T_current")["comments"].size(), 2u);
}

TEST_F(DiscussionEngine, UncertainReplyFailureIsNotAValidationError)
{
    // Unlike the refusal in the test above, this failure is reported although the reply is stored,
    // so the caller gets an error and the thread still grows.
    repo.inject("reply", {{"message", "The connection dropped."}, {"uncertain", true}});
    json response = engine->call("reply_to_thread", {{"scopeKey", key}, {"threadId", "T_current"}, {"body", "x"}});
    ASSERT_TRUE(response.contains("error"));
    // The two contains() calls guard the lookup, so an error without "data" or without "kind"
    // passes as well. Only the kind "validation" is ruled out, because in these tests it goes with
    // requests that changed nothing.
    EXPECT_FALSE(response["error"].contains("data") && response["error"]["data"].contains("kind")
                 && response["error"]["data"]["kind"] == "validation");
    EXPECT_EQ(response["error"]["message"], "The connection dropped.");
    // It did reach the service.
    json threads = engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}});
    EXPECT_EQ(thread(threads, "T_current")["comments"].size(), 3u);
}

TEST_F(DiscussionEngine, SubmitPostsTheDraftsAndClearsThem)
{
    json one = engine->result("create_draft",
                              {{"scopeKey", key},
                               {"path", "src/app.txt"},
                               {"line", 3},
                               {"startLine", 1},
                               {"side", "RIGHT"},
                               {"body", "Why?"}});
    json two = engine->result(
        "create_draft",
        {{"scopeKey", key}, {"path", "src/remove_me.txt"}, {"line", 2}, {"side", "LEFT"}, {"body", "Keep this"}});
    // Creating the drafts announced changes too. Those events are dropped here so that the one
    // awaited after the submission belongs to the submission.
    engine->takeEvents();
    // submit_review takes the drafts the caller believes it is sending. Passing the list just read
    // makes them match what is stored.
    json drafts = engine->result("list_drafts", {{"scopeKey", key}});
    ASSERT_EQ(drafts.size(), 2u);
    json result = engine->result(
        "submit_review",
        {{"scopeKey", key}, {"event", "REQUEST_CHANGES"}, {"body", "Two things."}, {"expectedDrafts", drafts}});
    // rfind with position 0 can only match at the start, so this is a prefix test; whatever
    // follows the pull request's address is left open.
    EXPECT_EQ(result["url"].get<std::string>().rfind("https://github.com/acme/widgets/pull/7", 0), 0u);
    auto event = engine->waitEvent("drafts://changed");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["params"]["scopeKey"], key);
    EXPECT_EQ(engine->result("list_drafts", {{"scopeKey", key}}), json::array());

    engine->restart();
    json threads = engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}});
    // Three threads from the fixture plus one for each of the two drafts. They are read after a
    // restart, so they cannot come from the engine's memory.
    ASSERT_EQ(threads.size(), 5u);
    bool multiLine = false;
    for (const auto& t : threads)
        if (t["comments"][0]["body"] == "Why?")
            multiLine = t["startLine"] == 1 && t["line"] == 3;
    EXPECT_TRUE(multiLine);
    json statuses = engine->result("review_statuses", {{"repoId", repoId}, {"state", "open"}});
    for (const auto& status : statuses) {
        if (status["prNumber"] == 7) {
            // The submitted review is recorded against the head commit the scope was opened on.
            EXPECT_EQ(status["yourReview"]["commitSha"], repo.sha("HEAD7"));
        }
    }
}

TEST_F(DiscussionEngine, SubmitRefusesStaleOrEmptyReviews)
{
    json draft = engine->result(
        "create_draft", {{"scopeKey", key}, {"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", "Why?"}});
    // Each copy differs from the stored draft in one field, so the rows can tell a changed text
    // from an unknown id.
    json edited = draft;
    edited["body"] = "Something else";
    json foreign = draft;
    foreign["id"] = "not-a-draft";
    // One draft is stored, so an empty list is already a mismatch. In "not a list" the draft is
    // passed without braces, which makes it a JSON object; the braces in the other rows make an
    // array.
    const std::vector<std::pair<std::string, json>> rows{
        {"missing draft", {{"scopeKey", key}, {"event", "COMMENT"}, {"body", "x"}, {"expectedDrafts", json::array()}}},
        {"changed body", {{"scopeKey", key}, {"event", "COMMENT"}, {"body", "x"}, {"expectedDrafts", {edited}}}},
        {"unknown id", {{"scopeKey", key}, {"event", "COMMENT"}, {"body", "x"}, {"expectedDrafts", {foreign}}}},
        {"duplicate", {{"scopeKey", key}, {"event", "COMMENT"}, {"body", "x"}, {"expectedDrafts", {draft, draft}}}},
        {"bad event", {{"scopeKey", key}, {"event", "comment"}, {"body", "x"}, {"expectedDrafts", {draft}}}},
        {"not a list", {{"scopeKey", key}, {"event", "COMMENT"}, {"body", "x"}, {"expectedDrafts", draft}}},
        {"unknown scope", {{"scopeKey", "s1-0"}, {"event", "COMMENT"}, {"body", "x"}, {"expectedDrafts", {draft}}}},
    };
    for (const auto& [name, params] : rows) {
        SCOPED_TRACE(name);
        expectValidation(engine->call("submit_review", params));
    }
    // With the draft gone, an empty expectedDrafts is correct, and the blank body is the only
    // thing left to refuse below.
    engine->result("delete_draft", {{"id", draft["id"]}});
    for (const char* event : {"COMMENT", "REQUEST_CHANGES"}) {
        SCOPED_TRACE(event);
        expectValidation(
            engine->call("submit_review",
                         {{"scopeKey", key}, {"event", event}, {"body", " \n "}, {"expectedDrafts", json::array()}}));
    }
    // Nothing was posted.
    EXPECT_EQ(engine->result("get_threads", {{"repoId", repoId}, {"prNumber", 7}}).size(), 3u);
    // An approval needs neither text nor drafts, unlike the two events above.
    json approved = engine->result(
        "submit_review", {{"scopeKey", key}, {"event", "APPROVE"}, {"body", ""}, {"expectedDrafts", json::array()}});
    EXPECT_TRUE(approved.contains("url"));
}

// The drafts as the application names them: fields and the text's SHA-256.
json byDigest(json drafts)
{
    // The list was passed by value, so the caller's drafts keep their bodies and can be used
    // again.
    for (auto& draft : drafts) {
        const std::string body = draft["body"];
        // The length is passed explicitly, so all of the body's bytes are hashed. GLib returns an
        // allocated string, which the json copies before it is freed.
        gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, body.c_str(), gssize(body.size()));
        draft["bodySha256"] = digest;
        g_free(digest);
        // Dropping the body is what makes the request small: 64 hex digits stand in for up to
        // 60000 characters.
        draft.erase("body");
    }
    return drafts;
}

TEST_F(DiscussionEngine, DraftsLongerThanARequestAreSubmittedByDigest)
{
    // 24 bodies of 60000 characters make 1,440,000 bytes, more than the 1,048,576 checked below.
    // Each body is one repeated letter, 'a' to 'x', so no two drafts share a digest.
    for (int i = 0; i < 24; ++i) {
        engine->result("create_draft",
                       {{"scopeKey", key},
                        {"path", "src/app.txt"},
                        {"line", 3},
                        {"side", "RIGHT"},
                        {"body", std::string(60000, char('a' + i))}});
    }
    const json drafts = engine->result("list_drafts", {{"scopeKey", key}});
    ASSERT_EQ(drafts.size(), 24u);
    ASSERT_GT(drafts.dump().size(), std::size_t(1) << 20) << "the texts alone exceed one request";

    json edited = byDigest(drafts);
    // The value has the length of a SHA-256 in hex, so only the mismatch with the sixth draft's
    // text is wrong. One mismatch among 24 refuses the whole submission.
    edited[5]["bodySha256"] = std::string(64, '0');
    expectValidation(engine->call("submit_review",
                                  {{"scopeKey", key}, {"event", "COMMENT"}, {"body", ""}, {"expectedDrafts", edited}}));
    // The same drafts with their true digests go through, which also shows that the refused
    // attempt used none of them up.
    json result = engine->result(
        "submit_review", {{"scopeKey", key}, {"event", "COMMENT"}, {"body", ""}, {"expectedDrafts", byDigest(drafts)}});
    EXPECT_EQ(result["url"].get<std::string>().rfind("https://github.com/acme/widgets/pull/7", 0), 0u);
    EXPECT_EQ(engine->result("list_drafts", {{"scopeKey", key}}), json::array());
}

TEST_F(DiscussionEngine, SubmitFailureKeepsTheDrafts)
{
    json draft = engine->result(
        "create_draft", {{"scopeKey", key}, {"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", "Why?"}});
    // The service fails after a short delay, once the engine's own checks have accepted the
    // request.
    repo.inject("submit_review", {{"message", "GitHub is down."}, {"delayMs", 50}});
    json response = engine->call("submit_review",
                                 {{"scopeKey", key}, {"event", "COMMENT"}, {"body", ""}, {"expectedDrafts", {draft}}});
    ASSERT_TRUE(response.contains("error"));
    EXPECT_EQ(response["error"]["message"], "GitHub is down.");
    EXPECT_FALSE(response["error"].contains("data") && response["error"]["data"].value("kind", "") == "validation");
    // The draft is still listed after the failure, so the reviewer's text is not lost and can be
    // submitted again.
    EXPECT_EQ(engine->result("list_drafts", {{"scopeKey", key}}).size(), 1u);
}

TEST_F(DiscussionEngine, FeedbackListsTheViewersThreads)
{
    json feedback = engine->result("get_review_feedback", {{"scopeKey", key}});
    EXPECT_EQ(feedback["viewer"], "reviewer");
    EXPECT_EQ(feedback["sinceCommit"], repo.sha("C2"));
    ASSERT_EQ(feedback["threads"].size(), 2u) << "someone else's thread is not the viewer's feedback";
    const json& current = feedback["threads"][0];
    EXPECT_EQ(current["threadId"], "T_current");
    EXPECT_EQ(current["firstBody"], "Why three header lines?");
    EXPECT_EQ(current["lastBody"], "They group the options.");
    EXPECT_EQ(current["lastAuthor"], "octo-author");
    // The last comment is by someone other than the viewer, and that counts as a reply. The
    // outdated thread below has none.
    EXPECT_EQ(current["authorReplied"], true);
    EXPECT_EQ(current["resolved"], false);
    EXPECT_EQ(current["codeChanged"], false);
    const json& outdated = feedback["threads"][1];
    EXPECT_EQ(outdated["outdated"], true);
    EXPECT_EQ(outdated["authorReplied"], false);
    // For an outdated thread the field is left out, which is different from saying that the code
    // has not changed.
    EXPECT_FALSE(outdated.contains("codeChanged"));

    // A push that rewrites the thread's neighbourhood.
    const std::string pushed = push([](std::string text) {
        // One line replaces another of the same search length, so no line moves and the change of
        // text alone has to turn "codeChanged" from false to true.
        text.replace(text.find("app line 3\n"), 11, "app line three\n");
        return text;
    });
    json later = engine->result("get_review_feedback", {{"scopeKey", pushed}});
    EXPECT_EQ(later["threads"][0]["codeChanged"], true);
}

} // namespace
} // namespace quillet::test
