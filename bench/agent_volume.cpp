// The agent panel under an agent doing ordinary work in volume, and a
// reviewer asking with a pasted log.
//
// A live review of a small pull request on the real engine, with the
// fixture agent (build/tests/tools/quillet-acp-fixture) and the agent panel
// open in a window. Each case runs in a session of its own, on a fresh
// engine, after its floor in the same session:
//
// - tool calls: "TOOL_CALLS <n> <title bytes> <locations> [<id bytes>]" makes
//   n tool calls as fast as the agent can write, then completes each; the
//   floor is one call of a short title ("ids": ids of that many bytes that do
//   not sort in the calls' order, as real agents' do);
// - texts: a turn that ends with a stop reason of 10 MB, or is refused with a
//   message of 1 MB, and a question of one pasted token of 60 KB;
// - settings: "SETTINGS <n> <choices> <name bytes> <reports>" reports n
//   settings of that many choices that many times (one of 20,000 choices,
//   300 of 50, five choices of 1 MB names, 500 reports of 5 × 200);
// - questions: a question of that many bytes asked from the composer, then
//   the window made wider and narrower again (a re-layout, as a tab switch
//   gives); the floor is a short question;
// - answers: "ANSWER <shape> <bytes> <n>" answers with 10 MiB of prose, a
//   blob, a log or a code fence, in one chunk and in 160, and prints when
//   its first bytes reached the agent model and when its first blocks were
//   drawn; the floor is 64 KiB of prose in one chunk.
//
// For each it prints the longest main-loop gap from the prompt to three
// frames after the turn's end (or to the composer's refusal), the growth of
// the application's peak memory (VmHWM over the resident memory before)
// and the engine's peak memory, each with its ratio against the floor
// (gaps under 1 ms count as 1 ms, growth under 1 MB as 1 MB), and the gap
// beyond the floor. Needs a display:
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_agent_volume [tools|ids|texts|settings|questions|answers]...
//
// or "tool <n> <bytes> <locations>" / "question <bytes>" /
// "answer <shape> <bytes> <chunks>" for a single case.

#include "AgentPanelWindow.h"
#include "BenchAgent.h"
#include "BenchWindow.h"
#include "ProcFigures.h"

#include "agent/AgentMessageView.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

struct Case {
    std::string name;
    // A tool-call turn's prompt, or empty for a question of `questionBytes`.
    std::string prompt;
    std::size_t questionBytes = 0;
    // The question is one unbroken token, not a log.
    bool token = false;
};

struct Cost {
    double gapMs = 0;
    double growthMb = 0;
    double enginePeakMb = 0;
    double seconds = 0;
    // From the prompt to the answer's first blocks drawn, -1 with none.
    double shownSeconds = -1;
    // From the prompt to the answer's first bytes in the agent model.
    double arrivedSeconds = -1;
    std::string outcome;
};

