// The review tools an agent reaches through `quillet-host --mcp-bridge`,
// driven by the fixture agent: each call checked against the session's
// pull request, overviews stored and read back after a restart, feedback
// verdicts, file reads confined to the worktree, and the socket and token
// that keep everyone else out.

#include "AgentEngine.h"
#include "support/PeakMemory.h"
#include "support/RowNames.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillet::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using quillet::test::PrintTo;

// One tool call and what must come of it. A null `event` means the call may send none of the
// events the test looks for, which is how the refused rows are written.
struct ToolCase {
    const char* name;
    const char* tool;
    // Sent to the agent as JSON text after the tool's name, so a row can hold arguments the tool
    // does not take.
    json arguments;
    // Part of the tool's answer; an error when `refused`.
    const char* answer;
    // Picks the word after TOOL_RESULT in the answer, where "true" marks an error and "false" a
    // success.
    bool refused;
    // The event a successful call sends, with its payload.
    const char* event;
    // A "scopeKey" in here is only a placeholder: the rows are built before any fixture object
    // exists, so the test puts the real key in. Null stands for an event whose payload is null.
    json payload;
};

// Gives the engine fixture a ToolCase parameter; GoogleTest makes a new fixture object for each
// row, so no row sees another's session.
class ToolCalls : public AgentEngine, public ::testing::WithParamInterface<ToolCase> {};

// Sends the row as a prompt, gathers the events up to the end of that turn, and checks both the
// agent's report of the tool's answer and the events that reached the client.
TEST_P(ToolCalls, AreCheckedAgainstThePullRequest)
{
    const ToolCase& row = GetParam();
    const std::string session = startSession();
    send(session, "P1", std::string("MCP_TOOL ") + row.tool + " " + row.arguments.dump());
    const auto events = eventsUntilTurnEnd("P1");
    const std::string answer = answerOf(events);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. A
    // tool answer that merely quotes TOOL_RESULT further on does not pass.
    EXPECT_EQ(answer.rfind(row.refused ? "TOOL_RESULT true " : "TOOL_RESULT false ", 0), 0u) << answer;
    EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;
    // All six names are looked up for each row, so a call that sends the right event and a second
    // one besides still fails.
    for (const char* name : {"agent://focus", "agent://navigate", "agent://annotation", "agent://feedback",
                             "drafts://changed", "overview://changed"}) {
        const json* event = find(events, name);
        // The null test has to come first, since comparing a std::string with a null pointer is
        // undefined.
        if (row.event != nullptr && std::string(name) == row.event) {
            // ASSERT leaves the test here, before the null pointer would be dereferenced below.
            ASSERT_NE(event, nullptr) << name;
            // A copy, because the row is const and the key must be written into it.
            json expected = row.payload;
            if (expected.is_object() && expected.contains("scopeKey")) {
                expected["scopeKey"] = key;
            }
            // The whole payload is compared, so an extra or missing member fails as well as a
            // wrong value.
            EXPECT_EQ((*event)["payload"], expected);
            EXPECT_EQ((*event)["sessionId"], session);
            EXPECT_EQ((*event)["scopeKey"], key);
        } else {
            // Refused rows have a null `event`, so all six names end up here.
            EXPECT_EQ(event, nullptr) << name << " sent for a refused or other call";
        }
    }
}

// "e" and `marks` combining acute accents: one character on screen.
std::string letterWithMarks(int marks)
{
    // Each mark is two bytes in UTF-8: 30 marks make 61 bytes and 31 make 63. With 0 marks the
    // result is a plain "e".
    std::string text = "e";
    for (int i = 0; i < marks; ++i) {
        text += "\u0301";
    }
    return text;
}

json focus(const char* path, int start, int end, const char* side)
{
    // Each inner pair starts with a string, which makes nlohmann::json build an object here and
    // not an array of arrays.
    return {{"path", path}, {"startLine", start}, {"endLine", end}, {"side", side}};
}

