// A scripted stand-in for the engine, for the link's tests and benchmark.
//
// Started like the engine ("--data-dir DIR"), it answers newline-delimited
// JSON-RPC requests as a scenario (JSON) says. The scenario is read from
// "--scenario FILE", else $QUILLET_FAKE_ENGINE_SCENARIO, else
// DIR/scenario.json; without one it answers "hello" and echoes the params of
// every other method.
//
// Scenario members (all optional):
//   "protocolVersion": n, "pid": n     what "hello" answers (default 1, own pid)
//   "methods": {"name": reply | [reply, ...]}   the n-th call of a method uses
//                                      the n-th reply, the last one repeats
//   "default": reply                   for methods not listed
//   "onStart": [action, ...]           run before the first request is read
//   "ignoreStdinEof": true             keep running after the input ends
//   "eofExitCode": n                   exit status at the end of input (0)
//   "ignoreSigterm": true              survive SIGTERM (only SIGKILL ends it)
//   "perStart": [scenario, ...]        members merged over the top level for
//                                      the 1st, 2nd, ... start in DIR
// A reply:
//   "result": value | "error": object | "noAnswer": true | "echo": true
//   "resultBytes": n                   the answer line is exactly n bytes long
//                                      (newline excluded), padded in a string
//   "raw": text                        written instead of an answer ("$id" in it
//                                      becomes the request id)
//   "delayMs": n                       wait before answering
//   "holdUntil": name                  answer once DIR/name exists (a test
//                                      releases the answer when it is ready)
//   "chunks": [n, ...], "chunkDelayMs": n   write the answer in pieces
//   "before": [action], "after": [action]
// An action:
//   {"write": text} raw bytes to stdout, {"line": value} one JSON line ("$id"
//   strings become the request id), {"event": {scopeKey, sessionId, event,
//   payload}}, {"stderr": text, "repeat": n}, {"sleepMs": n}, {"exit": n},
//   {"junk": n} n bytes of "x" without a newline, {"bytes": [n, ...]} raw
//   bytes (such as ones that are not UTF-8, which a JSON text cannot hold).
//
// Every request line received is appended to DIR/received.jsonl (unless
// "record": false) and every start to DIR/starts (one pid per line), so tests
// can see what arrived.

#include <nlohmann/json.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

std::string dataDir;
json scenario = json::object();
std::map<std::string, int> callCounts;
std::string pendingOutput; // answers batched until the input buffer is drained
FILE* received = nullptr;

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(0);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void flushOutput()
{
    if (!pendingOutput.empty()) {
        writeAll(1, pendingOutput.data(), pendingOutput.size());
        pendingOutput.clear();
    }
}

void sleepMs(long ms)
{
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Blocks until the file `name` of `dir` exists: told by inotify of each
// file made or moved into its folder, looked for again after each.
void waitForFile(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    const std::string folder = path.substr(0, path.rfind('/'));
    const int watcher = inotify_init1(IN_CLOEXEC);
    if (watcher < 0 || inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "fake engine: cannot watch %s: %s\n", folder.c_str(), std::strerror(errno));
        std::_Exit(7);
    }
    alignas(inotify_event) char events[4096];
    while (access(path.c_str(), F_OK) != 0) {
        if (::read(watcher, events, sizeof events) < 0 && errno != EINTR) {
            std::_Exit(7);
        }
    }
    ::close(watcher);
}

json substitute(const json& value, const json& id)
{
    if (value.is_string() && value.get<std::string>() == "$id") {
        return id;
    }
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = substitute(it.value(), id);
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) {
            out.push_back(substitute(element, id));
        }
        return out;
    }
    return value;
}

