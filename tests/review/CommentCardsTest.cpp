// Which threads, local drafts and private notes become cards beside the diff
// lines, what each card carries, and which of them the page gets under each
// comment mode; open-note counts for the file list.

#include "discussion/ReviewDataModel.h"
#include "review/ReviewModel.h"

#include "FakeEngineScenario.h"
#include "ReviewModelTestSupport.h"
#include "ScriptedRequest.h"
#include "support/RowNames.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

using Side = LineSelection::Side;
using Json = nlohmann::json;

// src/a.cpp has known texts (10 new lines, 4 old); src/plain.cpp has none;
// src/new.cpp was renamed from src/old.cpp; a binary and a too-large file.
ReviewSnapshot cardSnapshot()
{
    // The lines below change files by position, so the order of this list matters. The key
    // "s1-key" is also the default scope of cardDraft; a draft with another key gets no card.
    ReviewSnapshot snapshot
        = snapshotWith({"src/a.cpp", "src/plain.cpp", "src/new.cpp", "logo.png", "huge.txt"}, "s1-key");
    // Threads and notes recorded on src/old.cpp are placed on src/new.cpp through this field.
    // Drafts do not follow it.
    snapshot.diff.files[2].oldPath = "src/old.cpp";
    snapshot.diff.files[3].binary = true;
    snapshot.diff.files[4].tooLarge = true;
    FileContents texts;
    texts.path = "src/a.cpp";
    texts.newText = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    texts.oldText = "1\n2\n3\n4";
    snapshot.contents["src/a.cpp"] = texts;
    return snapshot;
}

Json comment(const std::string& id, const std::string& author, const std::string& body)
{
    // A braced list of pairs that each begin with a string becomes a JSON object.
    return {{"id", id}, {"author", author}, {"body", body}, {"createdAt", "2026-01-01T00:00:00Z"}};
}

Json cardThread(const std::string& id, const std::string& path, std::optional<std::int64_t> line,
                std::optional<std::int64_t> startLine = std::nullopt, const std::string& side = "RIGHT",
                bool resolved = false, bool outdated = false, Json comments = nullptr)
{
    // Null stands for the two default comments. An empty array is not null and stays empty, which
    // is how rows describe a thread without comments.
    if (comments.is_null()) {
        comments = Json::array({comment("c1", "octo", "<b>Why?</b>"), comment("c2", "you", "Because.")});
    }
    Json json = {{"id", id},
                 {"path", path},
                 {"side", side},
                 {"isResolved", resolved},
                 {"isOutdated", outdated},
                 {"comments", comments}};
    // An absent line leaves the key out of the record instead of writing a null.
    if (line) {
        json["line"] = *line;
    }
    if (startLine) {
        json["startLine"] = *startLine;
    }
    return json;
}

// As with threads, line is the end and startLine the beginning. With replyTo set, the card's place
// comes from that thread and not from the path, line and side given here.
Json cardDraft(const std::string& id, const std::string& path, std::int64_t line,
               std::optional<std::int64_t> startLine = std::nullopt, const std::string& side = "RIGHT",
               std::optional<std::string> replyTo = std::nullopt, const std::string& scopeKey = "s1-key",
               const std::string& state = "local_draft", const std::string& authorType = "reviewer")
{
    // Going through ReviewDraft and its toJson gives the record the field names the program itself
    // writes. The side lookup is dereferenced unchecked, so side must be a name it knows, such as
    // RIGHT or LEFT.
    ReviewDraft d{id,
                  scopeKey,
                  path,
                  line,
                  startLine,
                  *LineSelection::sideFromName(side),
                  "Draft " + id,
                  authorType,
                  state,
                  std::move(replyTo),
                  "2026-01-01T00:00:00Z"};
    return d.toJson();
}

