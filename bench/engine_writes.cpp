// Bursts of store writes in one read, as a page that marks every file
// viewed or pastes many drafts sends them, through the real engine over
// plain pipes:
//
//   drafts burst     300 "create_draft" lines in one write: the time to the
//                    first answer and to the last, beside the floor of one
//                    "create_draft" alone;
//   viewed burst     one "set_viewed" line per file (3,700 by default) in one
//                    write, with a "hello" sent again as soon as the last
//                    one is answered while the burst runs: the longest and
//                    the median wait of a "hello", beside the floor of a
//                    "hello" alone.
//
// Each write commits to disk before it is answered, so the figures depend
// on the disk; the ratios are what the engine adds.
//
//   bench_engine_writes [files=3700] [drafts=300] [--engine PATH]

#include "BenchEngine.h"
#include "core/EngineProtocol.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using namespace quillet::bench;

namespace {

std::string requestLine(std::int64_t id, const std::string& method, const json& params)
{
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

json draftParams(const std::string& scopeKey, int i)
{
    return {{"scopeKey", scopeKey},
            {"path", "src/file0.txt"},
            {"line", 1},
            {"side", "RIGHT"},
            {"body", "Draft " + std::to_string(i)}};
}

json viewedParams(const std::string& scopeKey, int file, bool viewed)
{
    return {{"scopeKey", scopeKey}, {"path", "src/file" + std::to_string(file) + ".txt"}, {"viewed", viewed}};
}

// The engine over plain pipes, answers read as they come.
class Writer {
public:
    Writer(const std::string& program, const std::string& data) : m_process({program, "--data-dir", data}) {}

    // Sends one request and reads up to its answer, dropping events.
    json call(const std::string& method, const json& params)
    {
        const std::int64_t id = ++m_id;
        m_process.write(requestLine(id, method, params));
        for (;;) {
            json message = json::parse(m_process.nextLine());
            if (message.value("id", json()) == id) {
                if (message.contains("error"))
                    throw std::runtime_error(method + ": " + message["error"].dump());
                return message["result"];
            }
        }
    }

    // Median milliseconds of `rounds` calls.
    double medianCall(const std::string& method, const std::function<json(int)>& params, int rounds)
    {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            call(method, params(i));
            times.push_back(ms(Clock::now() - start));
        }
        return median(times);
    }

    PipeProcess& process() { return m_process; }
    std::int64_t nextIds(int count)
    {
        const std::int64_t first = m_id + 1;
        m_id += count;
        return first;
    }

private:
    PipeProcess m_process;
    std::int64_t m_id = 0;
};

struct DraftFigures {
    double firstMs = 0;
    double lastMs = 0;
};

DraftFigures draftBurst(Writer& engine, const std::string& scopeKey, int count)
{
    const std::int64_t first = engine.nextIds(count);
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += requestLine(first + i, quillet::EngineMethod::createDraft, draftParams(scopeKey, i));
    const auto start = Clock::now();
    std::thread writer([&] { engine.process().write(burst); });
    DraftFigures figures;
    int answered = 0;
    while (answered < count) {
        const json message = json::parse(engine.process().nextLine());
        if (!message.contains("id"))
            continue;
        if (message.contains("error"))
            throw std::runtime_error("create_draft: " + message["error"].dump());
        if (answered++ == 0)
            figures.firstMs = ms(Clock::now() - start);
    }
    figures.lastMs = ms(Clock::now() - start);
    writer.join();
    return figures;
}

struct ViewedFigures {
    double longestHelloMs = 0;
    double medianHelloMs = 0;
    int hellos = 0;
    double lastMs = 0;
};

// The burst goes in one write from one thread; that thread then sends a
// "hello" each time the last one is answered, until the burst's answers are
// all read.
ViewedFigures viewedBurst(Writer& engine, const std::string& scopeKey, int files, bool viewed)
{
    const std::int64_t first = engine.nextIds(files);
    std::string burst;
    for (int i = 0; i < files; ++i)
        burst += requestLine(first + i, quillet::EngineMethod::setViewed, viewedParams(scopeKey, i, viewed));
    const std::int64_t helloIds = first + files;

    std::mutex mutex;
    std::condition_variable answered;
    int sent = 0;
    int got = 0;
    bool done = false;
    Clock::time_point helloSent;
    std::vector<double> helloWaits;
    ViewedFigures figures;
    const auto start = Clock::now();
    std::thread writer([&] {
        engine.process().write(burst);
        std::unique_lock lock(mutex);
        while (!done) {
            const std::int64_t id = helloIds + ++sent;
            helloSent = Clock::now();
            lock.unlock();
            engine.process().write(requestLine(id, quillet::EngineMethod::hello, {{"protocolVersion", 1}}));
            lock.lock();
            answered.wait(lock, [&] { return got == sent || done; });
        }
    });
    int writes = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // Once done, no hello is sent any more: the last one sent is read.
            if (writes == files && got == sent)
                break;
        }
        const json message = json::parse(engine.process().nextLine());
        if (!message.contains("id"))
            continue;
        if (message.contains("error"))
            throw std::runtime_error(message.dump());
        std::lock_guard lock(mutex);
        if (message["id"].get<std::int64_t>() > helloIds) {
            ++got;
            helloWaits.push_back(ms(Clock::now() - helloSent));
        } else if (++writes == files) {
            figures.lastMs = ms(Clock::now() - start);
            done = true;
        }
        answered.notify_all();
    }
    writer.join();
    figures.hellos = got;
    figures.medianHelloMs = median(helloWaits);
    figures.longestHelloMs = helloWaits.empty() ? 0 : *std::max_element(helloWaits.begin(), helloWaits.end());
    return figures;
}