void resetPeakMemory(int pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

Case toolCase(std::size_t calls, std::size_t titleBytes, std::size_t locations, std::size_t idBytes = 0)
{
    const std::string ids = idBytes == 0 ? "" : " " + std::to_string(idBytes);
    return {std::to_string(calls) + " calls, title " + std::to_string(titleBytes) + " B, " + std::to_string(locations)
                + " locations" + (idBytes == 0 ? "" : ", ids " + std::to_string(idBytes) + " B"),
            "TOOL_CALLS " + std::to_string(calls) + " " + std::to_string(titleBytes) + " " + std::to_string(locations)
                + ids};
}

Case settingsCase(std::size_t settings, std::size_t choices, std::size_t nameBytes, std::size_t reports)
{
    return {std::to_string(settings) + " settings of " + std::to_string(choices) + ", names "
                + std::to_string(nameBytes) + " B, " + std::to_string(reports) + " reports",
            "SETTINGS " + std::to_string(settings) + " " + std::to_string(choices) + " " + std::to_string(nameBytes)
                + " " + std::to_string(reports)};
}

Case questionCase(std::size_t bytes)
{
    return {"question of " + std::to_string(bytes) + " B", {}, bytes};
}

// An answer of one shape (see quillet-acp-fixture's "ANSWER") in chunks.
Case answerCase(const std::string& shape, std::size_t bytes, std::size_t chunks)
{
    return {"answer, " + shape + " " + std::to_string(bytes) + " B in " + std::to_string(chunks),
            "ANSWER " + shape + " " + std::to_string(bytes) + " " + std::to_string(chunks)};
}

// A pasted log: lines of a build's output, no line longer than a terminal's.
std::string pastedLog(std::size_t bytes)
{
    std::string text = "Why does this fail?\n";
    for (int line = 0; text.size() < bytes; ++line) {
        text += "[" + std::to_string(line) + "] compiling src/module/file" + std::to_string(line % 313)
            + ".cpp: warning: unused variable 'value' [-Wunused-variable]\n";
    }
    text.resize(bytes);
    return text;
}

class Run {
public:
    Run(FixtureSession& session, AgentPanelWindow& shown, int enginePid)
        : m_session(session)
        , m_shown(shown)
        , m_enginePid(enginePid)
    {
    }

    Cost measure(const Case& c)
    {
        // The composer holds the question before the measure: what typing
        // or pasting it costs is the editor's, not the panel's.
        const std::string question = !c.prompt.empty() ? c.prompt
            : c.token                                  ? "Why? " + std::string(c.questionBytes, 'A')
                                                       : pastedLog(c.questionBytes);
        auto& agent = *m_session.agent;
        const std::size_t messagesBefore = agent.messages().size();
        const std::size_t viewsBefore = m_shown.panel->messageViews().size();
        m_session.review->setQuestion(question);
        m_shown.panel->refreshNow();
        waitForFrames(*m_shown.window, 3);

        test::resetOwnPeakMemory();
        resetPeakMemory(m_enginePid);
        const double before = residentMB(getpid());
        StallProbe probe;
        probe.start();
        const auto start = Clock::now();
        Cost cost;
        if (m_shown.panel->sendButton().get_sensitive()) {
            g_signal_emit_by_name(m_shown.panel->sendButton().gobj(), "clicked");
            // An answer is shown once its view draws blocks of it.
            std::optional<Clock::duration> shown;
            std::optional<Clock::duration> arrived;
            auto answerShown = [&] {
                if (!arrived && agent.messages().size() > messagesBefore && !agent.messages().back().answer.empty()) {
                    arrived = Clock::now() - start;
                }
                const auto views = m_shown.panel->messageViews();
                if (!shown && views.size() > viewsBefore && views.back()->answer().blockCount() > 0) {
                    shown = Clock::now() - start;
                }
            };
            runMainLoopUntil(
                [&] {
                    answerShown();
                    const auto& messages = agent.messages();
                    return messages.size() > messagesBefore && !messages.back().unfinished();
                },
                std::chrono::minutes(15));
            cost.outcome = agent.messages().size() > messagesBefore ? agent.messages().back().status : "not sent";
            // The panel draws the last state a redraw later: until it has,
            // the turn's cost is not all counted.
            runMainLoopUntil([&] {
                answerShown();
                const auto views = m_shown.panel->messageViews();
                return !views.empty() && views.back()->message() == agent.messages().back()
                    && !views.back()->answer().parsing() && !views.back()->answer().revealing();
            });
            waitForFrames(*m_shown.window, 3);
            cost.shownSeconds = shown ? std::chrono::duration<double>(*shown).count() : -1;
            cost.arrivedSeconds = arrived ? std::chrono::duration<double>(*arrived).count() : -1;
            if (c.prompt.starts_with("ANSWER")) {
                char shownText[96];
                std::snprintf(shownText, sizeof shownText, ", arrived after %.2f s, shown after %.2f s",
                              cost.arrivedSeconds, cost.shownSeconds);
                cost.outcome += shownText;
            } else if (c.prompt.starts_with("TOOL_CALLS")) {
                cost.outcome += ", " + std::to_string(agent.messages().back().tools.size()) + " tools";
            }
            if (cost.outcome.size() > 120) {
                cost.outcome = cost.outcome.substr(0, 117) + "...";
            }
        } else {
            cost.outcome = "refused in the composer";
        }
        if (c.prompt.empty()) {
            // A re-layout of the whole transcript at another width.
            auto& window = *m_shown.window;
            window.set_default_size(520, 900);
            waitForFrames(window, 3);
            window.set_default_size(420, 900);
            waitForFrames(window, 3);
        }
        cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        probe.stop();
        cost.gapMs = ms(probe.longest);
        cost.growthMb = peakMB(getpid()) - before;
        cost.enginePeakMb = peakMB(m_enginePid);
        m_session.review->setQuestion("");
        m_shown.panel->refreshNow();
        return cost;
    }

private:
    FixtureSession& m_session;
    AgentPanelWindow& m_shown;
    int m_enginePid = 0;
};

void printCase(const Case& c, const Cost& floor, const Cost& cost)
{
    std::printf("%-44s %9.1f %7.1fx %9.1f %9.1f %8.1fx %9.1f %8.1fx %8.1f  %s\n", c.name.c_str(), cost.gapMs,
                cost.gapMs / std::max(floor.gapMs, 1.0), cost.gapMs - floor.gapMs, cost.growthMb,
                std::max(cost.growthMb, 1.0) / std::max(floor.growthMb, 1.0), cost.enginePeakMb,
                cost.enginePeakMb / std::max(floor.enginePeakMb, 1.0), cost.seconds, cost.outcome.c_str());
    std::fflush(stdout);
}

// The case in a session of its own, after its floor.
bool runCase(const Case& c)
{
    auto session = startFixtureSession();
    if (!session) {
        return false;
    }
    const int enginePid = blockOn(request(session->client, "hello", {{"protocolVersion", 1}}))["pid"];
    AgentPanelWindow shown(*session);
    shown.present();
    Run run(*session, shown, enginePid);
    const Case floorCase = c.prompt.empty() ? Case{"floor", {}, 64}
        : c.prompt.starts_with("ANSWER")    ? answerCase("prose", 64 * 1024, 1)
                                            : toolCase(1, 100, 0);
    // Fonts, styles and the first rows' widgets are loaded by whatever
    // draws them first.
    run.measure(floorCase);
    const Cost floor = run.measure(floorCase);
    const Cost cost = run.measure(c);
    std::printf("%-44s %9.1f %8s %9s %9.1f %9s %9.1f %9s %8.1f\n", ("  floor: " + floorCase.name).c_str(), floor.gapMs,
                "", "", floor.growthMb, "", floor.enginePeakMb, "", floor.seconds);
    printCase(c, floor, cost);
    shown.window.reset();
    session->stop();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Case> cases;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        args = {"tools", "questions"};
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "tools") {
            for (const auto& c :
                 {toolCase(200, 100, 0), toolCase(5000, 100, 0), toolCase(1000, 65536, 0), toolCase(200, 100, 10000)}) {
                cases.push_back(c);
            }
        } else if (args[i] == "ids") {
            for (const auto& c :
                 {toolCase(150, 100, 0, 26), toolCase(200, 100, 0, 1 << 20), toolCase(400, 100, 0, 4 << 20)}) {
                cases.push_back(c);
            }
        } else if (args[i] == "texts") {
            cases.push_back({"stop reason of 10 MB", "STOP_REASON 10000000"});
            cases.push_back({"refusal of 1 MB", "REFUSE_PROMPT 1048576"});
            cases.push_back({"question of one 60 KB token", {}, 60 * 1024, true});
        } else if (args[i] == "settings") {
            for (const auto& c : {settingsCase(1, 20000, 12, 1), settingsCase(300, 50, 12, 1),
                                  settingsCase(1, 5, 1 << 20, 1), settingsCase(5, 200, 12, 500)}) {
                cases.push_back(c);
            }
        } else if (args[i] == "questions") {
            cases.push_back(questionCase(60 * 1024));
            cases.push_back(questionCase(1024 * 1024));
        } else if (args[i] == "tool" && i + 3 < args.size()) {
            cases.push_back(toolCase(std::stoul(args[i + 1]), std::stoul(args[i + 2]), std::stoul(args[i + 3])));
            i += 3;
        } else if (args[i] == "answers") {
            for (const char* shape : {"prose", "blob", "log", "fence"}) {
                cases.push_back(answerCase(shape, 10 * 1024 * 1024, 1));
                cases.push_back(answerCase(shape, 10 * 1024 * 1024, 160));
            }
        } else if (args[i] == "answer" && i + 3 < args.size()) {
            cases.push_back(answerCase(args[i + 1], std::stoul(args[i + 2]), std::stoul(args[i + 3])));
            i += 3;
        } else if (args[i] == "question" && i + 1 < args.size()) {
            cases.push_back(questionCase(std::stoul(args[i + 1])));
            i += 1;
        }
    }
    startWindows();
    std::printf("load average %.2f\n", loadAverage());
    std::printf("%-44s %9s %8s %9s %9s %9s %9s %9s %8s  %s\n", "case", "gap ms", "gap x", "beyond", "app MB", "app x",
                "engine MB", "engine x", "seconds", "outcome");
    for (const auto& c : cases) {
        if (!runCase(c)) {
            return 1;
        }
    }
    std::printf("\ngap: the longest main-loop gap from the prompt to three frames after its end (a question's also "
                "through a re-layout at another width); beyond: over the floor's.\napp MB: growth of the "
                "application's peak memory; engine MB: the engine's peak memory; x: against the floor in the same "
                "session.\n");
    return 0;
}