// Takes two positions: line is the one stored with the note, anchor the one a card is placed by.
// Rows keep line at 1 and move the anchor, so a card placed by line would be caught. Without an
// anchor a note has no card.
Json cardNote(const std::string& id, const std::string& path, std::int64_t line,
              std::optional<PrivateReviewNote::Anchor> anchor, bool done = false, const std::string& side = "RIGHT",
              std::int64_t prNumber = 7)
{
    PrivateReviewNote n;
    n.id = id;
    n.repoId = "repo-1";
    n.prNumber = prNumber;
    n.path = path;
    n.line = line;
    n.side = *LineSelection::sideFromName(side);
    n.body = "Note " + id;
    n.commitSha = "head-sha";
    n.done = done;
    n.createdAt = "2026-01-01T00:00:00Z";
    n.anchor = anchor;
    return n.toJson();
}

PrivateReviewNote::Anchor at(std::int64_t line, std::optional<std::int64_t> startLine = std::nullopt)
{
    return PrivateReviewNote::Anchor{line, startLine};
}

// A live data model of cardSnapshot() whose lists hold exactly the given
// records (threads come with the snapshot, drafts and notes from the engine).
class LoadedData {
public:
    // Threads must be in the snapshot before the model is told of it, whereas drafts and notes
    // arrive as answers to the requests the model then makes.
    LoadedData(const Json& threads, const Json& drafts, const Json& notes)
    {
        snapshot = cardSnapshot();
        for (const auto& t : threads) {
            snapshot.threads.push_back(ReviewThread::fromJson(t));
        }
        // The model starts on a snapshot without files and gets the real one through
        // reviewChanged.
        model = ReviewDataModel::create(snapshotWith({}), request.function());
        model->reviewChanged(snapshot, true);
        // The loop below looks only at requests recorded so far, so the model's requests must have
        // been made by this point.
        ScriptedRequest::settle();
        // Requests are picked by method name, so the order in which the model asks does not
        // matter. Those for other methods stay unanswered.
        for (std::size_t i = 0; i < request.count(); ++i) {
            if (request.at(i).method == "list_drafts") {
                request.succeed(i, drafts);
            } else if (request.at(i).method == "list_notes") {
                request.succeed(i, notes);
            }
        }
    }

    // Declared before model, so it is destroyed after it: the model was given a function taken
    // from this object.
    ScriptedRequest request;
    ReviewSnapshot snapshot;
    std::shared_ptr<ReviewDataModel> model;
};

// --- Which records get a card, and where ------------------------------------

using quillet::test::PrintTo;

// A row that writes {} for a list passes a JSON null, not the default array, because the braces
// replace the default member initializer. Ranging over null visits nothing, so such a row adds no
// threads.
struct Placement {
    const char* name;
    Json threads = Json::array();
    Json drafts = Json::array();
    Json notes = Json::array();
    // The card expected, as id and selection; none when no card shows.
    std::optional<std::pair<std::string, LineSelection>> card = std::nullopt;
};

class CardPlacement : public testing::TestWithParam<Placement> {};

TEST_P(CardPlacement, FollowsTheCurrentDiff)
{
    const auto& row = GetParam();
    LoadedData data(row.threads, row.drafts, row.notes);
    const auto cards = data.model->inlineComments(data.snapshot);
    if (!row.card) {
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(cards.empty()) << cards.front().id;
        return;
    }
    // One record can stand beside another that shows no card, as with a reply on a thread without
    // comments, so the count is checked before the entry.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, row.card->first);
    EXPECT_EQ(cards[0].selection, row.card->second);
}

