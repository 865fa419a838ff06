// quillet-acp-fixture: a small coding agent for tests. It speaks the Agent
// Client Protocol on its standard streams and reaches the review tools
// through the MCP server that session/new names, as a real agent does. Each
// prompt is answered by the first trigger its text contains:
//
//   "CRASH_NOW"                 exits with status 3 after a line on stderr
//   "LEAK_TOKEN"                writes its MCP token on stderr, then exits 3
//   "PROBE_SOCKET"              connects to the review tools' socket with a
//                               wrong token: "PROBE_ANSWERED" or "PROBE_REFUSED"
//   "GARBAGE_NOW"               writes a line that is not JSON
//   "ASK_PERMISSION"            asks session/request_permission and reports
//                               "PERMISSION <optionId|cancelled>"
//   "ASK_PERMISSION_MANY <n> <bytes>" the same with n options ("opt-<i>",
//                               named "Option <i>") and a title of that many
//                               bytes
//   "Do not use tools."         streams slowly until session/cancel, then
//                               stops with "cancelled"
//   "IGNORE_CANCEL"             streams slowly until session/cancel, then
//                               goes quiet and answers the prompt only once
//                               the next one arrives
//   "TEXT_ID"                   answers the prompt under its id written as
//                               text, after answers to ids never sent
//   "DEEP_UPDATE <n>"           a session/update line nesting n levels deep
//   "DEEP_RESULT <n>"           answers the prompt with a line n levels deep
//   "DEEP_TOOL <n>"             a tools/call line n levels deep, its answer
//                               as "TOOL_RESULT <isError> <text>"
//   "DEEP_OVERVIEW <n>"         publish_overview with an overview text that
//                               nests n levels deep
//   "FLOOD <n>"                 n message chunks as fast as it can write
//   "FLOOD <n> <bytes>"         the same, each chunk padded to that many bytes
//   "ANSWER <shape> <bytes> <n>" an answer of that many bytes in n chunks,
//                               of "prose" paragraphs, one "blob" of base64,
//                               "log" lines or a "fence" of code
//   "TOOL_CALLS <n> <bytes> <locations>" n tool calls ("call-<i>") as fast as
//                               it can write, each under a title of that many
//                               bytes with that many locations, then each
//                               completed; answers "TOOL_CALLS_DONE"
//   "TOOL_CALLS <n> <bytes> <locations> <id bytes>" the same with ids of
//                               that many bytes that do not sort in the order
//                               of the calls, as real agents' do ("toolu_"
//                               and hex digits)
//   "STOP_REASON <bytes>"       ends the turn with a stop reason of that many
//                               bytes, one unbroken word
//   "REFUSE_PROMPT <bytes>"     refuses the prompt with an error message of
//                               that many bytes, one unbroken word
//   "SETTINGS <n> <choices> <name bytes> <updates>" reports n more settings
//                               ("extra-<i>") of that many choices named with
//                               that many bytes, in that many reports (each a
//                               config_option_update with another value in
//                               force), then "SETTINGS_DONE"
//   "ECHO_ENV <NAME>"           "ENV <NAME>=<value>" or "ENV <NAME> unset"
//   "ECHO_PROMPT"               answers with the prompt text itself, as it
//                               does for the re-review summary's prompt
//   "ECHO_IN_PARTS <n>"         answers with the prompt text in n chunks of
//                               about equal size
//   "ECHO_GATED <path>"         answers with the prompt text after that line,
//                               in the chunks that "[[next]]" separates (left
//                               out); chunk k+1 goes out once the file
//                               "<path>.<k>" exists, so a test says when
//   "READ_FILE <path>"          fs/read_text_file, "READ_OK <bytes>" or
//                               "READ_REFUSED <message>"
//   "READ_FILE_REPEAT <n> <path>" fs/read_text_file n times, "READS largest=<bytes>
//                               refused=<count>"
//   "READ_MANY <n> <path>"     sends n fs/read_text_file requests before it
//                               reads any answer: "READ_MANY answered=<k>"
//   "MCP_CONNECT <n>"           opens n more connections to the review tools with
//                               the token, each sending a ping: "CONNECTIONS
//                               answered=<a> closed=<c>"
//   "MCP_PIPELINE <n>"          on a connection of its own, sends n tools/list
//                               requests before it reads any answer, reading
//                               only once the engine stops taking them:
//                               "PIPELINE answered=<k>"
//   "MCP_TOOL <name> <json>"    calls that tool, "TOOL_RESULT <isError> <text>"
//   "MCP_TOOL_REPEAT <n> <name> <json>" calls that tool n times: "TOOL_REPEAT
//                               ok=<k> refused=<r> first refusal=<text>"
//   "publish_overview"          publishes an overview of the diff's first file
//   "report_feedback_verdict"   one "addressed" verdict per "Thread <id> on"
//   "focus <path>, lines a-b, side S" calls focus_lines, then answers
//                               (unless QUILLET_ACP_FIXTURE_NO_FOCUS is set:
//                               then it answers without focusing)
//   anything else               "NATIVE_AGENT_OK" with a thought and a tool call
//
// It reports two settings (a grouped model choice and a thought level) and
// honours session/set_config_option; the value "crash-now" makes it exit.
// With QUILLET_ACP_FIXTURE_REFUSE_INITIALIZE=<bytes> it refuses initialize
// with an error message of that many bytes, one unbroken word.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Newline-delimited JSON on a pair of file descriptors.
class Wire {
public:
    Wire(int in, int out) : m_in(in), m_out(out) {}