// Refused rows are mostly wrong in one point, so the expected sentence shows which check caught
// them. In focus_past_the_end the start, 30, lies within the 34 lines and only the end, 500, does
// not. The move is asked for by its old path, yet answer and event carry the new one. Rows with 30
// and 31 marks sit on both sides of the limit. The misspelt "start_line" must be refused and not
// ignored, since "startLine" may be left out and the draft would silently cover one line.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToolCalls,
    ::testing::Values(
        ToolCase{"focus_on_the_diff", "focus_lines", focus("src/app.txt", 1, 3, "LEFT"), "src/app.txt", false,
                 "agent://focus", focus("src/app.txt", 1, 3, "LEFT")},
        ToolCase{"focus_by_old_path_of_a_move", "focus_lines", focus("src/old_name.txt", 1, 1, "LEFT"),
                 "src/new_name.txt", false, "agent://focus", focus("src/new_name.txt", 1, 1, "LEFT")},
        ToolCase{"focus_outside_the_diff", "focus_lines", focus("docs/guide.md", 1, 1, "RIGHT"),
                 "not a file of this pull request's diff", true, nullptr, nullptr},
        ToolCase{"focus_past_the_end", "focus_lines", focus("src/app.txt", 30, 500, "RIGHT"), "has 34 lines", true,
                 nullptr, nullptr},
        ToolCase{"focus_new_side_of_a_deleted_file", "focus_lines", focus("src/remove_me.txt", 1, 1, "RIGHT"),
                 "no new (RIGHT) side", true, nullptr, nullptr},
        ToolCase{"focus_in_a_binary_file", "focus_lines", focus("assets/logo.png", 1, 1, "RIGHT"), "binary", true,
                 nullptr, nullptr},
        ToolCase{"focus_backwards", "focus_lines", focus("src/app.txt", 5, 3, "RIGHT"), "must not come after", true,
                 nullptr, nullptr},
        ToolCase{"focus_unknown_side", "focus_lines", focus("src/app.txt", 1, 1, "BOTH"), "side", true, nullptr,
                 nullptr},
        ToolCase{"open_a_file",
                 "open_file",
                 {{"path", "src/app.txt"}},
                 "Opened src/app.txt",
                 false,
                 "agent://navigate",
                 {{"target", {{"type", "file"}, {"path", "src/app.txt"}}}}},
        ToolCase{"show_a_thread",
                 "show_thread",
                 {{"threadId", "T_current"}},
                 "T_current",
                 false,
                 "agent://navigate",
                 {{"target", {{"threadId", "T_current"}}}}},
        ToolCase{"show_a_thread_of_no_pull_request",
                 "show_thread",
                 {{"threadId", "T_elsewhere"}},
                 "not a review thread",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"annotate_a_line",
                 "annotate_line",
                 {{"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", "A header line."}},
                 "Annotated",
                 false,
                 "agent://annotation",
                 {{"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", "A header line."}}},
        ToolCase{"annotate_with_a_long_note",
                 "annotate_line",
                 {{"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", std::string(5000, 'x')}},
                 "longer than 4096",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"annotate_with_a_blank_note",
                 "annotate_line",
                 {{"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", "  "}},
                 "empty",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"verdict_on_a_thread",
                 "report_feedback_verdict",
                 {{"threadId", "T_current"}, {"verdict", "partly_addressed"}, {"note", "Half done."}},
                 "T_current",
                 false,
                 "agent://feedback",
                 {{"scopeKey", nullptr},
                  {"threadId", "T_current"},
                  {"verdict", "partly_addressed"},
                  {"note", "Half done."}}},
        ToolCase{"verdict_not_in_the_list",
                 "report_feedback_verdict",
                 {{"threadId", "T_current"}, {"verdict", "maybe"}, {"note", ""}},
                 "verdict",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"draft_a_comment",
                 "create_draft_comment",
                 {{"path", "src/app.txt"}, {"line", 3}, {"startLine", 2}, {"side", "RIGHT"}, {"body", "Why?"}},
                 "nothing was posted",
                 false,
                 "drafts://changed",
                 nullptr},
        ToolCase{"draft_of_a_letter_with_30_marks",
                 "create_draft_comment",
                 {{"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", letterWithMarks(30)}},
                 "nothing was posted",
                 false,
                 "drafts://changed",
                 nullptr},
        ToolCase{"draft_of_a_letter_with_31_marks",
                 "create_draft_comment",
                 {{"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", letterWithMarks(31)}},
                 "\"body\" holds more than 30 combining marks in a row on one character; no real text needs that "
                 "many.",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"draft_of_a_letter_with_300_marks",
                 "create_draft_comment",
                 {{"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", letterWithMarks(300)}},
                 "\"body\" holds more than 30 combining marks",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"note_of_a_letter_with_31_marks",
                 "annotate_line",
                 {{"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", "See " + letterWithMarks(31)}},
                 "\"note\" holds more than 30 combining marks",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"overview_naming_another_file",
                 "publish_overview",
                 {{"overview", {{"summary", "S"}, {"readingOrder", {{{"path", "docs/guide.md"}}}}}}},
                 "not a file of this pull request's diff",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"overview_without_summary",
                 "publish_overview",
                 {{"overview", {{"sections", json::array()}}}},
                 "summary",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"a_tool_that_does_not_exist", "push_to_github", json::object(), "no review tool", true, nullptr,
                 nullptr},
        // Every schema says "additionalProperties": false.
        ToolCase{"focus_with_an_argument_it_does_not_take",
                 "focus_lines",
                 {{"path", "src/app.txt"}, {"startLine", 1}, {"endLine", 3}, {"side", "LEFT"}, {"colour", "red"}},
                 "focus_lines takes no argument \"colour\"; it takes \"endLine\", \"path\", \"side\" and "
                 "\"startLine\".",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"draft_with_a_misspelt_argument",
                 "create_draft_comment",
                 {{"path", "src/app.txt"}, {"line", 3}, {"start_line", 2}, {"side", "RIGHT"}, {"body", "Why?"}},
                 "create_draft_comment takes no argument \"start_line\"",
                 true,
                 nullptr,
                 nullptr},
        ToolCase{"context_with_an_argument",
                 "get_review_context",
                 {{"scope", "all"}},
                 "get_review_context takes no argument \"scope\"; it takes none.",
                 true,
                 nullptr,
                 nullptr}),
    rowName);