INSTANTIATE_TEST_SUITE_P(
    Records, CardPlacement,
    testing::Values(
        Placement{"thread_anchored",
                  Json::array({cardThread("t", "src/plain.cpp", 5, 3)}),
                  {},
                  {},
                  {{"t", LineSelection{"src/plain.cpp", 3, 5, Side::right}}}},
        Placement{"thread_left_side",
                  Json::array({cardThread("t", "src/a.cpp", 4, std::nullopt, "LEFT")}),
                  {},
                  {},
                  {{"t", LineSelection{"src/a.cpp", 4, 4, Side::left}}}},
        Placement{"thread_past_the_old_text", Json::array({cardThread("t", "src/a.cpp", 5, std::nullopt, "LEFT")})},
        Placement{"thread_outdated",
                  Json::array({cardThread("t", "src/a.cpp", 2, std::nullopt, "RIGHT", false, true)})},
        Placement{"thread_without_line", Json::array({cardThread("t", "src/a.cpp", std::nullopt)})},
        Placement{"thread_without_comments",
                  Json::array({cardThread("t", "src/a.cpp", 2, std::nullopt, "RIGHT", false, false, Json::array())})},
        Placement{"thread_on_old_path",
                  Json::array({cardThread("t", "src/old.cpp", 2)}),
                  {},
                  {},
                  {{"t", LineSelection{"src/new.cpp", 2, 2, Side::right}}}},
        Placement{"thread_on_file_not_in_diff", Json::array({cardThread("t", "src/gone.cpp", 2)})},
        Placement{
            "reply_draft_on_thread_without_comments",
            Json::array({cardThread("t", "src/plain.cpp", 4, std::nullopt, "RIGHT", false, false, Json::array())}),
            Json::array({cardDraft("d", "src/plain.cpp", 1, std::nullopt, "RIGHT", "t")}),
            {},
            {{"d", LineSelection{"src/plain.cpp", 4, 4, Side::right}}}},
        Placement{"reply_draft_of_unknown_thread",
                  {},
                  Json::array({cardDraft("d", "src/a.cpp", 1, std::nullopt, "RIGHT", "t")})},
        Placement{"reply_draft_of_outdated_thread",
                  Json::array({cardThread("t", "src/a.cpp", 2, std::nullopt, "RIGHT", false, true)}),
                  Json::array({cardDraft("d", "src/a.cpp", 1, std::nullopt, "RIGHT", "t")})},
        Placement{"draft_multi_line",
                  {},
                  Json::array({cardDraft("d", "src/a.cpp", 7, 3)}),
                  {},
                  {{"d", LineSelection{"src/a.cpp", 3, 7, Side::right}}}},
        Placement{"draft_last_line_of_known_text",
                  {},
                  Json::array({cardDraft("d", "src/a.cpp", 10)}),
                  {},
                  {{"d", LineSelection{"src/a.cpp", 10, 10, Side::right}}}},
        Placement{"draft_past_the_known_text", {}, Json::array({cardDraft("d", "src/a.cpp", 11)})},
        Placement{"draft_line_eleven_without_texts",
                  {},
                  Json::array({cardDraft("d", "src/plain.cpp", 11)}),
                  {},
                  {{"d", LineSelection{"src/plain.cpp", 11, 11, Side::right}}}},
        Placement{"draft_at_the_line_limit",
                  {},
                  Json::array({cardDraft("d", "src/plain.cpp", 10000000)}),
                  {},
                  {{"d", LineSelection{"src/plain.cpp", 10000000, 10000000, Side::right}}}},
        Placement{"draft_past_the_line_limit", {}, Json::array({cardDraft("d", "src/plain.cpp", 10000001)})},
        Placement{"draft_start_after_end", {}, Json::array({cardDraft("d", "src/plain.cpp", 3, 4)})},
        Placement{"draft_on_old_path", {}, Json::array({cardDraft("d", "src/old.cpp", 1)})},
        Placement{"draft_on_binary_file", {}, Json::array({cardDraft("d", "logo.png", 1)})},
        Placement{"draft_on_too_large_file", {}, Json::array({cardDraft("d", "huge.txt", 1)})},
        Placement{"draft_of_other_scope",
                  {},
                  Json::array({cardDraft("d", "src/a.cpp", 1, std::nullopt, "RIGHT", std::nullopt, "s0-key")})},
        Placement{"note_by_anchor",
                  {},
                  {},
                  Json::array({cardNote("n", "src/a.cpp", 1, at(6, 5))}),
                  {{"n", LineSelection{"src/a.cpp", 5, 6, Side::right}}}},
        Placement{"note_done_still_shows",
                  {},
                  {},
                  Json::array({cardNote("n", "src/plain.cpp", 1, at(2), true)}),
                  {{"n", LineSelection{"src/plain.cpp", 2, 2, Side::right}}}},
        Placement{"note_on_old_path",
                  {},
                  {},
                  Json::array({cardNote("n", "src/old.cpp", 1, at(3))}),
                  {{"n", LineSelection{"src/new.cpp", 3, 3, Side::right}}}},
        Placement{"note_without_anchor", {}, {}, Json::array({cardNote("n", "src/a.cpp", 1, std::nullopt)})},
        Placement{"note_anchor_past_the_text", {}, {}, Json::array({cardNote("n", "src/a.cpp", 1, at(11))})},
        Placement{"note_left_side",
                  {},
                  {},
                  Json::array({cardNote("n", "src/a.cpp", 1, at(4), false, "LEFT")}),
                  {{"n", LineSelection{"src/a.cpp", 4, 4, Side::left}}}}),
    test::rowName);