    void send(const json& message)
    {
        std::string line = message.dump() + "\n";
        writeRaw(line);
    }

    void writeRaw(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_out, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::exit(0); // the other side is gone
            }
            done += std::size_t(n);
        }
    }

    // The next message within `timeoutMs` (-1: wait for ever); nullopt on
    // time-out. End of input exits the process.
    std::optional<json> next(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            // Only the new bytes are searched: a long line arrives in many reads.
            const auto newline = m_buffer.find('\n', m_scanned);
            m_scanned = newline == std::string::npos ? m_buffer.size() : 0;
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                json message = json::parse(line, nullptr, false);
                if (!message.is_discarded()) {
                    return message;
                }
                continue;
            }
            int wait = -1;
            if (timeoutMs >= 0) {
                wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
                if (wait < 0) {
                    return std::nullopt;
                }
            }
            pollfd fd{m_in, POLLIN, 0};
            const int ready = ::poll(&fd, 1, wait);
            if (ready == 0) {
                return std::nullopt;
            }
            if (ready < 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_in, chunk, sizeof chunk);
            if (n <= 0) {
                std::exit(0);
            }
            m_buffer.append(chunk, std::size_t(n));
        }
    }

private:
    int m_in;
    int m_out;
    std::string m_buffer;
    std::size_t m_scanned = 0; // bytes of m_buffer known to hold no newline
};

Wire acp(STDIN_FILENO, STDOUT_FILENO);
std::string sessionId = "fixture-session-1";
bool cancelled = false;
// Requests that arrived while the agent waited for something else.
std::deque<json> postponed;
std::map<std::string, std::string> settings = {{"model", "fixture-fast"}, {"thought_level", "low"}};
// The prompt is answered under its id written as text.
bool answerWithTextId = false;
// Set by DEEP_RESULT: the nesting of the prompt's answer line.
std::size_t answerDepth = 0;
// Set by REFUSE_PROMPT: the prompt is refused with this message.
std::optional<std::string> refusal;

// A text of `bytes` with no space in it, as a pasted token or hash is.
std::string unbrokenWord(const std::string& start, std::size_t bytes)
{
    std::string word = start;
    for (std::size_t i = 0; word.size() < bytes; ++i) {
        word += "0123456789abcdef"[i % 16];
    }
    word.resize(std::max(bytes, start.size()));
    return word;
}
std::optional<Wire> mcp;
std::string mcpSocket;
std::string mcpToken;
int nextId = 1000;

json configOptions()
{
    return json::array({
        {{"id", "model"},
         {"name", "Model"},
         {"category", "model"},
         {"type", "select"},
         {"currentValue", settings["model"]},
         {"options",
          {{{"group", "fast"},
            {"name", "Fast models"},
            {"options", {{{"value", "fixture-fast"}, {"name", "Fixture Fast"}}}}},
           {{"group", "deep"},
            {"name", "Deep models"},
            {"options",
             {{{"value", "fixture-deep"}, {"name", "Fixture Deep"}, {"description", "Slower, more thorough"}}}}}}}},
        {{"id", "thought_level"},
         {"name", "Thinking"},
         {"category", "thought_level"},
         {"type", "select"},
         {"currentValue", settings["thought_level"]},
         {"options", {{{"value", "low"}, {"name", "Low"}}, {{"value", "high"}, {"name", "High"}}}}},
    });
}

void update(json body)
{
    acp.send({{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", sessionId}, {"update", std::move(body)}}}});
}

void say(const std::string& text)
{
    update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}});
}

std::string manySettings(std::size_t count, std::size_t choiceCount, std::size_t nameBytes, std::size_t reports)
{
    for (std::size_t report = 0; report < reports; ++report) {
        json options = configOptions();
        for (std::size_t i = 0; i < count; ++i) {
            json choices = json::array();
            for (std::size_t c = 0; c < choiceCount; ++c) {
                std::string name = "Choice " + std::to_string(c) + " ";
                name.resize(std::max(nameBytes, name.size()), 'n');
                choices.push_back({{"value", "value-" + std::to_string(c)}, {"name", std::move(name)}});
            }
            options.push_back({{"id", "extra-" + std::to_string(i)},
                               {"name", "Extra " + std::to_string(i)},
                               {"type", "select"},
                               {"currentValue", "value-" + std::to_string(choiceCount ? report % choiceCount : 0)},
                               {"options", std::move(choices)}});
        }
        update({{"sessionUpdate", "config_option_update"}, {"configOptions", std::move(options)}});
    }
    say("SETTINGS_DONE");
    return "end_turn";
}