// Reads the draft back through list_drafts, the engine's own request, and does not rely on what
// the agent says it wrote.
TEST_F(AgentEngine, AnAgentDraftIsALocalDraftByTheAgent)
{
    const std::string session = startSession();
    send(session, "P1",
         "MCP_TOOL create_draft_comment "
             + json({{"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", "Why?"}}).dump());
    // The drafts may be listed only after the turn has ended; before that the tool call may not
    // have run yet.
    eventsUntilTurnEnd("P1");
    const json drafts = engine->result("list_drafts", {{"scopeKey", key}});
    // Must stop the test when the list is empty, because indexing a const json array out of range
    // is undefined.
    ASSERT_EQ(drafts.size(), 1u) << drafts.dump();
    // The call passed no author, so this value has to come from the engine.
    EXPECT_EQ(drafts[0]["authorType"], "agent");
    EXPECT_EQ(drafts[0]["body"], "Why?");
    EXPECT_EQ(drafts[0]["line"], 3);
}

// An agent that keeps calling a tool that leaves something for the
// reviewer: it keeps as many as it may, each later call is refused with a
// sentence, and what the reviewer does is not limited by it.
struct BoundedToolCase {
    // Names the row in the test's full name, through rowName.
    const char* name;
    const char* tool;
    json arguments;
    // Has to be larger than `kept`; otherwise there would be no refusal to compare.
    int calls;
    int kept;
    // Compared with the first refusal only, and as the beginning of it.
    const char* refusal;
};

class BoundedTools : public AgentEngine, public ::testing::WithParamInterface<BoundedToolCase> {};