TEST(CommentCards, ReplyDraftSitsOnItsThreadsCurrentLines)
{
    LoadedData data(Json::array({cardThread("t", "src/old.cpp", 4, 2)}),
                    Json::array({cardDraft("d", "src/other.cpp", 9, std::nullopt, "LEFT", "t")}), Json::array());
    const auto cards = data.model->inlineComments(data.snapshot);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].id, "d");
    EXPECT_EQ(cards[1].selection, (LineSelection{"src/new.cpp", 2, 4, Side::right}));
}

// --- What a card carries ----------------------------------------------------

TEST(CommentCards, FieldsByKindAndOrderByGroup)
{
    // Sources listed so that line order and group order disagree.
    LoadedData data(
        Json::array({cardThread("t1", "src/a.cpp", 9, std::nullopt, "RIGHT", true), cardThread("t2", "src/a.cpp", 1)}),
        Json::array(
            {cardDraft("d1", "src/a.cpp", 2, std::nullopt, "RIGHT", std::nullopt, "s1-key", "local_draft", "agent"),
             cardDraft("d2", "src/a.cpp", 3)}),
        Json::array({cardNote("n1", "src/a.cpp", 1, at(1), true)}));
    const auto cards = data.model->inlineComments(data.snapshot);
    std::vector<std::string> ids;
    for (const auto& card : cards) {
        // The kind is joined to the id so that a card in the wrong group is visible in the failure
        // message.
        ids.push_back(card.kind + ":" + card.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"thread:t1", "thread:t2", "draft:d1", "draft:d2", "note:n1"}));

    const auto& resolved = cards[0];
    EXPECT_EQ(resolved.status, "Resolved");
    // Body and author come from the thread's first comment, c1 by octo, while the count covers its
    // reply as well. The markup stays as it was typed.
    EXPECT_EQ(resolved.body, "<b>Why?</b>");
    EXPECT_EQ(resolved.author, "octo");
    EXPECT_EQ(resolved.commentCount, 2);
    ASSERT_TRUE(resolved.thread.has_value());
    EXPECT_EQ(resolved.thread->id, "t1");
    // A card holds the one record it was made from; the other two members stay empty.
    EXPECT_FALSE(resolved.draft || resolved.note);
    EXPECT_EQ(cards[1].status, "Open");

    // The author follows the draft's authorType: d1 was made with "agent", d2 with the default
    // "reviewer".
    EXPECT_EQ(cards[2].author, "Agent");
    EXPECT_EQ(cards[3].author, "You");
    EXPECT_EQ(cards[2].status, "Local draft");
    EXPECT_EQ(cards[2].body, "Draft d1");
    // A draft has no comment list and counts as one comment.
    EXPECT_EQ(cards[2].commentCount, 1);
    ASSERT_TRUE(cards[2].draft.has_value());
    EXPECT_FALSE(cards[2].thread || cards[2].note);

    EXPECT_EQ(cards[4].author, "You");
    // The status is the same for open and done notes. That n1 is done can only be read from the
    // embedded record, checked below.
    EXPECT_EQ(cards[4].status, "Private note");
    EXPECT_EQ(cards[4].body, "Note n1");
    ASSERT_TRUE(cards[4].note.has_value());
    EXPECT_TRUE(cards[4].note->done);
}

