// An agent that uses the review tools in volume, through the real engine and
// a live review model: notes attached to lines, drafts the agent writes, and
// drafts the reviewer writes, each with its change event.
//
// Each row is one turn of the fixture agent calling a tool again and again
// ("MCP_TOOL_REPEAT"), or the reviewer's drafts sent one after another. The
// floor is a turn of as many calls to a tool that shows and stores nothing
// (get_review_context). Printed: the longest stall of the application's main
// loop during the row and its ratio to the floor's, the application's
// resident growth, and the engine's peak.
//
//   bench_review_tool_flood [annotations=20000] [drafts=300]

#include "BenchAgent.h"
#include "ProcFigures.h"

#include "discussion/ReviewDataModel.h"

#include <glib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace quillet;
using namespace quillet::bench;
using nlohmann::json;

namespace {

struct Row {
    double stallMs = 0;
    double appGrowthMB = 0;
    double enginePeakMB = 0;
    std::string outcome;
};

// One turn of the agent; what it said is the outcome.
Row agentTurn(FixtureSession& session, const std::string& text, int enginePid)
{
    Row row;
    const double before = residentMB(getpid());
    StallProbe probe;
    probe.start();
    const std::string id = session.nextPromptID();
    askAgent(*session.agent, text, id);
    // The events the turn sent are handled before its end is.
    runMainLoopUntil([&] { return !session.review->details()->loading().count(ReviewDataModel::Resource::drafts); },
                     std::chrono::seconds(120));
    probe.stop();
    row.stallMs = ms(probe.longest);
    row.appGrowthMB = residentMB(getpid()) - before;
    row.enginePeakMB = peakMB(enginePid);
    const auto* message = messageOf(*session.agent, id);
    row.outcome = !message               ? std::string("no message")
        : message->answer.view().empty() ? "no answer: " + message->status
                                         : std::string(message->answer.view().substr(0, 60));
    return row;
}

// The reviewer's own drafts, written one after another as a window would.
Row reviewerDrafts(FixtureSession& session, int count, int enginePid)
{
    Row row;
    const double before = residentMB(getpid());
    StallProbe probe;
    probe.start();
    const std::string body(60000, 'r');
    for (int i = 0; i < count; ++i) {
        blockOn(request(session.client, "create_draft",
                        {{"scopeKey", session.review->snapshot().scope.key},
                         {"path", "a.txt"},
                         {"line", 1 + i % 3},
                         {"side", "RIGHT"},
                         {"body", body}}));
    }
    const auto expected = static_cast<std::size_t>(count);
    runMainLoopUntil(
        [&] {
            return session.review->details()->drafts().size() >= expected
                && !session.review->details()->loading().count(ReviewDataModel::Resource::drafts);
        },
        std::chrono::seconds(300));
    probe.stop();
    row.stallMs = ms(probe.longest);
    row.appGrowthMB = residentMB(getpid()) - before;
    row.enginePeakMB = peakMB(enginePid);
    row.outcome = std::to_string(session.review->details()->drafts().size()) + " drafts listed";
    return row;
}

void print(const char* name, const Row& row, const Row& floor)
{
    std::printf("%-34s %9.1f %7.2fx %12.1f %12.1f  %s\n", name, row.stallMs,
                floor.stallMs > 0 ? row.stallMs / floor.stallMs : 0.0, row.appGrowthMB, row.enginePeakMB,
                row.outcome.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const int annotations = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int drafts = argc > 2 ? std::atoi(argv[2]) : 300;
    auto session = startFixtureSession();
    if (!session) {
        return 1;
    }
    const int enginePid = blockOn(request(session->client, "hello", {{"protocolVersion", 1}}))["pid"];
    const auto repeat = [](int count, const char* tool, const json& arguments) {
        return "MCP_TOOL_REPEAT " + std::to_string(count) + " " + tool + " " + arguments.dump();
    };
    const Row floor = agentTurn(*session, repeat(annotations, "get_review_context", json::object()), enginePid);
    const Row notes
        = agentTurn(*session,
                    repeat(annotations, "annotate_line",
                           {{"path", "a.txt"}, {"line", 2}, {"side", "RIGHT"}, {"note", std::string(4000, 'n')}}),
                    enginePid);
    const Row agentDrafts
        = agentTurn(*session,
                    repeat(drafts, "create_draft_comment",
                           {{"path", "a.txt"}, {"line", 3}, {"side", "RIGHT"}, {"body", std::string(60000, 'd')}}),
                    enginePid);
    const Row ownDrafts = reviewerDrafts(*session, drafts, enginePid);
    session->stop();

    std::printf("%-34s %9s %8s %12s %12s  %s\n", "row", "stall ms", "ratio", "app +MB", "engine MB", "outcome");
    print(("floor: " + std::to_string(annotations) + " get_review_context").c_str(), floor, floor);
    print((std::to_string(annotations) + " annotate_line, 4 KB").c_str(), notes, floor);
    print((std::to_string(drafts) + " create_draft_comment, 60 KB").c_str(), agentDrafts, floor);
    print((std::to_string(drafts) + " reviewer drafts, 60 KB").c_str(), ownDrafts, floor);
    std::printf("\nload %.1f; the engine's peak is its VmHWM so far, so it only grows down the rows.\n", loadAverage());
    return 0;
}