void runActions(const json& actions, const json& id)
{
    if (!actions.is_array()) {
        return;
    }
    for (const auto& action : actions) {
        if (action.contains("write")) {
            flushOutput();
            const std::string text = action["write"].get<std::string>();
            writeAll(1, text.data(), text.size());
        } else if (action.contains("line")) {
            flushOutput();
            const std::string text = substitute(action["line"], id).dump() + "\n";
            writeAll(1, text.data(), text.size());
        } else if (action.contains("event")) {
            flushOutput();
            const json line{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", action["event"]}};
            const std::string text = line.dump() + "\n";
            writeAll(1, text.data(), text.size());
        } else if (action.contains("stderr")) {
            const std::string text = action["stderr"].get<std::string>();
            const long repeat = action.value("repeat", 1L);
            for (long i = 0; i < repeat; ++i) {
                writeAll(2, text.data(), text.size());
            }
        } else if (action.contains("junk")) {
            flushOutput();
            const std::string text(action["junk"].get<std::size_t>(), 'x');
            writeAll(1, text.data(), text.size());
        } else if (action.contains("bytes")) {
            flushOutput();
            std::string bytes;
            for (const auto& byte : action["bytes"]) {
                bytes.push_back(static_cast<char>(byte.get<int>()));
            }
            writeAll(1, bytes.data(), bytes.size());
        } else if (action.contains("sleepMs")) {
            flushOutput();
            sleepMs(action["sleepMs"].get<long>());
        } else if (action.contains("exit")) {
            flushOutput();
            std::_Exit(action["exit"].get<int>());
        }
    }
}

json replyFor(const std::string& method)
{
    const json& methods = scenario.contains("methods") ? scenario["methods"] : json::object();
    if (methods.contains(method)) {
        const json& entry = methods[method];
        if (entry.is_array()) {
            const int index = callCounts[method]++;
            if (entry.empty()) {
                return json::object();
            }
            return entry[std::min<std::size_t>(static_cast<std::size_t>(index), entry.size() - 1)];
        }
        return entry;
    }
    if (method == "hello") {
        json result{{"protocolVersion", scenario.value("protocolVersion", 1)},
                    {"pid", scenario.value("pid", static_cast<long>(::getpid()))}};
        return json{{"result", result}};
    }
    if (scenario.contains("default")) {
        return scenario["default"];
    }
    return json{{"echo", true}};
}

std::string answerLine(const json& reply, const json& id, const json& params)
{
    if (reply.contains("raw")) {
        std::string text = reply["raw"].get<std::string>();
        const std::string idText = id.dump();
        for (std::size_t at = text.find("$id"); at != std::string::npos; at = text.find("$id", at + idText.size())) {
            text.replace(at, 3, idText);
        }
        return text;
    }
    json line{{"jsonrpc", "2.0"}, {"id", id}};
    if (reply.contains("error")) {
        line["error"] = reply["error"];
    } else if (reply.contains("resultBytes")) {
        // Written by hand and straight out: serialising or copying a huge
        // string would make the fake, not the link, the slow part of a
        // benchmark. The padding is kept for the next answer of that size.
        const std::size_t total = reply["resultBytes"].get<std::size_t>();
        static std::string padding;
        line["result"] = "";
        const std::string text = line.dump();
        const std::size_t base = text.size();
        padding.resize(total > base ? total - base : 0, 'a');
        flushOutput();
        writeAll(1, text.data(), base - 2); // up to and with the opening quote
        writeAll(1, padding.data(), padding.size());
        writeAll(1, "\"}\n", 3);
        return std::string();
    } else if (reply.contains("result")) {
        line["result"] = substitute(reply["result"], id);
    } else {
        line["result"] = params;
    }
    return line.dump() + "\n";
}

void handleRequest(const std::string& text)
{
    if (received != nullptr) {
        std::fwrite(text.data(), 1, text.size(), received);
        std::fputc('\n', received);
        std::fflush(received);
    }
    json request;
    try {
        request = json::parse(text);
    } catch (const json::exception&) {
        return;
    }
    if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
        return;
    }
    const std::string method = request["method"].get<std::string>();
    const json id = request.value("id", json());
    const json params = request.value("params", json::object());
    const json reply = replyFor(method);

    const bool simple = !reply.contains("delayMs") && !reply.contains("chunks") && !reply.contains("before")
        && !reply.contains("after") && !reply.contains("holdUntil");
    if (!simple) {
        flushOutput();
    }
    runActions(reply.value("before", json::array()), id);
    sleepMs(reply.value("delayMs", 0L));
    if (reply.contains("holdUntil")) {
        waitForFile(dataDir, reply["holdUntil"].get<std::string>());
    }
    if (!reply.value("noAnswer", false)) {
        const std::string line = answerLine(reply, id, params);
        if (reply.contains("chunks")) {
            std::size_t at = 0;
            for (const auto& size : reply["chunks"]) {
                const std::size_t n = std::min(size.get<std::size_t>(), line.size() - at);
                writeAll(1, line.data() + at, n);
                at += n;
                sleepMs(reply.value("chunkDelayMs", 20L));
            }
            writeAll(1, line.data() + at, line.size() - at);
        } else {
            pendingOutput += line;
        }
    }
    if (!simple) {
        flushOutput();
    }
    runActions(reply.value("after", json::array()), id);
    if (reply.contains("exitAfter")) {
        flushOutput();
        std::_Exit(reply["exitAfter"].get<int>());
    }
}

json loadJson(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        return json();
    }
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string scenarioPath;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--data-dir") == 0) {
            dataDir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--scenario") == 0) {
            scenarioPath = argv[i + 1];
        }
    }
    if (scenarioPath.empty()) {
        if (const char* fromEnvironment = std::getenv("QUILLET_FAKE_ENGINE_SCENARIO")) {
            scenarioPath = fromEnvironment;
        } else if (!dataDir.empty()) {
            scenarioPath = dataDir + "/scenario.json";
        }
    }
    if (dataDir.empty()) {
        dataDir = ".";
    }
    if (!scenarioPath.empty()) {
        json loaded = loadJson(scenarioPath);
        if (loaded.is_object()) {
            scenario = loaded;
        }
    }

    // Which start of the engine in this data folder this is.
    std::size_t startIndex = 0;
    {
        std::ifstream starts(dataDir + "/starts");
        std::string line;
        while (std::getline(starts, line)) {
            ++startIndex;
        }
        std::ofstream record(dataDir + "/starts", std::ios::app);
        record << ::getpid() << '\n';
    }
    if (scenario.contains("perStart") && scenario["perStart"].is_array()) {
        const json& perStart = scenario["perStart"];
        if (startIndex < perStart.size()) {
            for (auto it = perStart[startIndex].begin(); it != perStart[startIndex].end(); ++it) {
                scenario[it.key()] = it.value();
            }
        }
    }
    if (scenario.value("ignoreSigterm", false)) {
        std::signal(SIGTERM, SIG_IGN);
    }

    if (scenario.value("record", true)) {
        received = std::fopen((dataDir + "/received.jsonl").c_str(), "a");
    }
    runActions(scenario.value("onStart", json::array()), json());

    std::string buffer;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t count = ::read(0, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (std::size_t newline = buffer.find('\n', start); newline != std::string::npos;
             newline = buffer.find('\n', start)) {
            handleRequest(buffer.substr(start, newline - start));
            start = newline + 1;
        }
        buffer.erase(0, start);
        flushOutput();
    }
    flushOutput();
    if (scenario.value("ignoreStdinEof", false)) {
        for (;;) {
            ::pause();
        }
    }
    return scenario.value("eofExitCode", 0);
}