TEST(CommentCards, JsonCarriesOnlyTheEmbeddedRecordOfItsKind)
{
    LoadedData data(Json::array({cardThread("t1", "src/a.cpp", 2, 1)}), Json::array({cardDraft("d1", "src/a.cpp", 3)}),
                    Json::array({cardNote("n1", "src/a.cpp", 1, at(1))}));
    const auto cards = data.model->inlineComments(data.snapshot);
    ASSERT_EQ(cards.size(), 3u);
    const Json threadCard = cards[0].toJson();
    EXPECT_EQ(threadCard["id"], "t1");
    EXPECT_EQ(threadCard["kind"], "thread");
    EXPECT_EQ(threadCard["selection"],
              (Json{{"path", "src/a.cpp"}, {"startLine", 1}, {"endLine", 2}, {"side", "RIGHT"}}));
    // Bodies go to the page as plain strings, exactly as written.
    EXPECT_EQ(threadCard["body"], "<b>Why?</b>");
    EXPECT_EQ(threadCard["commentCount"], 2);
    // The embedded record is the same JSON that the record's own toJson gives, so the page sees
    // one shape in both places.
    EXPECT_EQ(threadCard["thread"], cards[0].thread->toJson());
    // The keys for other kinds are missing altogether, not present with a null value.
    EXPECT_FALSE(threadCard.contains("draft"));
    EXPECT_FALSE(threadCard.contains("note"));
    const Json draftCard = cards[1].toJson();
    EXPECT_EQ(draftCard["draft"], cards[1].draft->toJson());
    EXPECT_FALSE(draftCard.contains("thread"));
    const Json noteCard = cards[2].toJson();
    EXPECT_EQ(noteCard["note"]["id"], "n1");
    EXPECT_EQ(noteCard["status"], "Private note");
    EXPECT_FALSE(noteCard.contains("thread") || noteCard.contains("draft"));
}

// --- Open note counts -------------------------------------------------------

TEST(CommentCards, OpenNoteCountsByCurrentPath)
{
    // Each note tests one rule: n1 and n2 sit on the old path, n2 also lacks an anchor, n3 is
    // done, n4 is the plain case, and the file of n5 is not in the diff.
    LoadedData data(
        Json::array(), Json::array(),
        Json::array({cardNote("n1", "src/old.cpp", 1, at(1)), cardNote("n2", "src/old.cpp", 2, std::nullopt),
                     cardNote("n3", "src/new.cpp", 1, at(1), true), cardNote("n4", "src/a.cpp", 1, at(1)),
                     cardNote("n5", "src/elsewhere.cpp", 1, at(1))}));
    // A note of another pull request never reaches the list (the loader
    // filters it), and is not counted even when counted directly.
    const auto counts = data.model->openNoteCounts(data.snapshot);
    // The 2 for src/new.cpp is n1 plus n2: both move to the current path, and an open note counts
    // even without lines to show it on. The done n3 and the stray n5 add nothing, and files
    // without open notes have no entry.
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"src/new.cpp", 2}, {"src/a.cpp", 1}}));

    // Only this copy changes. The model still holds the same notes, so the empty results come from
    // comparing the pull request number in the snapshot passed in.
    auto otherPR = data.snapshot;
    otherPR.scope.prNumber = 8;
    EXPECT_TRUE(data.model->openNoteCounts(otherPR).empty());
    EXPECT_TRUE(data.model->inlineComments(otherPR).empty());
}

// --- Comment modes on the review model --------------------------------------

// A loaded live review of src/size.cpp and README.md whose lists hold one
// card on each side of src/size.cpp and one on README.md.
class DisplayedComments : public testing::Test {
protected:
    DisplayedComments()
    {
        // The scripted replies are set here, before loaded() starts the model, so that its first
        // requests already get them.
        engine.method("get_threads") = {{"result",
                                         Json::array({cardThread("t-left", "src/size.cpp", 1, std::nullopt, "LEFT"),
                                                      cardThread("t-size", "src/size.cpp", 2)})}};
        // The draft names the scope key "s1-fixture" because the default belongs to
        // cardSnapshot(), and a draft of another scope gets no card.
        engine.method("list_drafts") = {
            {"result",
             Json::array({cardDraft("d-readme", "README.md", 1, std::nullopt, "RIGHT", std::nullopt, "s1-fixture")})}};
        engine.method("list_notes") = {{"result", Json::array({cardNote("n-readme", "README.md", 1, at(1))})}};
        // The range shows README.md only.
        engine.method("get_range_diff") = {{"result",
                                            {{"diff",
                                              {{"scopeKey", "s1-fixture"},
                                               {"patch", ""},
                                               {"files", {engine.method("get_diff")["result"]["files"][1]}}}},
                                             {"oldRev", "c1"},
                                             {"baseMergesRemoved", false}}}};
    }