void printRow(const char* name, double value, double floor)
{
    std::printf("%-34s %10.1f ms %10.1f ms %8.1fx\n", name, value, floor, value / floor);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    std::string engineProgram = hostEnginePath();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc)
            engineProgram = argv[++i];
        else
            positional.emplace_back(argv[i]);
    }
    const int files = positional.size() > 0 ? std::stoi(positional[0]) : 3700;
    const int drafts = positional.size() > 1 ? std::stoi(positional[1]) : 300;
    const auto [root, repo, data] = makeBenchFolders();

    std::printf("Building a pull request of %d files...\n", files);
    run({"git", "init", "-q", "-b", "main", repo}, root);
    auto writeFiles = [&](const char* text) {
        for (int f = 0; f < files; ++f)
            std::ofstream(repo + "/src/file" + std::to_string(f) + ".txt") << text << " of file " << f << '\n';
    };
    writeFiles("original");
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "base"}, repo);
    const std::string base = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    writeFiles("changed");
    run({"git", "add", "-A"}, repo);
    run({"git", "commit", "-q", "-m", "head"}, repo);
    const std::string head = trimmed(run({"git", "rev-parse", "HEAD"}, repo));
    run({"git", "remote", "add", "origin", "https://github.com/acme/bench.git"}, repo);
    writeFixturePull(root, data, "Many files", "many", head, base);

    Writer engine(engineProgram, data);
    engine.call(quillet::EngineMethod::hello, {{"protocolVersion", quillet::engineProtocolVersion}});
    const std::string repoId = engine.call(quillet::EngineMethod::addRepo, {{"path", repo}})["id"];
    const std::string scopeKey
        = engine.call(quillet::EngineMethod::openPR, {{"repoId", repoId}, {"prNumber", 1}})["scope"]["key"];
    // The range's files are listed once; every write after goes straight on.
    engine.call(quillet::EngineMethod::setViewed, viewedParams(scopeKey, 0, false));

    const double oneDraft = engine.medianCall(
        quillet::EngineMethod::createDraft, [&](int i) { return draftParams(scopeKey, i); }, 21);
    const double oneViewed = engine.medianCall(
        quillet::EngineMethod::setViewed, [&](int i) { return viewedParams(scopeKey, 0, i % 2 == 0); }, 21);
    const double oneHello = engine.medianCall(
        quillet::EngineMethod::hello,
        [](int) {
            return json{{"protocolVersion", 1}};
        },
        21);
    const DraftFigures draftFigures = draftBurst(engine, scopeKey, drafts);
    const ViewedFigures viewedFigures = viewedBurst(engine, scopeKey, files, true);

    std::printf("%-34s %13s %13s %9s\n", "", "figure", "floor", "ratio");
    printRow(("first answer of " + std::to_string(drafts) + " drafts").c_str(), draftFigures.firstMs, oneDraft);
    printRow(("last answer of " + std::to_string(drafts) + " drafts").c_str(), draftFigures.lastMs, oneDraft * drafts);
    printRow(("longest hello in " + std::to_string(files) + " viewed marks").c_str(), viewedFigures.longestHelloMs,
             oneHello);
    printRow(("median hello in " + std::to_string(files) + " viewed marks").c_str(), viewedFigures.medianHelloMs,
             oneHello);
    printRow(("last answer of " + std::to_string(files) + " viewed marks").c_str(), viewedFigures.lastMs,
             oneViewed * files);
    std::printf("(%d hellos answered during the viewed marks; the floors: one write or hello alone, and one write "
                "alone times the burst's writes)\n",
                viewedFigures.hellos);
    run({"rm", "-rf", root}, "/");
    return 0;
}