// An answer of `bytes` bytes of one shape (see "ANSWER").
std::string shapedAnswer(const std::string& shape, std::size_t bytes)
{
    std::string text = shape == "fence" ? "```\n" : "";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        if (shape == "prose") {
            text += "Paragraph " + std::to_string(i)
                + " says what the change does and why, in words long enough to wrap over several lines of the "
                  "panel.\n\n";
        } else if (shape == "blob") {
            text += "QmxvYjY0K/";
        } else if (shape == "log") {
            text += "[" + std::to_string(i) + "] compiling src/module/file" + std::to_string(i % 313)
                + ".cpp: warning: unused variable 'value'\n";
        } else {
            text += "let x" + std::to_string(i) + " = f(y);\n";
        }
    }
    return shape == "fence" ? text + "```\n" : text;
}

void think(const std::string& text)
{
    update({{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", text}}}});
}

void toolCall(const std::string& id, const std::string& title, const std::string& status, bool first)
{
    json body = {{"sessionUpdate", first ? "tool_call" : "tool_call_update"}, {"toolCallId", id}, {"status", status}};
    if (first) {
        body["title"] = title;
        body["kind"] = "other";
    }
    update(std::move(body));
}

// Ids that sort in the order the calls are made.
std::string toolCallId(std::size_t index)
{
    std::string number = std::to_string(index);
    return "call-" + std::string(number.size() < 6 ? 6 - number.size() : 0, '0') + number;
}

// Ids as real agents make them, "toolu_" and hex digits that look random,
// padded with more to `bytes`.
std::string randomLookingId(std::size_t index, std::size_t bytes)
{
    std::string id = "toolu_";
    std::uint64_t state = index * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    static constexpr char kHex[] = "0123456789abcdef";
    while (id.size() < std::max<std::size_t>(bytes, 26)) {
        state ^= state >> 31;
        state *= 0xBF58476D1CE4E5B9ULL;
        state ^= state >> 27;
        id += kHex[state & 15];
    }
    return id;
}

std::string manyToolCalls(std::size_t count, std::size_t titleBytes, std::size_t locationCount,
                          std::optional<std::size_t> idBytes)
{
    const auto callId = [&](std::size_t i) {
        return idBytes ? randomLookingId(i, *idBytes) : toolCallId(i);
    };
    json locations = json::array();
    for (std::size_t i = 0; i < locationCount; ++i) {
        locations.push_back({{"path", "/repo/src/file" + std::to_string(i % 97) + ".cpp"}, {"line", i + 1}});
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::string title = "Read " + toolCallId(i) + " ";
        while (title.size() < titleBytes) {
            title += "src/module/file" + std::to_string(title.size()) + ".cpp ";
        }
        title.resize(titleBytes);
        json body = {{"sessionUpdate", "tool_call"},
                     {"toolCallId", callId(i)},
                     {"title", std::move(title)},
                     {"kind", "read"},
                     {"status", "pending"}};
        if (locationCount > 0) {
            body["locations"] = locations;
        }
        update(std::move(body));
    }
    for (std::size_t i = 0; i < count; ++i) {
        toolCall(callId(i), "", "completed", false);
    }
    say("TOOL_CALLS_DONE");
    return "end_turn";
}

// Handles a notification that may come at any time; false for anything
// else, which the caller keeps.
bool handleNotification(const json& message)
{
    if (message.contains("id")) {
        return false;
    }
    if (message.value("method", "") == "session/cancel") {
        cancelled = true;
    }
    return true;
}

// Sends a request to the engine and waits for its answer, keeping other
// requests for later.
json askEngine(const std::string& method, json params)
{
    const int id = ++nextId;
    acp.send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
        auto message = acp.next(-1);
        if (!message || handleNotification(*message)) {
            continue;
        }
        if (!message->contains("method") && (*message)["id"] == id) {
            return *message;
        }
        postponed.push_back(*message);
    }
}

// --- the MCP server named by session/new ---------------------------------------

bool startMcp(const json& server)
{
    std::vector<std::string> args{server.value("command", "")};
    for (const auto& arg : server.value("args", json::array())) {
        args.push_back(arg.get<std::string>());
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const auto& var : server.value("env", json::array())) {
        env.push_back(var.value("name", "") + "=" + var.value("value", ""));
        if (var.value("name", "") == "QUILLET_MCP_SOCKET") {
            mcpSocket = var.value("value", "");
        } else if (var.value("name", "") == "QUILLET_MCP_TOKEN") {
            mcpToken = var.value("value", "");
        }
    }
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& var : env) {
        envp.push_back(var.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (failed != 0) {
        return false;
    }
    mcp.emplace(fromChild[0], toChild[1]);
    return true;
}

json mcpRequest(const std::string& method, json params)
{
    if (!mcp) {
        return {{"error", {{"message", "no MCP server"}}}};
    }
    const int id = ++nextId;
    mcp->send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
        auto message = mcp->next(20000);
        if (!message) {
            return {{"error", {{"message", "the MCP server did not answer"}}}};
        }
        if (message->contains("id") && (*message)["id"] == id) {
            return *message;
        }
    }
}

// {isError, text} of one tool call.
std::pair<bool, std::string> callTool(const std::string& name, json arguments)
{
    const json answer = mcpRequest("tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
    if (answer.contains("error")) {
        return {true, answer["error"].value("message", "error")};
    }
    const json& result = answer["result"];
    std::string text;
    for (const auto& part : result.value("content", json::array())) {
        text += part.value("text", "");
    }
    return {result.value("isError", false), text};
}

// --- prompts ------------------------------------------------------------------

std::string streamUntilCancelled()
{
    const auto limit = Clock::now() + std::chrono::seconds(120);
    say("Here is a long explanation. ");
    while (!cancelled && Clock::now() < limit) {
        say("More words. ");
        if (auto message = acp.next(20); message && !handleNotification(*message)) {
            postponed.push_back(*message);
        }
    }
    return cancelled ? "cancelled" : "end_turn";
}

// The prompt after the trigger's line, in the chunks "[[next]]" separates,
// each after the test made the file that lets it go.
std::string echoGated(const std::string& prompt, std::size_t at, const std::string& gate)
{
    const std::size_t lineEnd = prompt.find('\n', at);
    const std::string text = lineEnd == std::string::npos ? std::string() : prompt.substr(lineEnd + 1);
    static const std::string separator = "[[next]]";
    const auto limit = Clock::now() + std::chrono::seconds(120);
    std::size_t from = 0;
    for (int part = 1;; ++part) {
        const std::size_t end = text.find(separator, from);
        say(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) {
            return "end_turn";
        }
        from = end + separator.size();
        const std::string open = gate + "." + std::to_string(part);
        while (::access(open.c_str(), F_OK) != 0) {
            if (cancelled || Clock::now() > limit) {
                return "cancelled";
            }
            if (auto message = acp.next(10); message && !handleNotification(*message)) {
                postponed.push_back(*message);
            }
        }
    }
}

// `levels` of arrays, written without building them: the agent's own JSON
// library would recurse on them as deep.
std::string nestedArrays(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

// Goes quiet after the cancel instead of ending the turn; the late answer
// goes out when the next prompt comes.
std::string ignoreCancel()
{
    say("Here is a long explanation. ");
    while (!cancelled) {
        say("More words. ");
        if (auto message = acp.next(20); message && !handleNotification(*message)) {
            postponed.push_back(*message);
        }
    }
    for (;;) {
        auto message = acp.next(-1);
        if (!message || handleNotification(*message)) {
            continue;
        }
        const bool prompt = message->value("method", "") == "session/prompt";
        postponed.push_back(*message);
        if (prompt) {
            return "end_turn";
        }
    }
}

// A session/update notification whose line nests `levels` deep in all.
std::string deepUpdate(std::size_t levels)
{
    // The line itself, "params" and "update" are three of the levels.
    acp.writeRaw(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + sessionId
                 + R"(","update":{"sessionUpdate":"agent_message_chunk","content":)" + nestedArrays(levels - 3)
                 + "}}}\n");
    say("DEEP_SENT");
    return "end_turn";
}

// A tools/call line nesting `levels` deep in all.
std::string deepTool(std::size_t levels)
{
    if (!mcp) {
        say("TOOL_RESULT true no MCP server");
        return "end_turn";
    }
    const int id = ++nextId;
    // The line, "params" and "arguments" are three of the levels.
    mcp->writeRaw(R"({"jsonrpc":"2.0","id":)" + std::to_string(id)
                  + R"(,"method":"tools/call","params":{"name":"focus_lines","arguments":{"path":)"
                  + nestedArrays(levels - 3) + "}}}\n");
    for (;;) {
        auto message = mcp->next(20000);
        if (!message) {
            say("TOOL_RESULT true the MCP server did not answer");
            return "end_turn";
        }
        if (message->contains("id") && (*message)["id"] == id) {
            if (message->contains("error")) {
                say("TOOL_RESULT true " + (*message)["error"].value("message", "error"));
            } else {
                std::string text;
                for (const auto& part : (*message)["result"].value("content", json::array())) {
                    text += part.value("text", "");
                }
                say(std::string("TOOL_RESULT ") + ((*message)["result"].value("isError", false) ? "true " : "false ")
                    + text);
            }
            return "end_turn";
        }
    }
}

std::string askPermission(json options = {{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                          {{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}}},
                          std::string title = "Run the test suite")
{
    json answer = askEngine("session/request_permission",
                            {{"sessionId", sessionId},
                             {"toolCall", {{"toolCallId", "perm-1"}, {"title", std::move(title)}, {"kind", "execute"}}},
                             {"options", std::move(options)}});
    const json outcome = answer.value("result", json::object()).value("outcome", json::object());
    if (outcome.value("outcome", "") == "selected") {
        say("PERMISSION " + outcome.value("optionId", ""));
        return "end_turn";
    }
    say("PERMISSION cancelled");
    return cancelled ? "cancelled" : "end_turn";
}

std::string publishOverview()
{
    auto [contextError, context] = callTool("get_review_context", json::object());
    json files = json::parse(context, nullptr, false);
    std::string path = "README.md";
    if (!contextError && files.is_object() && !files["files"].empty()) {
        path = files["files"][0].value("path", path);
    }
    json overview
        = {{"summary", "The fixture agent's overview."},
           {"sections",
            {{{"title", "What changes"}, {"body", "One file."}, {"files", {{{"path", path}, {"startLine", 1}}}}}}},
           {"readingOrder", {{{"path", path}, {"why", "Start here."}}}}};
    auto [isError, text] = callTool("publish_overview", {{"overview", overview}});
    say(isError ? "OVERVIEW_FAILED " + text : "OVERVIEW_PUBLISHED");
    return "end_turn";
}

std::string reportVerdicts(const std::string& prompt)
{
    static const std::regex thread("Thread (\\S+) on");
    int reported = 0;
    for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), thread); it != std::sregex_iterator(); ++it) {
        auto [isError, text]
            = callTool("report_feedback_verdict",
                       {{"threadId", (*it)[1].str()}, {"verdict", "addressed"}, {"note", "Fixed in the new commits."}});
        reported += isError ? 0 : 1;
    }
    say("VERDICTS " + std::to_string(reported));
    return "end_turn";
}

// Another local process that knows the socket but not the token.
std::string probeSocket()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, mcpSocket.c_str(), sizeof address.sun_path - 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return "PROBE_REFUSED";
    }
    // Errors are the expected outcome here, not a reason to stop.
    const std::string lines = "{\"token\":\"" + std::string(64, '0') + "\"}\n"
        + json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).dump() + "\n";
    [[maybe_unused]] const ssize_t sent = ::send(sock, lines.data(), lines.size(), MSG_NOSIGNAL);
    pollfd fd{sock, POLLIN, 0};
    char byte = 0;
    const bool answered = ::poll(&fd, 1, 3000) > 0 && ::read(sock, &byte, 1) == 1;
    ::close(sock);
    return answered ? "PROBE_ANSWERED" : "PROBE_REFUSED";
}