    // Called by each test after it has made its own changes to the replies, as the model reads
    // them while loading.
    std::shared_ptr<ReviewModel> loaded()
    {
        // The placeholder snapshot has no files; the real review comes in with loadReviewWindow.
        auto model = ReviewModel::create(snapshotWith({}, "placeholder"), engine.client(),
                                         ReviewPreferences::makeNonPersisting());
        model->setWindowKey(ReviewWindowKey{"repo-1", 7});
        blockOn(model->loadReviewWindow(ReviewWindowKey{"repo-1", 7}));
        // Waiting for the window load is not enough: threads, drafts and notes are tracked by
        // their own loading set, and reading cards before it is empty could miss some. This is a
        // non-fatal check, so a timeout is reported and the model is still returned.
        EXPECT_TRUE(waitUntil("the discussion loaded", [&] { return model->details()->loading().empty(); }));
        return model;
    }

    static std::vector<std::string> ids(const std::vector<ReviewCommentCard>& cards)
    {
        std::vector<std::string> out;
        for (const auto& card : cards) {
            out.push_back(card.id);
        }
        return out;
    }

    // GoogleTest builds a new fixture for each test, so replies changed in one test do not reach
    // the next.
    FakeEngineScenario engine{"engine-load.json"};
};

TEST_F(DisplayedComments, ModeDecidesWhichCardsThePageGets)
{
    auto model = loaded();
    ASSERT_TRUE(model->live());
    EXPECT_EQ(model->commentMode(), "full");
    // Both sides and both files are present in full mode, in the order threads, drafts, notes. The
    // steps below each take away from this list of four.
    EXPECT_EQ(ids(model->displayedComments()), (std::vector<std::string>{"t-left", "t-size", "d-readme", "n-readme"}));

    // A range up to the head: right-side cards on lines the range shows.
    blockOn(model->ranges()->choose(CommitRangeChoice{"c1", "head", CommitRangeChoice::Kind::commits, {"c2"}}));
    ASSERT_EQ(model->commentMode(), "new-side");
    // t-left is dropped for its side. t-size is on the right side, but its file src/size.cpp is
    // not in the range.
    EXPECT_EQ(ids(model->displayedComments()), (std::vector<std::string>{"d-readme", "n-readme"}));
    // Cards keep the pull request's own lines.
    EXPECT_EQ(model->displayedComments()[0].selection, (LineSelection{"README.md", 1, 1, Side::right}));

    // A range that stops before the head shows no cards.
    blockOn(model->ranges()->choose(CommitRangeChoice{"c1", "c2", CommitRangeChoice::Kind::commits, {"c2"}}));
    // The chosen range ends at c2 instead of the head.
    ASSERT_EQ(model->commentMode(), "none");
    EXPECT_TRUE(model->displayedComments().empty());

    model->ranges()->showAllChanges();
    // Leaving the range brings all four cards back, so the earlier modes only filtered them and
    // removed nothing.
    EXPECT_EQ(ids(model->displayedComments()).size(), 4u);

    // Hidden whitespace shows none at all.
    model->setHideWhitespace(true);
    // The variant is loaded after the setting changes, so the test waits until loading has ended
    // and the mode has switched before it looks at the cards.
    ASSERT_TRUE(waitUntil("the whitespace variant is shown",
                          [&] { return !model->displayLoading() && model->commentMode() == "none"; }));
    EXPECT_TRUE(model->displayedComments().empty());
    model->windowWillClose();
}

// --- Opening a private note from the inspector ------------------------------

