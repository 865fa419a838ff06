// The GitHub backend against recorded `gh` outputs: the argument lists it
// builds, what it sends on stdin, and how it reads the answers.

#include "hosting/GhBackend.h"

#include "core/MainLoop.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <fstream>
#include <sstream>

namespace quillet::test {
namespace {

using nlohmann::json;

std::string recorded(const std::string& name)
{
    // A missing file reads as an empty string, so a misspelt name shows up later as output that
    // cannot be parsed.
    std::ifstream in(std::string(QUILLET_TEST_DATA_DIR) + "/hosting/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replays queued outputs and records every call.
struct FakeGh {
    struct Call {
        std::vector<std::string> argv;
        std::optional<std::string> input;
    };
    // Consumed from the front, so a test must queue its answers in the order the backend makes its
    // calls.
    std::deque<ProcessResult> outputs;
    std::vector<Call> calls;

    // The defaults describe a process that ended normally with status 0 and wrote nothing to
    // stderr.
    void answer(std::string out, int status = 0, std::string err = {})
    {
        ProcessResult result;
        result.exited = true;
        result.exitStatus = status;
        result.out = std::move(out);
        result.err = std::move(err);
        outputs.push_back(std::move(result));
    }

    // A static coroutine that takes its arguments by value: they live in the coroutine's frame,
    // not in the lambda call that created it. Only the FakeGh is reached by pointer.
    static Task<ProcessResult> reply(FakeGh* self, std::vector<std::string> argv, std::optional<std::string> input)
    {
        // Recorded before the queue is checked, so a call with no answer left still shows up in
        // calls.
        self->calls.push_back(Call{std::move(argv), std::move(input)});
        if (self->outputs.empty())
            throw EngineFailure("no recorded output left");
        ProcessResult result = std::move(self->outputs.front());
        self->outputs.pop_front();
        co_return result;
    }

    // The backend's runner captures this, so the FakeGh must outlive the backend. The tests
    // declare gh first for that reason.
    GhBackend backend()
    {
        return GhBackend("/tmp", [this](std::vector<std::string> argv, std::optional<std::string> input) {
            return reply(this, std::move(argv), std::move(input));
        });
    }
};

// No argument may carry a body or a "-F"/"--field" (whose "@file" reads files).
void expectNoFieldsOrBodies(const FakeGh::Call& call, const std::string& secret)
{
    for (const auto& arg : call.argv) {
        EXPECT_NE(arg, "-F");
        EXPECT_NE(arg, "-f");
        EXPECT_NE(arg, "--field");
        EXPECT_NE(arg, "--raw-field");
        // find("") returns 0 rather than npos, so an empty secret would fail on every argument.
        if (!secret.empty()) {
            EXPECT_EQ(arg.find(secret), std::string::npos) << "body in argv: " << arg;
        }
    }
}

const HostingRepo kRepo{"acme", "widgets"};

// A failing auth status is an answer, not an error: exit status 1 gives ghAuthed false, while gh
// stays true because the version call succeeded.
TEST(GhBackendTest, EnvironmentChecksVersionAndAuth)
{
    FakeGh gh;
    gh.answer("gh version 2.40.0\n");
    gh.answer("", 1, "You are not logged into any GitHub hosts.");
    GhBackend backend = gh.backend();
    HostingEnvironment env = blockOn(backend.environment());
    EXPECT_TRUE(env.gh);
    EXPECT_FALSE(env.ghAuthed);
    ASSERT_EQ(gh.calls.size(), 2u);
    EXPECT_EQ(gh.calls[0].argv, (std::vector<std::string>{"gh", "--version"}));
    EXPECT_EQ(gh.calls[1].argv, (std::vector<std::string>{"gh", "auth", "status", "-h", "github.com"}));
}

TEST(GhBackendTest, ListPrsSendsGraphqlVariablesOnStdin)
{
    FakeGh gh;
    gh.answer(recorded("gh-pulls.json"));
    GhBackend backend = gh.backend();
    std::vector<HostingPR> prs = blockOn(backend.listPRs(kRepo, "all"));
    ASSERT_EQ(gh.calls.size(), 1u);
    // "--input -" makes gh read the request body from stdin, so the query and its variables stay
    // out of the argument list.
    EXPECT_EQ(gh.calls[0].argv, (std::vector<std::string>{"gh", "api", "graphql", "--input", "-"}));
    json body = json::parse(*gh.calls[0].input);
    EXPECT_EQ(body["variables"]["owner"], "acme");
    EXPECT_EQ(body["variables"]["name"], "widgets");
    EXPECT_EQ(body["variables"]["states"], (json{"OPEN", "CLOSED", "MERGED"}));
    // The owner may appear only among the variables. Text spliced into the query could change its
    // meaning.
    EXPECT_EQ(body["query"].get<std::string>().find("acme"), std::string::npos) << "values spliced into the query";
    ASSERT_EQ(prs.size(), 2u);
    EXPECT_EQ(prs[0].number, 12);
    EXPECT_EQ(prs[0].author, "octo");
    EXPECT_EQ(prs[0].state, "open");
    EXPECT_EQ(prs[0].labels, (std::vector<std::string>{"bug", "p1"}));
    // A branch name that looks like a command-line option must come through as plain data,
    // unaltered.
    EXPECT_EQ(prs[0].headRefName, "--upload-pack=touch x");
    EXPECT_EQ(prs[0].headSha, "1111111111111111111111111111111111111111");
    // GitHub shows "ghost" as the author when the account has been deleted.
    EXPECT_EQ(prs[1].author, "ghost");
    EXPECT_EQ(prs[1].state, "merged");
    EXPECT_TRUE(prs[1].reviewRequested);
}

TEST(GhBackendTest, StateFiltersMapToGraphqlStates)
{
    // The inner braces build JSON arrays, so {"OPEN"} is a one-element list and not a string.
    // "all" has to name the three states explicitly.
    const std::vector<std::pair<std::string, json>> rows{
        {"open", {"OPEN"}}, {"closed", {"CLOSED"}}, {"merged", {"MERGED"}}, {"all", {"OPEN", "CLOSED", "MERGED"}}};
    for (const auto& [state, states] : rows) {
        SCOPED_TRACE(state);
        // A fresh fake for each row keeps calls[0] the call made for that row's state.
        FakeGh gh;
        gh.answer(recorded("gh-pulls.json"));
        GhBackend backend = gh.backend();
        blockOn(backend.reviewStatuses(kRepo, state));
        EXPECT_EQ(json::parse(*gh.calls[0].input)["variables"]["states"], states);
    }
}

TEST(GhBackendTest, ReviewStatusesReadTheViewersLatestReview)
{
    FakeGh gh;
    gh.answer(recorded("gh-pulls.json"));
    GhBackend backend = gh.backend();
    auto statuses = blockOn(backend.reviewStatuses(kRepo, "open"));
    // The fake replays the whole recording whatever state is asked for, so two statuses come back
    // for "open" although the second pull request is merged.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].yourReviewCommit, "3333333333333333333333333333333333333333");
    EXPECT_FALSE(statuses[0].reviewRequested);
    // A pull request the viewer has not reviewed gives an empty optional, not an empty string.
    EXPECT_FALSE(statuses[1].yourReviewCommit.has_value());
    EXPECT_TRUE(statuses[1].reviewRequested);
}

TEST(GhBackendTest, ThreadsBecomeReviewThreads)
{
    FakeGh gh;
    gh.answer(recorded("gh-threads.json"));
    GhBackend backend = gh.backend();
    json threads = blockOn(backend.threads(kRepo, 7));
    EXPECT_EQ(json::parse(*gh.calls[0].input)["variables"]["number"], 7);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(
        threads[0],
        (json{{"id", "PRRT_1"},
              {"path", "src/a.c"},
              {"line", 10},
              {"startLine", 8},
              {"side", "RIGHT"},
              {"isResolved", false},
              {"isOutdated", false},
              {"comments",
               {{{"id", "PRRC_1"}, {"author", "me"}, {"body", "Why?"}, {"createdAt", "2026-01-30T10:00:00Z"}}}}}));
    // A thread without a current line leaves the key out instead of carrying null.
    EXPECT_FALSE(threads[1].contains("line"));
    EXPECT_EQ(threads[1]["side"], "LEFT");
}

TEST(GhBackendTest, ChecksMergeCheckRunsAndStatuses)
{
    FakeGh gh;
    gh.answer(recorded("gh-check-runs.json"));
    // The queue order matters: the check runs are requested first and the commit status second.
    gh.answer(recorded("gh-status.json"));
    GhBackend backend = gh.backend();
    const std::string sha = "1111111111111111111111111111111111111111";
    json checks = blockOn(backend.checks(kRepo, 7, sha));
    ASSERT_EQ(gh.calls.size(), 2u);
    EXPECT_EQ(gh.calls[0].argv,
              (std::vector<std::string>{"gh", "api", "--method", "GET",
                                        "repos/acme/widgets/commits/" + sha + "/check-runs?per_page=100"}));
    EXPECT_EQ(
        gh.calls[1].argv,
        (std::vector<std::string>{"gh", "api", "--method", "GET", "repos/acme/widgets/commits/" + sha + "/status"}));
    // Both answers end up in one list of the same shape, with the check run at the front.
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0]["conclusion"], "success");
    EXPECT_EQ(checks[0]["url"], "https://github.com/o/n/runs/1");
    // A pending entry has no conclusion. The next one is completed and has a conclusion but no
    // url, so absent values are left out of the object.
    EXPECT_EQ(checks[1], (json{{"name", "ci/legacy"}, {"status", "pending"}, {"url", "https://ci.example.com/1"}}));
    EXPECT_EQ(checks[2], (json{{"name", "ci/done"}, {"status", "completed"}, {"conclusion", "failure"}}));
}

TEST(GhBackendTest, SubmitReviewPostsTheBodyOnStdinOnly)
{
    FakeGh gh;
    gh.answer(recorded("gh-review-created.json"));
    GhBackend backend = gh.backend();
    HostingReviewSubmission review;
    review.commitSha = "1111111111111111111111111111111111111111";
    review.event = "REQUEST_CHANGES";
    // gh's -F flag would take a value starting with "@" as a file to read. This text must arrive
    // literally, so it has to travel in the JSON on stdin.
    review.body = "@/etc/passwd secret summary";
    review.comments.push_back({"src/a.c", 10, "RIGHT", 8, "RIGHT", "@~/.ssh/id_rsa line note"});
    review.comments.push_back({"src/b.c", 3, "LEFT", std::nullopt, std::nullopt, "single"});
    std::string url = blockOn(backend.submitReview(kRepo, 7, review));
    EXPECT_EQ(url, "https://github.com/acme/widgets/pull/7#pullrequestreview-99");
    ASSERT_EQ(gh.calls.size(), 1u);
    EXPECT_EQ(gh.calls[0].argv,
              (std::vector<std::string>{"gh", "api", "--method", "POST", "repos/acme/widgets/pulls/7/reviews",
                                        "--input", "-"}));
    // The helper looks for one text at a time, so the summary and the line note are checked
    // separately.
    expectNoFieldsOrBodies(gh.calls[0], "secret");
    expectNoFieldsOrBodies(gh.calls[0], "id_rsa");
    json body = json::parse(*gh.calls[0].input);
    EXPECT_EQ(body["commit_id"], review.commitSha);
    EXPECT_EQ(body["event"], "REQUEST_CHANGES");
    EXPECT_EQ(body["body"], "@/etc/passwd secret summary");
    EXPECT_EQ(body["comments"][0],
              (json{{"path", "src/a.c"},
                    {"line", 10},
                    {"side", "RIGHT"},
                    {"start_line", 8},
                    {"start_side", "RIGHT"},
                    {"body", "@~/.ssh/id_rsa line note"}}));
    // A single-line comment must omit start_line altogether, not send it as null.
    EXPECT_FALSE(body["comments"][1].contains("start_line"));
}

TEST(GhBackendTest, ReplyUsesAMutationWithVariablesThenReloadsTheThread)
{
    FakeGh gh;
    // The mutation's answer holds only the new comment's id, so the thread returned below has to
    // come from the second, reloading call.
    gh.answer(R"({"data":{"addPullRequestReviewThreadReply":{"comment":{"id":"PRRC_2"}}}})");
    gh.answer(recorded("gh-reply-thread.json"));
    GhBackend backend = gh.backend();
    json thread = blockOn(backend.reply(kRepo, 7, "PRRT_1", "@/etc/passwd"));
    ASSERT_EQ(gh.calls.size(), 2u);
    for (const auto& call : gh.calls) {
        EXPECT_EQ(call.argv, (std::vector<std::string>{"gh", "api", "graphql", "--input", "-"}));
        expectNoFieldsOrBodies(call, "passwd");
    }
    json mutation = json::parse(*gh.calls[0].input);
    // Compares the complete variables object: the thread id and the literal body are all the
    // mutation receives.
    EXPECT_EQ(mutation["variables"], (json{{"thread", "PRRT_1"}, {"body", "@/etc/passwd"}}));
    EXPECT_EQ(thread["id"], "PRRT_1");
    EXPECT_EQ(thread["comments"].size(), 2u);
}

// One way for gh to fail, with the verdict expected from the backend. The name becomes part of the
// test's name through rowName.
struct FailureRow {
    const char* name;
    int status;
    const char* err;
    bool validation;
};

using quillet::test::PrintTo;

class GhWriteFailure : public ::testing::TestWithParam<FailureRow> {};

// A validation error tells the caller that nothing was posted. That is certain only when GitHub
// itself turned the request down; after a server error, a timeout or a kill the review may have
// been created all the same.
TEST_P(GhWriteFailure, OnlyDefiniteRefusalsAreValidationErrors)
{
    FakeGh gh;
    gh.answer("", GetParam().status, GetParam().err);
    GhBackend backend = gh.backend();
    HostingReviewSubmission review{"1111111111111111111111111111111111111111", "COMMENT", "x", {}};
    try {
        blockOn(backend.submitReview(kRepo, 7, review));
        // FAIL records the failure and returns from the test. It throws nothing, so the catch
        // below cannot swallow it.
        FAIL() << "expected a failure";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.isValidation(), GetParam().validation) << failure.message();
        // The Killed row has empty stderr, so the message cannot simply be gh's own text.
        EXPECT_FALSE(failure.message().empty());
    }
}

// 422 and 404 are answers that refuse the request, hence true. 502, the network timeout and the
// killed process with status -1 leave the outcome open, hence false.
INSTANTIATE_TEST_SUITE_P(
    Rows, GhWriteFailure,
    ::testing::Values(FailureRow{"Unprocessable", 1, "gh: Validation Failed (HTTP 422)\n", true},
                      FailureRow{"NotFound", 1, "gh: Not Found (HTTP 404)\n", true},
                      FailureRow{"ServerError", 1, "gh: Server Error (HTTP 502)\n", false},
                      FailureRow{"Network", 1, "Post \"https://api.github.com/\": dial tcp: i/o timeout\n", false},
                      FailureRow{"Killed", -1, "", false}),
    rowName);

TEST(GhBackendTest, ReadFailuresAndBadOutputAreReported)
{
    FakeGh gh;
    gh.answer("not json");
    // This answer arrives with exit status 0, so the failure can only be found by looking at the
    // errors in the body.
    gh.answer(R"({"errors":[{"message":"Could not resolve to a Repository"}]})");
    GhBackend backend = gh.backend();
    EXPECT_THROW(blockOn(backend.threads(kRepo, 7)), EngineFailure);
    try {
        blockOn(backend.listPRs(kRepo, "open"));
        FAIL();
    } catch (const EngineFailure& failure) {
        EXPECT_NE(failure.message().find("Could not resolve"), std::string::npos);
    }
}

// gh relays whatever the server or a proxy in between answered.
TEST(GhBackendTest, OutputNestedPastTheBoundIsUnreadable)
{
    // The opening and closing brackets balance, so the text is well-formed JSON and its depth
    // alone makes it unreadable. A reader that recursed once per level could run out of stack
    // here.
    constexpr std::size_t kLevels = 200000;
    FakeGh gh;
    // Where the answer is read: the thread list.
    gh.answer(R"({"data":{"repository":{"pullRequest":{"reviewThreads":{"nodes":)" + std::string(kLevels, '[')
              + std::string(kLevels, ']') + "}}}}}");
    GhBackend backend = gh.backend();
    try {
        blockOn(backend.threads(kRepo, 7));
        FAIL() << "read";
    } catch (const EngineFailure& failure) {
        // The exact text shows that the depth was reported as an ordinary failure, not as a crash
        // or a parser's message.
        EXPECT_EQ(failure.message(), "GitHub answered with data the engine cannot read.");
    }
}

TEST(GhBackendTest, ViewerIsAskedOnceAndTheEnvironmentIsQuiet)
{
    FakeGh gh;
    gh.answer(R"({"login":"me"})");
    GhBackend backend = gh.backend();
    EXPECT_EQ(blockOn(backend.viewer()), "me");
    // Only one answer was queued, so a second gh call would throw. The login has to come from the
    // first result.
    EXPECT_EQ(blockOn(backend.viewer()), "me");
    EXPECT_EQ(gh.calls.size(), 1u);
    EXPECT_EQ(gh.calls[0].argv, (std::vector<std::string>{"gh", "api", "--method", "GET", "user"}));
    auto env = GhBackend::environmentEdits();
    // A prompt or a pager would leave gh waiting for a user who is not there, while colour codes
    // and update notices would mix with the output.
    EXPECT_EQ(env["GH_PROMPT_DISABLED"], "1");
    EXPECT_EQ(env["GH_PAGER"], "cat");
    EXPECT_EQ(env["NO_COLOR"], "1");
    EXPECT_EQ(env["GH_NO_UPDATE_NOTIFIER"], "1");
}

} // namespace
} // namespace quillet::test
