// An agent may flood a turn with tool calls and permission requests. What
// the engine keeps of them within the turn stays bounded: the titles of
// many tool calls with long titles, and the requests open at once, which
// beyond the bound are refused to the agent as busy. What it forwards of a
// call's id is bounded too.

#include "AgentEngine.h"
#include "support/PeakMemory.h"
#include "support/RowNames.h"

#include <glib/gstdio.h>

#include <fstream>
#include <map>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

// An ACP agent in node: "TOOLS <count> <bytes>" sends that many tool calls,
// each under its own id with a title of that many bytes, then says
// "TOOLS_SENT" and ends the turn once the engine answers a last permission
// request; "PERMISSIONS <count>" asks that many at once, says "ASKED" after
// the last request and, once all are answered, how many were answered and
// how many refused.
constexpr const char* kFloodAgent = R"(#!/usr/bin/env node
const readline = require('readline');
let nextId = 1000;
const waiting = new Map();
const out = (message) => process.stdout.write(JSON.stringify(message) + '\n');
const update = (sessionUpdate) =>
  out({jsonrpc: '2.0', method: 'session/update', params: {sessionId: 'flood', update: sessionUpdate}});
const say = (text) => update({sessionUpdate: 'agent_message_chunk', content: {type: 'text', text}});
const ask = (toolCallId) => new Promise((resolve) => {
  const id = nextId++;
  waiting.set(id, resolve);
  out({jsonrpc: '2.0', id, method: 'session/request_permission', params: {sessionId: 'flood',
    toolCall: {toolCallId, title: 'Run ' + toolCallId, kind: 'execute'},
    options: [{optionId: 'allow', name: 'Allow', kind: 'allow_once'}]}});
});
async function prompt(id, text) {
  let m = /TOOLS (\d+) (\d+)/.exec(text);
  if (m) {
    const title = 'x'.repeat(Number(m[2]));
    for (let i = 0; i < Number(m[1]); ++i)
      update({sessionUpdate: 'tool_call', toolCallId: 'call-' + i, title: title + i, status: 'pending'});
    say('TOOLS_SENT');
    await ask('last');
  }
  m = /PERMISSIONS (\d+)/.exec(text);
  if (m) {
    const asking = Promise.all(Array.from({length: Number(m[1])}, (_, i) => ask('perm-' + i)));
    say('ASKED');
    const answers = await asking;
    const refused = answers.filter((answer) => answer.error).length;
    say('ANSWERED ' + (answers.length - refused) + ' REFUSED ' + refused);
  }
  out({jsonrpc: '2.0', id, result: {stopReason: 'end_turn'}});
}
readline.createInterface({input: process.stdin}).on('line', (line) => {
  const message = JSON.parse(line);
  if (message.method === 'initialize')
    out({jsonrpc: '2.0', id: message.id, result: {protocolVersion: 1, agentCapabilities: {}, authMethods: []}});
  else if (message.method === 'session/new')
    out({jsonrpc: '2.0', id: message.id, result: {sessionId: 'flood'}});
  else if (message.method === 'session/prompt')
    prompt(message.id, message.params.prompt.map((part) => part.text || '').join('\n'));
  else if (message.id !== undefined && waiting.has(message.id)) {
    waiting.get(message.id)(message);
    waiting.delete(message.id);
  }
});
)";

class AgentFlood : public AgentEngine {
protected:
    AgentFlood() : m_folder(HostClient::makeTempDir())
    {
        std::ofstream(m_folder + "/flood-agent") << kFloodAgent;
        g_chmod((m_folder + "/flood-agent").c_str(), 0755);
    }
    ~AgentFlood() override { HostClient::removeTree(m_folder); }
    std::string agentProgram() const override { return m_folder + "/flood-agent"; }

    // The permission requests that reached the reviewer before the agent
    // said "ASKED", which it says after its last request: the engine reads
    // the agent's lines in order, so every request has been opened or
    // refused by then. Each is answered once all are counted, so none made
    // room for another.
    std::size_t answerPermissionsAsked()
    {
        std::vector<json> asked;
        for (;;) {
            const auto message = engine->nextMessage();
            if (!message) {
                ADD_FAILURE() << "no ASKED after " << asked.size() << " requests";
                return asked.size();
            }
            if (message->value("method", "") != "event")
                continue;
            const json& params = (*message)["params"];
            if (params["event"] == "agent://permission")
                asked.push_back(params["payload"]["requestId"]);
            else if (params["event"] == "agent://update" && params["payload"]["kind"] == "message_chunk"
                     && params["payload"]["data"]["text"] == "ASKED")
                break;
        }
        for (const json& requestId : asked)
            EXPECT_EQ(engine->result("respond_permission", {{"requestId", requestId}, {"optionId", "allow"}}), true);
        return asked.size();
    }

