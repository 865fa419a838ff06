// A scripted stand-in for GitHub's `gh` command, for the engine's tests.
//
// A test links it as "gh" into a folder it puts first on the engine's PATH,
// so the engine's real process code runs it. The script (JSON) is read from
// $QUILLET_GH_SCRIPT; every call is appended to $QUILLET_GH_LOG as one JSON
// line {"args", "stdin", "rule"} before it is answered, so a test can wait
// for a call to arrive and check exactly what was sent.
//
// Script: {"rules": [rule, ...]}; the first rule that matches a call and has
// uses left answers it. A rule:
//   "args": [...]              the exact arguments after "gh"
//   "input": value             stdin parsed as JSON equals this exactly
//   "queryContains": text      stdin's GraphQL "query" contains this text
//   "variables": value         stdin's GraphQL "variables" equal this exactly
//   "times": n                 answers at most n calls (counted in the log)
//   "stdout": text | value     written to stdout (a value as JSON text)
//   "stderr": text             written to stderr
//   "status": n                the exit status (0)
//   "hang": true               never answers; ends only when its parent (the
//                              engine) is gone
// A call no rule matches exits with status 3 and a message on stderr, and
// is logged with "rule": -1.

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<json> loggedCalls(const std::string& path)
{
    std::vector<json> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        json call = json::parse(line, nullptr, false);
        if (!call.is_discarded()) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

bool matches(const json& rule, const json& args, const json& input)
{
    if (rule.value("args", json::array()) != args) {
        return false;
    }
    if (rule.contains("input") && rule["input"] != input) {
        return false;
    }
    if (rule.contains("queryContains")) {
        if (!input.is_object() || !input.contains("query") || !input["query"].is_string()
            || input["query"].get<std::string>().find(rule["queryContains"].get<std::string>()) == std::string::npos) {
            return false;
        }
    }
    if (rule.contains("variables") && (!input.is_object() || input.value("variables", json()) != rule["variables"])) {
        return false;
    }
    return true;
}

int usesOf(const std::vector<json>& calls, std::size_t index)
{
    int uses = 0;
    for (const auto& call : calls) {
        if (call.value("rule", -1) == static_cast<int>(index)) {
            ++uses;
        }
    }
    return uses;
}

} // namespace

int main(int argc, char** argv)
{
    const char* scriptPath = std::getenv("QUILLET_GH_SCRIPT");
    const char* logPath = std::getenv("QUILLET_GH_LOG");
    if (!scriptPath || !logPath) {
        std::cerr << "scripted gh: QUILLET_GH_SCRIPT and QUILLET_GH_LOG must be set\n";
        return 4;
    }
    json args = json::array();
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    // Only calls with "--input -" carry a body; reading stdin otherwise
    // would wait on a pipe nobody closes.
    std::string stdinText;
    bool hasInput = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--input" && std::string(argv[i + 1]) == "-") {
            hasInput = true;
        }
    }
    if (hasInput) {
        stdinText = readAll(std::cin);
    }
    const json input = hasInput ? json::parse(stdinText, nullptr, false) : json();

    std::ifstream scriptFile(scriptPath);
    const json script = json::parse(scriptFile, nullptr, false);
    const auto calls = loggedCalls(logPath);
    int chosen = -1;
    const json rules = script.is_object() ? script.value("rules", json::array()) : json::array();
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const json& rule = rules[index];
        if (!matches(rule, args, input)) {
            continue;
        }
        if (rule.contains("times") && usesOf(calls, index) >= rule["times"].get<int>()) {
            continue;
        }
        chosen = static_cast<int>(index);
        break;
    }
    {
        std::ofstream log(logPath, std::ios::app);
        log << json{{"args", args}, {"stdin", stdinText}, {"rule", chosen}}.dump() << "\n";
    }
    if (chosen < 0) {
        std::cerr << "scripted gh: no rule for " << args.dump() << "\n";
        return 3;
    }
    const json& rule = rules[static_cast<std::size_t>(chosen)];
    if (rule.value("hang", false)) {
        // Blocks until the parent ends: its pidfd becomes readable then. A
        // parent gone before it was opened has handed this process on.
        const pid_t parent = getppid();
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
        if (ended < 0) {
            std::cerr << "scripted gh: cannot watch the parent: " << std::strerror(errno) << "\n";
            return 6;
        }
        pollfd watched{ended, POLLIN, 0};
        while (getppid() == parent && poll(&watched, 1, -1) < 0 && errno == EINTR) {}
        return 5;
    }
    if (rule.contains("stdout")) {
        std::cout << (rule["stdout"].is_string() ? rule["stdout"].get<std::string>() : rule["stdout"].dump());
    }
    if (rule.contains("stderr")) {
        std::cerr << rule["stderr"].get<std::string>();
    }
    std::cout.flush();
    std::cerr.flush();
    return rule.value("status", 0);
}
