// Times "open_pr" + "get_diff" through the real engine on a large synthetic
// pull request and prints it beside the floor: `git diff` of the same range
// to /dev/null plus one JSON encode of its output.
//
// Usage: bench_engine_diff [files=1200] [lines-per-file=100]

#include "core/EngineProtocol.h"

#include <nlohmann/json.hpp>

#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string run(const std::vector<std::string>& argv, const std::string& cwd, bool toDevNull = false)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    GSpawnFlags flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                    (toDevNull ? G_SPAWN_STDOUT_TO_DEV_NULL : 0));
    if (!g_spawn_sync(cwd.c_str(), args.data(), nullptr, flags, nullptr, nullptr, toDevNull ? nullptr : &out,
                      nullptr, &status, &error))
        throw std::runtime_error(error->message);
    if (!g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error(argv[1] + " failed");
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The engine over pipes, one request at a time.
class Engine {
public:
    Engine(const std::string& program, const std::string& dataDir)
    {
        std::vector<std::string> argv{program, "--data-dir", dataDir};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &m_pid,
                                      &m_in, &m_out, nullptr, &error))
            throw std::runtime_error(error->message);
    }
    ~Engine()
    {
        close(m_in);
        close(m_out);
        g_spawn_close_pid(m_pid);
    }
    json call(const std::string& method, const json& params)
    {
        std::string line = json{{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump() + "\n";
        if (write(m_in, line.data(), line.size()) != ssize_t(line.size()))
            throw std::runtime_error("write failed");
        std::size_t scanned = 0;
        while (true) {
            // Only the new bytes are searched: a long line arrives in many reads.
            auto newline = m_buffer.find('\n', scanned);
            if (newline != std::string::npos) {
                json message = json::parse(m_buffer.substr(0, newline));
                m_buffer.erase(0, newline + 1);
                scanned = 0;
                if (message.contains("id") && message["id"] == m_id) {
                    if (message.contains("error"))
                        throw std::runtime_error(method + ": " + message["error"].dump());
                    return message["result"];
                }
                continue;
            }
            scanned = m_buffer.size();
            char chunk[1 << 16];
            ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("engine closed its output");
            m_buffer.append(chunk, std::size_t(n));
        }
    }

private:
    GPid m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    int m_id = 0;
    std::string m_buffer;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 1200;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    gchar* benchDir = g_path_get_dirname(self);
    const std::string engineProgram = std::string(benchDir) + "/../bin/quillet-host";
    g_free(self);
    g_free(benchDir);

    gchar* tmp = g_dir_make_tmp("quillet-bench-XXXXXX", nullptr);
    const std::string root = tmp;
    g_free(tmp);
    const std::string repo = root + "/repo";
    const std::string data = root + "/data";
    g_mkdir_with_parents((repo + "/src").c_str(), 0700);
    g_mkdir_with_parents(data.c_str(), 0700);
    g_setenv("GIT_AUTHOR_NAME", "Bench", TRUE);
    g_setenv("GIT_AUTHOR_EMAIL", "bench@example.com", TRUE);
    g_setenv("GIT_COMMITTER_NAME", "Bench", TRUE);
    g_setenv("GIT_COMMITTER_EMAIL", "bench@example.com", TRUE);

    std::cout << "Building a synthetic pull request: " << files << " files, " << files * lines
              << " changed lines..." << std::endl;
    run({"git", "init", "-q", "-b", "main", repo}, root);
    auto writeFiles = [&](bool head) {
        for (int f = 0; f < files; ++f) {
            std::ofstream out(repo + "/src/file" + std::to_string(f) + ".txt");
            for (int l = 0; l < lines; ++l)
                out << (head ? "changed " : "original ") << "line " << l << " of file " << f << '\n';
        }
    };
    writeFiles(false);
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "base"}, repo);
    const std::string base = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    writeFiles(true);
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "head"}, repo);
    const std::string head = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);

    json hosting{{"version", 1},
                 {"viewer", "reviewer"},
                 {"repos",
                  {{"acme/bench",
                    {{"pulls",
                      {{{"number", 1}, {"title", "Big change"}, {"author", "bench"}, {"state", "open"},
                        {"headRefName", "big"}, {"baseRefName", "main"}, {"headSha", head}, {"baseSha", base}}}}}}}}};
    std::ofstream(root + "/hosting.json") << hosting.dump();
    std::ofstream(data + "/engine-config.json")
        << json{{"hosting", {{"backend", "fixture"}, {"file", root + "/hosting.json"}}}}.dump();

    // Floor: git diff of the range to /dev/null, then one JSON encode of
    // the same output.
    auto floorStart = Clock::now();
    run({"git", "diff", "-M", base, head}, repo, true);
    auto gitDone = Clock::now();
    std::string patch = run({"git", "diff", "-M", base, head}, repo);
    auto encodeStart = Clock::now();
    std::string encoded = json{{"patch", patch}}.dump();
    auto encodeDone = Clock::now();
    const double floorMs = ms(gitDone - floorStart) + ms(encodeDone - encodeStart);

    Engine engine(engineProgram, data);
    engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
    const std::string repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", repo}})["id"];
    auto engineStart = Clock::now();
    json detail = engine.call(quillet::EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", 1}});
    auto opened = Clock::now();
    json diff = engine.call(quillet::EngineMethod::getDiff, {{"scopeKey", detail["scope"]["key"]}});
    auto engineDone = Clock::now();
    const double engineMs = ms(engineDone - engineStart);

    std::printf("diff: %zu files, %zu bytes of patch\n", diff["files"].size(), diff["patch"].get<std::string>().size());
    std::printf("floor   (git diff > /dev/null %.1f ms + JSON encode %.1f ms): %.1f ms\n", ms(gitDone - floorStart),
                ms(encodeDone - encodeStart), floorMs);
    std::printf("engine  (open_pr %.1f ms + get_diff %.1f ms): %.1f ms\n", ms(opened - engineStart),
                ms(engineDone - opened), engineMs);
    std::printf("ratio   engine / floor: %.2fx (target <= 1.5x)\n", engineMs / floorMs);
    (void)encoded;
    run({"rm", "-rf", root}, "/");
    return 0;
}