struct NoteOpening {
    const char* name;
    Json note;
    // The file selected afterwards and the lines focused, if any.
    std::optional<std::string> selectedPath;
    // Left empty, this also requires that the focus sequence does not move.
    std::optional<LineSelection> focused = std::nullopt;
    // The status afterwards; empty when it stays as it was.
    std::string status = {};
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from DisplayedComments.
class PrivateNoteOpening : public DisplayedComments, public testing::WithParamInterface<NoteOpening> {};

TEST_P(PrivateNoteOpening, OpensTheNotesFileAndLines)
{
    const auto& row = GetParam();
    // docs/guide.md was moved from docs/old.md.
    auto& files = engine.method("get_diff")["result"]["files"];
    // files refers into the scripted reply itself, so this adds the renamed file to what the
    // engine will answer. It has to happen before loaded() asks for the diff.
    files.push_back({{"path", "docs/guide.md"},
                     {"oldPath", "docs/old.md"},
                     {"status", "renamed"},
                     {"binary", false},
                     {"tooLarge", false},
                     {"additions", 1},
                     {"deletions", 0}});
    // Replaces the fixture's list, so the row's note is the only one the model knows.
    engine.method("list_notes") = {{"result", Json::array({row.note})}};
    auto model = loaded();
    ASSERT_TRUE(model->live());
    // Starts on a file that no row's note belongs to, so a changed selection can only come from
    // opening the note.
    model->setSelectedPath("src/size.cpp");
    // Status and focus are read after loading and selecting, so that changes made by those steps
    // are not put down to opening the note.
    const auto statusBefore = model->status();
    const auto focusBefore = model->focusSequence();

    // The id asked for is fixed. The unknown_note row stores its note as "other", so the lookup
    // finds nothing.
    blockOn(model->showPrivateNote("n"));
    EXPECT_EQ(model->selectedPath(), row.selectedPath);
    if (row.focused) {
        EXPECT_EQ(model->agentFocus(), row.focused);
        // One step exactly: opening a note must focus once, not once for the file and again for
        // the lines.
        EXPECT_EQ(model->focusSequence(), focusBefore + 1);
    } else {
        EXPECT_EQ(model->focusSequence(), focusBefore);
    }
    // An empty status in the row means the earlier text must remain, so a row cannot ask for a
    // status that has been cleared.
    EXPECT_EQ(model->status(), row.status.empty() ? statusBefore : row.status);
    model->windowWillClose();
}

// A note on docs/old.md opens docs/guide.md on its anchored lines, 1 to 2. When the lines are gone
// the file still opens, without focus, and the status says why. When the file is not in the diff
// the selection stays on src/size.cpp and the status names the missing path. An unknown id changes
// nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Notes, PrivateNoteOpening,
    testing::Values(NoteOpening{"anchored", cardNote("n", "README.md", 1, at(1)), "README.md",
                                LineSelection{"README.md", 1, 1, Side::right}},
                    NoteOpening{"file_moved", cardNote("n", "docs/old.md", 1, at(2, 1)), "docs/guide.md",
                                LineSelection{"docs/guide.md", 1, 2, Side::right}},
                    NoteOpening{"lines_gone", cardNote("n", "README.md", 1, std::nullopt), "README.md", std::nullopt,
                                "Opened README.md. This note\u2019s original lines are no longer available."},
                    NoteOpening{"file_not_in_diff", cardNote("n", "src/removed.cpp", 1, at(1)), "src/size.cpp",
                                std::nullopt, "This note\u2019s file is not in the current PR diff: src/removed.cpp"},
                    NoteOpening{"unknown_note", cardNote("other", "README.md", 1, at(1)), "src/size.cpp",
                                std::nullopt}),
    test::rowName);

TEST_F(DisplayedComments, ClosingWindowOpensNoNote)
{
    // This is the note of the anchored row above, which does open README.md while the window stays
    // open.
    engine.method("list_notes") = {{"result", Json::array({cardNote("n", "README.md", 1, at(1))})}};
    auto model = loaded();
    model->setSelectedPath("src/size.cpp");
    // Closing has to come before the call below, as the test is about a request that arrives once
    // the window is going away.
    model->windowWillClose();
    blockOn(model->showPrivateNote("n"));
    // Still the file chosen before closing, so the late request left the selection alone.
    EXPECT_EQ(model->selectedPath(), "src/size.cpp");
}

} // namespace