    std::string m_folder;
};

TEST_F(AgentFlood, ManyToolCallsWithLongTitlesKeepTheEngineSmallWithinTheTurn)
{
    const std::string session = startSession();
    roundTrips();
    const long before = statusMemoryKb(engine->pid(), "VmRSS:");
    ASSERT_GT(before, 0);
    // 20,000 calls with titles of 4 KB: 80 MB of titles.
    send(session, "P1", "TOOLS 20000 4000");
    const auto asked = engine->waitEvent("agent://permission", std::chrono::seconds(120));
    ASSERT_TRUE(asked) << "the flood's end";
    // The turn is still open: what the engine keeps of its tool calls is
    // still kept.
    const long during = statusMemoryKb(engine->pid(), "VmRSS:");
    EXPECT_LT(during - before, 24 * 1024) << "kB held within the turn";
    engine->result("respond_permission",
                   {{"requestId", (*asked)["params"]["payload"]["requestId"]}, {"optionId", "allow"}});
    EXPECT_NE(answerOf(eventsUntilTurnEnd("P1", std::chrono::seconds(120))).find("TOOLS_SENT"), std::string::npos);
}

TEST_F(AgentFlood, PermissionRequestsBeyondTheOpenBoundAreRefusedAndAnsweredOnesMakeRoom)
{
    const std::string session = startSession();
    send(session, "P1", "PERMISSIONS 100");
    EXPECT_EQ(answerPermissionsAsked(), 16u) << "requests that reached the reviewer";
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P1")), "ANSWERED 16 REFUSED 84");
    send(session, "P2", "PERMISSIONS 16");
    EXPECT_EQ(answerPermissionsAsked(), 16u) << "requests that reached the reviewer once the others were answered";
    EXPECT_EQ(answerOf(eventsUntilTurnEnd("P2")), "ANSWERED 16 REFUSED 0");
}

struct ToolIdCase {
    const char* name;
    std::size_t idBytes;
    // The ids forwarded are the agent's own.
    bool kept;
};

class ToolCallIds : public AgentEngine, public ::testing::WithParamInterface<ToolIdCase> {};

// The application keys a turn's calls by their ids and keeps them all: an
// id of a megabyte reaches it as a short stand-in, one for each call and
// the same for its updates; an id within the bound reaches it as it came.
TEST_P(ToolCallIds, ReachTheApplicationBoundedAndTheSameForEachUpdate)
{
    const std::string session = startSession();
    constexpr int kCalls = 12;
    send(session, "P1", "TOOL_CALLS " + std::to_string(kCalls) + " 40 0 " + std::to_string(GetParam().idBytes));
    std::map<std::string, std::string> statusOf;
    std::size_t updates = 0;
    for (const auto& event : eventsUntilTurnEnd("P1", std::chrono::seconds(120))) {
        const json& payload = event["payload"];
        if (event["event"] != "agent://update"
            || (payload["kind"] != "tool_call" && payload["kind"] != "tool_call_update")) {
            continue;
        }
        const std::string id = payload["data"]["toolCallId"];
        EXPECT_LE(id.size(), 256u);
        EXPECT_EQ(id.size() == GetParam().idBytes && id.starts_with("toolu_"), GetParam().kept) << id.substr(0, 80);
        if (payload["kind"] == "tool_call") {
            EXPECT_TRUE(statusOf.emplace(id, payload["data"]["status"]).second) << "an id given to two calls";
        } else {
            ASSERT_TRUE(statusOf.contains(id)) << "an update under another id than its call's";
            statusOf[id] = payload["data"]["status"];
            ++updates;
        }
    }
    EXPECT_EQ(statusOf.size(), std::size_t(kCalls));
    EXPECT_EQ(updates, std::size_t(kCalls));
    for (const auto& [id, status] : statusOf) {
        EXPECT_EQ(status, "completed") << id.substr(0, 80);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ToolCallIds,
                         ::testing::Values(ToolIdCase{"at_the_bound", 256, true}, ToolIdCase{"one_past_it", 257, false},
                                           ToolIdCase{"of_a_megabyte", 1024 * 1024, false}),
                         rowName);

} // namespace
} // namespace quillet::test