// Makes all calls within one turn and compares three counts: what the agent was told, what events
// arrived and what drafts are stored.
TEST_P(BoundedTools, KeepABoundedNumberAndRefuseTheRest)
{
    const auto& row = GetParam();
    const std::string session = startSession();
    // The count comes before the tool's name, as in "MCP_TOOL_REPEAT 120 create_draft_comment
    // {...}".
    send(session, "P1", "MCP_TOOL_REPEAT " + std::to_string(row.calls) + " " + row.tool + " " + row.arguments.dump());
    // Hundreds of calls run before this turn ends, hence the long wait.
    const auto events = eventsUntilTurnEnd("P1", 120s);
    const std::string answer = answerOf(events);
    // For the annotations row the answer must begin "TOOL_REPEAT ok=200 refused=30 first
    // refusal=This session has attached 200 notes". The 30 is 230 calls less the 200 kept.
    EXPECT_EQ(answer.rfind("TOOL_REPEAT ok=" + std::to_string(row.kept)
                               + " refused=" + std::to_string(row.calls - row.kept) + " first refusal=" + row.refusal,
                           0),
              0u)
        << answer;
    // Counting the events shows that a refused note is not sent to the client either: 230 calls,
    // 200 events.
    const auto annotations
        = std::count_if(events.begin(), events.end(), [](const json& e) { return e["event"] == "agent://annotation"; });
    // Drafts send no annotation, so the other row expects 0.
    EXPECT_EQ(annotations, std::string(row.tool) == "annotate_line" ? row.kept : 0);
    // The reviewer's own draft is written whatever the agents left.
    engine->result("create_draft",
                   {{"scopeKey", key}, {"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"body", "Mine."}});
    // Listed after the reviewer's draft was added, so that one is part of the count.
    const json drafts = engine->result("list_drafts", {{"scopeKey", key}});
    // The drafts row expects 100 + 1 = 101, which shows that the agents' limit of 100 does not
    // count against the reviewer. Notes are not drafts, so the annotations row expects only the
    // reviewer's 1.
    EXPECT_EQ(drafts.size(), std::size_t(std::string(row.tool) == "create_draft_comment" ? row.kept + 1 : 1));
}

// The note of 4000 characters stays under the limit of 4096 for one note, so its refusals can come
// only from the number of notes. The refusal texts differ in scope: notes are counted per session,
// agent drafts per pull request.
INSTANTIATE_TEST_SUITE_P(
    Tools, BoundedTools,
    ::testing::Values(
        BoundedToolCase{
            "annotations", "annotate_line",
            json({{"path", "src/app.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", std::string(4000, 'n')}}), 230, 200,
            "This session has attached 200 notes, as many as it may; put further remarks in your answer "
            "instead."},
        BoundedToolCase{"drafts", "create_draft_comment",
                        json({{"path", "src/app.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", "Why?"}}), 120, 100,
                        "This pull request already has 100 local drafts written by agents, as many as they may keep; "
                        "the reviewer must submit or delete some first."}),
    rowName);

// Follows one overview from the agent's turn to the event, the stored record and the same record
// after a restart.
TEST_F(AgentEngine, TheOverviewIsStoredAndReadBackAfterARestart)
{
    // Null is the answer while nothing is stored. It also shows that the record read later comes
    // from this test's own turn.
    EXPECT_EQ(engine->result("get_overview", {{"scopeKey", key}}), nullptr);
    const std::string session = startSession();
    // The last argument names the action behind the prompt. "queued" is false because no earlier
    // turn is in the way.
    EXPECT_EQ(send(session, "P1", "Generate a PR overview", "generate_overview"), json({{"queued", false}}));
    const auto events = eventsUntilTurnEnd("P1");
    EXPECT_EQ(answerOf(events), "OVERVIEW_PUBLISHED");
    const json* changed = find(events, "overview://changed");
    ASSERT_NE(changed, nullptr);
    // The payload is null: the event only says that something changed, and the overview itself has
    // to be fetched with get_overview.
    EXPECT_EQ(*changed,
              json({{"scopeKey", key}, {"sessionId", session}, {"event", "overview://changed"}, {"payload", nullptr}}));

    // Kept whole, to be compared with the answer after the restart.
    const json record = engine->result("get_overview", {{"scopeKey", key}});
    EXPECT_EQ(record["prNumber"], 7);
    // The record names the commit the overview was written for, here the pull request's head.
    EXPECT_EQ(record["headSha"], repo.sha("HEAD7"));
    EXPECT_EQ(record["agent"], "Local ACP fixture");
    EXPECT_EQ(record["overview"]["summary"], "The fixture agent's overview.");
    // The fixture points at the first file of the diff.
    EXPECT_EQ(record["overview"]["readingOrder"][0]["path"], "assets/logo.png");

    // After this, the overview can come only from what the engine had stored.
    engine->restart();
    // Comparing the full record covers the number, the commit and the agent's name along with the
    // text.
    EXPECT_EQ(engine->result("get_overview", {{"scopeKey", key}}), record);
}

// Compares the agent's own count with the verdict events, one for each thread.
TEST_F(AgentEngine, FeedbackVerdictsArriveForEveryEarlierThread)
{
    const std::string session = startSession();
    send(session, "P1", "Check whether my feedback was addressed", "check_feedback");
    const auto events = eventsUntilTurnEnd("P1");
    EXPECT_EQ(answerOf(events), "VERDICTS 2");
    std::vector<std::string> threads;
    // The turn brings other events too; only the feedback ones are collected, in the order they
    // arrive.
    for (const auto& event : events) {
        if (event["event"] == "agent://feedback") {
            EXPECT_EQ(event["payload"]["scopeKey"], key);
            EXPECT_EQ(event["payload"]["verdict"], "addressed");
            threads.push_back(event["payload"]["threadId"]);
        }
    }
    // Vectors compare by order and length, so a repeated verdict, a third thread or a swapped
    // order fails.
    EXPECT_EQ(threads, (std::vector<std::string>{"T_current", "T_outdated"}));
}

// The fixture agent answers with the prompt it was given, so the test sees the text the engine
// built from the action and not just the short sentence sent here.
TEST_F(AgentEngine, TheRereviewPromptListsTheCommitsSinceTheLastReview)
{
    const std::string session = startSession();
    send(session, "P1", "Summarize changes since my review", "summarize_rereview");
    const std::string prompt = answerOf(eventsUntilTurnEnd("P1"));
    // The fixture's earlier review is on C2; C3 and C4 came after it.
    EXPECT_NE(prompt.find("Their last review was on commit " + repo.sha("C2")), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Polish app.txt"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("src/app.txt"), std::string::npos) << prompt;
}

struct ReadCase {
    const char* name;
    const char* path; // "{worktree}" stands for the session's folder
    // Only the beginning is compared, so what follows "READ_OK " is not checked.
    const char* answer;
};

class FileReads : public AgentEngine, public ::testing::WithParamInterface<ReadCase> {};

// Asks the agent to read one path and compares how its answer starts.
TEST_P(FileReads, StayInsideTheWorktree)
{
    const std::string session = startSession();
    std::string path = GetParam().path;
    // The folder is known only once the session has started, so the rows carry a placeholder.
    // Paths without it are sent as they stand.
    if (const auto at = path.find("{worktree}"); at != std::string::npos) {
        // 10 is the length of "{worktree}", braces included; only that part is replaced and the
        // rest of the path stays.
        path.replace(at, 10, worktrees().at(0));
    }
    send(session, "P1", "READ_FILE " + path);
    const std::string answer = answerOf(eventsUntilTurnEnd("P1"));
    EXPECT_EQ(answer.rfind(GetParam().answer, 0), 0u) << answer;
}

// The climbing path begins with the worktree's own folder, so comparing the start of the text
// would not be enough to refuse it. The relative path names a file that may be read by its
// absolute path, and is refused all the same.
INSTANTIATE_TEST_SUITE_P(Paths, FileReads,
                         ::testing::Values(ReadCase{"a_file_of_the_checkout", "{worktree}/src/app.txt", "READ_OK "},
                                           ReadCase{"outside_the_checkout", "/etc/hostname", "READ_REFUSED"},
                                           ReadCase{"climbing_out_of_the_checkout", "{worktree}/../../engine.sqlite3",
                                                    "READ_REFUSED"},
                                           ReadCase{"a_relative_path", "src/app.txt", "READ_REFUSED"}),
                         rowName);

TEST_F(AgentEngine, AFileOverTheLimitIsRefusedWithoutBeingRead)
{
    // The session comes first, since its worktree is where the file is put.
    const std::string session = startSession();
    const std::string path = worktrees().at(0) + "/huge.bin";
    // 256 MiB of holes: nothing on the disk, all of it in memory once read.
    {
        // Creates an empty file and closes it at the end of the block; truncate needs a file that
        // exists.
        std::ofstream create(path);
    }
    // Grows the file to 268435456 bytes without writing any.
    ASSERT_EQ(::truncate(path.c_str(), off_t(256) << 20), 0);
    // Taken after the session has started, so that its start does not count. A peak never falls
    // again, so a buffer already freed by the time of the second reading still shows.
    const long before = peakMemoryKb(engine->pid());
    send(session, "P1", "READ_FILE " + path);
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1")), "READ_REFUSED The file is larger than 8 MiB.");
    // 64 * 1024 kB is 64 MiB. Reading the whole file would add 256 MiB, four times that, so the
    // bound leaves room for ordinary growth.
    EXPECT_LT(peakMemoryKb(engine->pid()) - before, 64 * 1024) << "kB the engine's peak grew by";
}

TEST_F(AgentEngine, AnAgentThatAsksForFilesFasterThanItTakesThemCannotMakeTheEngineHoldThem)
{
    const std::string session = startSession();
    const std::string path = worktrees().at(0) + "/large.txt";
    // 7 MiB is just under the 8 MiB limit, so each read is answered and not refused. The unnamed
    // stream is closed at the end of this statement, before the agent is asked to read.
    std::ofstream(path) << std::string(std::size_t(7) << 20, 'a');
    const long before = peakMemoryKb(engine->pid());
    // 24 answers of 7 MiB: 168 MB if the engine queued them all at once.
    send(session, "P1", "READ_MANY 24 " + path);
    // All 24 must be answered: the engine may make the agent wait, but may not drop a request to
    // save memory.
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1", 120s)), "READ_MANY answered=24");
    // The bound has room for about nine answers of 7 MiB, well short of the 24.
    EXPECT_LT(peakMemoryKb(engine->pid()) - before, 64 * 1024) << "kB the engine's peak grew by";
}

// Tries to hit the moment between checking a path and opening it: one thread keeps swapping the
// file while the agent reads it 2000 times.
TEST_F(AgentEngine, ALinkSwappedWhileTheAgentReadsNeverLeadsOutOfTheWorktree)
{
    const std::string session = startSession();
    const std::string worktree = worktrees().at(0);
    const std::string outside = repo.tempDir + "/outside.txt";
    // The sizes tell the two files apart: 1000 bytes outside, 3 bytes inside.
    std::ofstream(outside) << std::string(1000, 'x');
    const std::string target = worktree + "/swapped.txt";
    std::ofstream(target) << "abc";
    // The name turns from a file of the checkout into a link out of it and
    // back, each time in one step, as fast as this thread can go.
    std::atomic<bool> stop = false;
    // Uses the strings above by reference, so it has to be joined before they go out of scope.
    std::thread swapper([&] {
        // Both side names lie in the target's own folder, since rename replaces a name in one step
        // only within a file system.
        const std::string link = worktree + "/.swap-link";
        const std::string file = worktree + "/.swap-file";
        // Reads the atomic flag on each round, so the loop ends soon after the main thread sets
        // it.
        while (!stop) {
            ::unlink(link.c_str());
            // symlink fails if the name is taken, which is why a leftover link is removed first.
            // Only a link just made is moved into place.
            if (::symlink(outside.c_str(), link.c_str()) == 0) {
                ::rename(link.c_str(), target.c_str());
            }
            // The stream is closed before the rename, so the target never appears half written.
            // The rename replaces the link itself and leaves the file it points to alone.
            std::ofstream(file) << "abc";
            ::rename(file.c_str(), target.c_str());
        }
    });
    send(session, "P1", "READ_FILE_REPEAT 2000 " + target);
    const std::string answer = answerOf(eventsUntilTurnEnd("P1", 120s));
    // Stopped and joined before the checks below: a failing ASSERT leaves the test, and destroying
    // a thread not yet joined ends the whole program.
    stop = true;
    swapper.join();
    // Refusals are fine; the outside file's 1000 bytes never are.
    std::smatch largest;
    // The match holds iterators into `answer`, so that string has to stay alive and unchanged
    // until the number is read.
    ASSERT_TRUE(std::regex_search(answer, largest, std::regex("^READS largest=(\\d+) "))) << answer;
    // 3 is the length of "abc". A smaller number passes too, because reads may be refused.
    EXPECT_LE(std::stol(largest[1].str()), 3) << answer;
}

TEST_F(AgentEngine, AConnectionWithoutTheSessionTokenIsClosedUnanswered)
{
    const std::string session = startSession();
    send(session, "P1", "PROBE_SOCKET");
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1")), "PROBE_REFUSED");
}

// A whole /proc file; its NULs kept.
std::string procFile(pid_t pid, const char* name)
{
    // If the process has gone or the file may not be read, the stream does not open and the result
    // is an empty string. Callers have to tell that from real content.
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    // Reads up to the end and does not ask for the size, because /proc files report a size of 0.
    // Stream buffer iterators skip no bytes, not even spaces or NULs.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The running descendants of `root` whose command line holds `word`.
std::vector<pid_t> descendantsRunning(pid_t root, const std::string& word)
{
    // Maps each process to its parent. The table is filled completely first, since a parent may be
    // listed after its child.
    std::map<pid_t, pid_t> parents;
    if (GDir* dir = g_dir_open("/proc", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) {
            // Names that are not numbers, such as "self", turn into 0 and are passed over below.
            const pid_t pid = pid_t(std::strtol(name, nullptr, 10));
            // A process may end between being listed and being read; its stat is then empty and it
            // is left out.
            const std::string stat = pid > 0 ? procFile(pid, "stat") : std::string();
            // "pid (comm) state ppid ...": comm may hold anything but ')'.
            const auto close = stat.rfind(')');
            // Searching from the end finds the bracket that closes the name, as none of the fields
            // after it holds one.
            if (close != std::string::npos) {
                int parent = 0;
                char state = 0;
                // From ") S 41 ..." this reads state 'S' and parent 41. The state is read only to
                // get past it, and a line that does not give both is skipped.
                if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
                    parents[pid] = pid_t(parent);
                }
            }
        }
        g_dir_close(dir);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        bool below = false;
        // Climbs from parent to parent until it meets `root`, pid 1 or a process not in the table.
        // With root 100, a child 101 and its child 102, the climb from 102 goes 101, 100 and
        // matches. It starts at the parent, so `root` itself is never reported. The count() check
        // keeps the lookup from adding entries to the map.
        for (pid_t up = parent; up > 1 && !below; up = parents.count(up) ? parents[up] : 0) {
            below = up == root;
        }
        // Arguments in cmdline are separated by NULs. The search runs across them, but `word` has
        // to lie within a single argument to be found.
        if (below && procFile(pid, "cmdline").find(word) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

TEST_F(AgentEngine, TheBridgeKeepsTheTokenOutOfItsEnvironment)
{
    // The fixture agent has talked to the review tools through the bridge
    // before the session's start is answered.
    const std::string session = startSession();
    const auto bridges = descendantsRunning(engine->pid(), "--mcp-bridge");
    // Exactly one bridge for the one session; the test also needs it to exist before using
    // bridges[0].
    ASSERT_EQ(bridges.size(), 1u);
    // environ shows the block the process was started with, so a variable merely unset later would
    // still be seen here.
    const std::string environment = procFile(bridges[0], "environ");
    // An unreadable file gives an empty string, and the checks below would then pass without
    // having looked at anything.
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(environment.find("QUILLET_MCP_TOKEN="), std::string::npos);
    // Matches the token by its form, so it is found under any variable name. A commit hash of 40
    // digits is too short to match.
    const std::regex token("[0-9a-f]{64}");
    EXPECT_FALSE(std::regex_search(environment, token));
    EXPECT_FALSE(std::regex_search(procFile(bridges[0], "cmdline"), token));
    // The bridge still serves the session.
    send(session, "P1", "MCP_TOOL get_review_context {}");
    // Shows that the bridge still has what it needs to be let in, though neither its environment
    // nor its command line holds the token.
    const std::string answer = answerOf(eventsUntilTurnEnd("P1"));
    EXPECT_EQ(answer.rfind("TOOL_RESULT false ", 0), 0u) << answer;
}

TEST_F(AgentEngine, ASessionHoldsOnlyAFewConnectionsToTheTools)
{
    const std::string session = startSession();
    // Its bridge holds one already.
    send(session, "P1", "MCP_CONNECT 300");
    const std::string answer = answerOf(eventsUntilTurnEnd("P1", 120s));
    // 3 + 297 accounts for all 300. With the bridge's own connection, the session holds four at a
    // time.
    EXPECT_EQ(answer, "CONNECTIONS answered=3 closed=297");
    // The bridge still serves the session, and the engine still runs git.
    send(session, "P2", "MCP_TOOL get_review_context {}");
    const std::string context = answerOf(eventsUntilTurnEnd("P2"));
    EXPECT_EQ(context.rfind("TOOL_RESULT false ", 0), 0u) << context;
    // Running git takes free file descriptors, which hundreds of connections left open would use
    // up.
    EXPECT_TRUE(engine->result("list_commits", {{"scopeKey", key}}).is_object());
}

TEST_F(AgentEngine, AToolsClientThatDoesNotTakeItsAnswersCannotMakeTheEngineHoldThem)
{
    const std::string session = startSession();
    const long before = peakMemoryKb(engine->pid());
    // Thirty thousand tool lists of about 3 kB, asked for before any is
    // read: 90 MB if the engine answered them all at once.
    send(session, "P1", "MCP_PIPELINE 30000");
    // None of the answers may be lost: the engine has to stop reading requests for a while, not
    // throw them away.
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1", 120s)), "PIPELINE answered=30000");
    // 32 MiB is about a third of what holding all the answers would take.
    EXPECT_LT(peakMemoryKb(engine->pid()) - before, 32 * 1024) << "kB the engine's peak grew by";
}

// The review tools' socket of the engine with this pid.
std::string toolsSocket(pid_t engine)
{
    // The dash after the pid matters: without it, pid 12 would also match the folder of pid 123.
    const std::string prefix = "quillet-mcp-" + std::to_string(engine) + "-";
    // The places are tried in this order and the first one with a match is used. The environment
    // variable may be unset, which gives a null pointer.
    for (const char* parent : {g_getenv("XDG_RUNTIME_DIR"), g_get_tmp_dir(), "/tmp"}) {
        if (parent == nullptr) {
            continue;
        }
        // A folder that cannot be opened is passed over and the next place is tried.
        if (GDir* dir = g_dir_open(parent, 0, nullptr)) {
            std::string found;
            while (const char* name = g_dir_read_name(dir)) {
                if (std::string(name).rfind(prefix, 0) == 0) {
                    // Copied into a string of its own, because `name` belongs to GLib and holds
                    // only until the next read. Should several folders match, the last one listed
                    // is used.
                    found = std::string(parent) + "/" + name + "/s";
                }
            }
            g_dir_close(dir);
            if (!found.empty()) {
                return found;
            }
        }
    }
    return {};
}

TEST_F(AgentEngine, ConnectionsWithoutTheTokenCannotMakeTheEngineHoldTheirBytes)
{
    // The session's id is not needed, since the connections below name no session.
    startSession();
    const std::string path = toolsSocket(engine->pid());
    ASSERT_FALSE(path.empty());
    const long before = peakMemoryKb(engine->pid());
    // A hundred connections, each writing most of the longest line a
    // proven connection may send, with no token and no line end.
    const std::string unfinished((4 << 20) - 64, 'x');
    // Kept open until the second loop, so that the hundred connections exist side by side.
    // Together they offer about 400 MiB.
    std::vector<int> sockets;
    for (int i = 0; i < 100; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field is copied, so the last one stays zero from the
        // initialisation above and ends the path.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        // Stored before connecting, so a socket whose connection fails is still closed at the end.
        sockets.push_back(sock);
        // Being turned away here is also a good outcome. The read below fails on such a socket,
        // which counts as unanswered.
        if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            continue;
        }
        // Stops where the engine closes the connection.
        std::size_t sent = 0;
        while (sent < unfinished.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to
            // a closed connection into an error; otherwise SIGPIPE would end the test program.
            const ssize_t n = ::send(sock, unfinished.data() + sent, unfinished.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += std::size_t(n);
        }
    }
    // Every one of them is closed unanswered.
    for (const int sock : sockets) {
        char byte = 0;
        // 0 is the end of the stream and -1 an error such as a reset; 1 would mean the engine had
        // answered. The read blocks until one of these happens.
        EXPECT_LE(::read(sock, &byte, 1), 0);
        ::close(sock);
    }
    roundTrips();
    // 64 MiB is allowed, against the roughly 400 MiB that were offered.
    EXPECT_LT(peakMemoryKb(engine->pid()) - before, 64 * 1024) << "kB the engine's peak grew by";
}

TEST_F(AgentEngine, TheTokenNeverReachesEventsOrLogs)
{
    const std::string session = startSession();
    send(session, "P1", "LEAK_TOKEN");
    // The test waits for the agent's exit here, not for the end of a turn.
    const auto exited = engine->waitEvent("agent://exited", 15s);
    ASSERT_TRUE(exited);
    // waitEvent returns the whole message, with the event under "params"; the lists from
    // eventsUntilTurnEnd hold the events directly.
    const std::string error = (*exited)["params"]["payload"]["error"];
    // Shows that the leak really was tried and that the value was replaced; without this, the
    // checks below could pass on an unrelated error.
    EXPECT_NE(error.find("token=[hidden]"), std::string::npos) << error;
    const std::regex token("[0-9a-f]{64}");
    EXPECT_FALSE(std::regex_search(error, token)) << error;
    // The same search over all the engine has written to stderr. Any run of 64 hex digits fails
    // it, so logging a SHA-256 digest would too.
    EXPECT_FALSE(std::regex_search(engine->stderrText(), token));
}

} // namespace
} // namespace quillet::test