// Connections with the right token, as many bridges would open.
std::string connectMany(long count)
{
    const std::string hello = "{\"token\":\"" + mcpToken + "\"}\n"
        + json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).dump() + "\n";
    std::vector<int> sockets;
    long closed = 0;
    for (long i = 0; i < count; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, mcpSocket.c_str(), sizeof address.sun_path - 1);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::send(sock, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) {
            ++closed;
            if (sock >= 0) {
                ::close(sock);
            }
            continue;
        }
        sockets.push_back(sock);
    }
    // Each one is either answered or closed; all stay open until every
    // one is, so none makes room for another.
    long answered = 0;
    for (const int sock : sockets) {
        pollfd fd{sock, POLLIN, 0};
        char byte = 0;
        if (::poll(&fd, 1, 30000) > 0 && ::read(sock, &byte, 1) == 1) {
            ++answered;
        } else {
            ++closed;
        }
    }
    for (const int sock : sockets) {
        ::close(sock);
    }
    return "CONNECTIONS answered=" + std::to_string(answered) + " closed=" + std::to_string(closed);
}

// Requests sent faster than their answers are taken.
std::string pipeline(long count)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, mcpSocket.c_str(), sizeof address.sun_path - 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return "PIPELINE refused";
    }
    std::string out = "{\"token\":\"" + mcpToken + "\"}\n";
    for (long i = 0; i < count; ++i) {
        out += json({{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/list"}}).dump() + "\n";
    }
    std::size_t sent = 0;
    long answered = 0;
    bool reading = false; // from when all is sent, or the engine stops taking it
    char buffer[65536];
    while (answered < count) {
        pollfd fd{sock, short((sent < out.size() ? POLLOUT : 0) | (reading ? POLLIN : 0)), 0};
        const int ready = ::poll(&fd, 1, reading ? 30000 : 1000);
        if (ready == 0 && !reading) {
            reading = true;
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (fd.revents & POLLOUT) {
            const ssize_t n = ::send(sock, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += std::size_t(n);
            }
            if (sent == out.size()) {
                reading = true;
            }
        }
        if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(sock, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            answered += std::count(buffer, buffer + n, '\n');
        }
    }
    ::close(sock);
    return "PIPELINE answered=" + std::to_string(answered);
}

std::string answer(const std::string& prompt)
{
    if (prompt.find("LEAK_TOKEN") != std::string::npos) {
        std::fprintf(stderr, "fixture agent: token=%s\n", mcpToken.c_str());
        std::fflush(stderr);
        std::_Exit(3);
    }
    if (prompt.find("PROBE_SOCKET") != std::string::npos) {
        say(probeSocket());
        return "end_turn";
    }
    if (prompt.find("CRASH_NOW") != std::string::npos) {
        std::fprintf(stderr, "fixture agent: crashing as asked\n");
        std::fflush(stderr);
        std::_Exit(3);
    }
    if (prompt.find("GARBAGE_NOW") != std::string::npos) {
        acp.writeRaw("this line is not JSON\n");
        return "end_turn";
    }
    static const std::regex askMany("ASK_PERMISSION_MANY (\\d+) (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, askMany)) {
        json options = json::array();
        for (long i = 0; i < std::stol(m[1].str()); ++i) {
            const std::string n = std::to_string(i);
            options.push_back({{"optionId", "opt-" + n}, {"name", "Option " + n}, {"kind", "allow_once"}});
        }
        std::string title;
        const std::size_t bytes = std::stoul(m[2].str());
        while (title.size() < bytes) {
            title += "Run step " + std::to_string(title.size()) + ". ";
        }
        title.resize(bytes);
        return askPermission(std::move(options), std::move(title));
    }
    if (prompt.find("ASK_PERMISSION") != std::string::npos) {
        return askPermission();
    }
    if (prompt.find("Do not use tools.") != std::string::npos) {
        return streamUntilCancelled();
    }
    if (prompt.find("IGNORE_CANCEL") != std::string::npos) {
        return ignoreCancel();
    }
    static const std::regex manySettingsBy("SETTINGS (\\d+) (\\d+) (\\d+) (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, manySettingsBy)) {
        return manySettings(std::stoul(m[1].str()), std::stoul(m[2].str()), std::stoul(m[3].str()),
                            std::stoul(m[4].str()));
    }
    static const std::regex longStop("(STOP_REASON|REFUSE_PROMPT) (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, longStop)) {
        std::string word = unbrokenWord(m[1] == "STOP_REASON" ? "refusal" : "refused", std::stoul(m[2].str()));
        if (m[1] == "STOP_REASON") {
            return word;
        }
        refusal = std::move(word);
        return "end_turn";
    }
    if (prompt.find("TEXT_ID") != std::string::npos) {
        // Answers to requests the engine never sent, then the real one.
        acp.send({{"jsonrpc", "2.0"}, {"id", "no-such-request"}, {"result", {{"stopReason", "refusal"}}}});
        acp.send({{"jsonrpc", "2.0"}, {"id", 999999}, {"result", {{"stopReason", "refusal"}}}});
        acp.send({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}});
        answerWithTextId = true;
        say("TEXT_ID_OK");
        return "end_turn";
    }
    static const std::regex deep("DEEP_(UPDATE|RESULT|TOOL|OVERVIEW) (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, deep)) {
        const std::size_t levels = std::stoul(m[2].str());
        if (m[1] == "UPDATE") {
            return deepUpdate(levels);
        }
        if (m[1] == "TOOL") {
            return deepTool(levels);
        }
        if (m[1] == "OVERVIEW") {
            // An object around arrays: the overview text nests `levels` deep.
            auto [isError, text]
                = callTool("publish_overview", {{"overview", "{\"a\":" + nestedArrays(levels - 1) + "}"}});
            say(std::string("TOOL_RESULT ") + (isError ? "true " : "false ") + text);
            return "end_turn";
        }
        answerDepth = levels;
        say("DEEP_ANSWERED");
        return "end_turn";
    }
    static const std::regex toolCalls("TOOL_CALLS (\\d+) (\\d+) (\\d+)(?: (\\d+))?");
    if (std::smatch m; std::regex_search(prompt, m, toolCalls)) {
        const auto idBytes = m[4].matched ? std::optional<std::size_t>(std::stoul(m[4].str())) : std::nullopt;
        return manyToolCalls(std::stoul(m[1].str()), std::stoul(m[2].str()), std::stoul(m[3].str()), idBytes);
    }
    static const std::regex flood("FLOOD (\\d+)(?: (\\d+))?");
    if (std::smatch m; std::regex_search(prompt, m, flood)) {
        const long count = std::stol(m[1].str());
        const std::size_t bytes = m[2].matched ? std::stoul(m[2].str()) : 0;
        for (long i = 0; i < count; ++i) {
            std::string text = "chunk " + std::to_string(i) + " ";
            if (text.size() < bytes) {
                text.append(bytes - text.size(), '.');
            }
            say(text);
        }
        return "end_turn";
    }
    static const std::regex answer("ANSWER (\\w+) (\\d+) (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, answer)) {
        const std::string text = shapedAnswer(m[1].str(), std::stoul(m[2].str()));
        const std::size_t chunks = std::max<std::size_t>(1, std::stoul(m[3].str()));
        const std::size_t size = (text.size() + chunks - 1) / chunks;
        for (std::size_t at = 0; at < text.size(); at += size) {
            say(text.substr(at, size));
        }
        return "end_turn";
    }
    static const std::regex echoGatedBy("ECHO_GATED (\\S+)");
    if (std::smatch m; std::regex_search(prompt, m, echoGatedBy)) {
        return echoGated(prompt, std::size_t(m.position(0)), m[1].str());
    }
    static const std::regex echoInParts("ECHO_IN_PARTS (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, echoInParts)) {
        const std::size_t parts = std::max<std::size_t>(1, std::stoul(m[1].str()));
        const std::size_t size = (prompt.size() + parts - 1) / parts;
        for (std::size_t at = 0; at < prompt.size(); at += size) {
            say(prompt.substr(at, size));
        }
        return "end_turn";
    }
    if (prompt.find("ECHO_PROMPT") != std::string::npos
        || prompt.find("since their last review") != std::string::npos) {
        say(prompt);
        return "end_turn";
    }
    static const std::regex echoEnv("ECHO_ENV (\\w+)");
    if (std::smatch m; std::regex_search(prompt, m, echoEnv)) {
        const char* value = std::getenv(m[1].str().c_str());
        say("ENV " + m[1].str() + (value ? "=" + std::string(value) : std::string(" unset")));
        return "end_turn";
    }
    static const std::regex readMany("READ_MANY (\\d+) (\\S+)");
    if (std::smatch m; std::regex_search(prompt, m, readMany)) {
        const long times = std::stol(m[1].str());
        std::map<int, bool> waiting;
        for (long i = 0; i < times; ++i) {
            const int id = ++nextId;
            waiting[id] = true;
            acp.send({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"method", "fs/read_text_file"},
                      {"params", {{"sessionId", sessionId}, {"path", m[2].str()}}}});
        }
        long answered = 0;
        while (!waiting.empty()) {
            auto message = acp.next(-1);
            if (!message || handleNotification(*message)) {
                continue;
            }
            if (message->contains("method")) {
                postponed.push_back(*message);
                continue;
            }
            const auto found = waiting.find((*message)["id"].get<int>());
            if (found != waiting.end()) {
                answered += message->contains("result") ? 1 : 0;
                waiting.erase(found);
            }
        }
        say("READ_MANY answered=" + std::to_string(answered));
        return "end_turn";
    }
    static const std::regex readRepeat("READ_FILE_REPEAT (\\d+) (\\S+)");
    if (std::smatch m; std::regex_search(prompt, m, readRepeat)) {
        const long times = std::stol(m[1].str());
        std::size_t largest = 0;
        long refused = 0;
        for (long i = 0; i < times; ++i) {
            json reply = askEngine("fs/read_text_file", {{"sessionId", sessionId}, {"path", m[2].str()}});
            if (reply.contains("result")) {
                largest = std::max(largest, reply["result"].value("content", "").size());
            } else {
                ++refused;
            }
        }
        say("READS largest=" + std::to_string(largest) + " refused=" + std::to_string(refused));
        return "end_turn";
    }
    static const std::regex readFile("READ_FILE (\\S+)");
    if (std::smatch m; std::regex_search(prompt, m, readFile)) {
        json reply = askEngine("fs/read_text_file", {{"sessionId", sessionId}, {"path", m[1].str()}});
        if (reply.contains("result")) {
            say("READ_OK " + std::to_string(reply["result"].value("content", "").size()));
        } else {
            say("READ_REFUSED " + reply["error"].value("message", ""));
        }
        return "end_turn";
    }
    static const std::regex pipelined("MCP_PIPELINE (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, pipelined)) {
        say(pipeline(std::stol(m[1].str())));
        return "end_turn";
    }
    static const std::regex manyConnections("MCP_CONNECT (\\d+)");
    if (std::smatch m; std::regex_search(prompt, m, manyConnections)) {
        say(connectMany(std::stol(m[1].str())));
        return "end_turn";
    }
    // Read by hand: the arguments may be tens of kilobytes, past what
    // std::regex's recursion takes.
    if (const auto at = prompt.find("MCP_TOOL_REPEAT "); at != std::string::npos) {
        std::istringstream head(prompt.substr(at + 16, 256));
        long count = 0;
        std::string name;
        head >> count >> name;
        const auto brace = prompt.find('{', at);
        const json arguments = json::parse(brace == std::string::npos ? "" : prompt.substr(brace), nullptr, false);
        long ok = 0;
        long refused = 0;
        std::string firstRefusal;
        for (long i = count; i > 0; --i) {
            auto [isError, text] = callTool(name, arguments);
            if (!isError) {
                ++ok;
            } else if (refused++ == 0) {
                firstRefusal = text;
            }
        }
        say("TOOL_REPEAT ok=" + std::to_string(ok) + " refused=" + std::to_string(refused)
            + " first refusal=" + firstRefusal);
        return "end_turn";
    }
    static const std::regex tool("MCP_TOOL (\\S+) (\\{.*\\})");
    if (std::smatch m; std::regex_search(prompt, m, tool)) {
        auto [isError, text] = callTool(m[1].str(), json::parse(m[2].str(), nullptr, false));
        say(std::string("TOOL_RESULT ") + (isError ? "true " : "false ") + text);
        return "end_turn";
    }
    if (prompt.find("publish_overview") != std::string::npos) {
        return publishOverview();
    }
    if (prompt.find("report_feedback_verdict") != std::string::npos) {
        return reportVerdicts(prompt);
    }
    static const std::regex focus("focus (.+?), lines (\\d+)-(\\d+), side (LEFT|RIGHT)");
    think("Reading the selection.");
    const char* noFocus = std::getenv("QUILLET_ACP_FIXTURE_NO_FOCUS");
    const bool focuses = noFocus == nullptr || *noFocus == '\0';
    if (std::smatch m; focuses && std::regex_search(prompt, m, focus)) {
        toolCall("focus-1", "focus_lines", "pending", true);
        auto [isError, text] = callTool("focus_lines",
                                        {{"path", m[1].str()},
                                         {"startLine", std::stol(m[2].str())},
                                         {"endLine", std::stol(m[3].str())},
                                         {"side", m[4].str()}});
        toolCall("focus-1", "focus_lines", isError ? "failed" : "completed", false);
        if (isError) {
            say("FOCUS_FAILED " + text + " ");
        }
    } else {
        toolCall("look-1", "Read the diff", "in_progress", true);
        toolCall("look-1", "Read the diff", "completed", false);
    }
    say("NATIVE_AGENT_OK ");
    say("The selected code is part of this pull request.");
    return "end_turn";
}

void handleRequest(const json& message)
{
    const json id = message["id"];
    const std::string method = message.value("method", "");
    const json params = message.value("params", json::object());
    auto reply = [&id](json result) {
        acp.send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    };
    if (method == "initialize") {
        if (const char* bytes = std::getenv("QUILLET_ACP_FIXTURE_REFUSE_INITIALIZE")) {
            acp.send({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", {{"code", -32603}, {"message", unbrokenWord("refused", std::stoul(bytes))}}}});
            return;
        }
        reply({{"protocolVersion", 1},
               {"agentCapabilities", {{"loadSession", false}, {"promptCapabilities", {{"embeddedContext", false}}}}},
               {"authMethods", json::array()}});
    } else if (method == "session/new") {
        for (const auto& server : params.value("mcpServers", json::array())) {
            if (startMcp(server)) {
                mcpRequest("initialize",
                           {{"protocolVersion", "2025-06-18"},
                            {"capabilities", json::object()},
                            {"clientInfo", {{"name", "quillet-acp-fixture"}, {"version", "1"}}}});
                mcp->send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
            }
            break;
        }
        reply({{"sessionId", sessionId}, {"configOptions", configOptions()}});
    } else if (method == "session/set_config_option") {
        const std::string configId = params.value("configId", "");
        const std::string value = params.value("value", "");
        if (value == "crash-now") {
            std::fprintf(stderr, "fixture agent: crashing while starting\n");
            std::fflush(stderr);
            std::_Exit(3);
        }
        const bool known = (configId == "model" && (value == "fixture-fast" || value == "fixture-deep"))
            || (configId == "thought_level" && (value == "low" || value == "high"));
        if (!known) {
            acp.send(
                {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", "Unknown setting value."}}}});
            return;
        }
        settings[configId] = value;
        reply({{"configOptions", configOptions()}});
    } else if (method == "session/prompt") {
        cancelled = false;
        std::string text;
        for (const auto& block : params.value("prompt", json::array())) {
            text += block.value("text", "");
        }
        const std::string stopReason = answer(text);
        if (refusal) {
            acp.send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", *refusal}}}});
            refusal.reset();
        } else if (const std::size_t levels = std::exchange(answerDepth, 0); levels != 0) {
            // The line and "result" are two of the levels.
            acp.writeRaw(R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":{"stopReason":")" + stopReason
                         + R"(","more":)" + nestedArrays(levels - 2) + "}}\n");
        } else if (std::exchange(answerWithTextId, false)) {
            acp.send({{"jsonrpc", "2.0"}, {"id", id.dump()}, {"result", {{"stopReason", stopReason}}}});
        } else {
            reply({{"stopReason", stopReason}});
        }
    } else {
        acp.send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Unknown method."}}}});
    }
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        std::optional<json> message;
        if (!postponed.empty()) {
            message = postponed.front();
            postponed.pop_front();
        } else {
            message = acp.next(-1);
        }
        if (!message || handleNotification(*message) || !message->contains("method")) {
            continue;
        }
        handleRequest(*message);
    }
}
