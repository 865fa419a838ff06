/*
 * Drives one review window through a full agent conversation and ends the process with the
 * verdict. runAgent() owns the sequence: it runs AgentRun::run(), then stops the engine and prints
 * the final line, whether the steps succeeded or threw. The steps in AgentRun build on each other:
 * the chosen lines are put to the agent through the page, the agent's focus is compared with them,
 * and the page is then probed for both. Each step reports failure by throwing EngineFailure, so
 * the first one that does not hold ends the run.
 */
#include "selfcheck/AgentSmokeTest.h"

#include "agent/AgentModel.h"
#include "core/Errors.h"
#include "core/NativeRun.h"
#include "engine/EngineClient.h"
#include "review/ReviewModel.h"
#include "selfcheck/InlineInteraction.h"
#include "selfcheck/PageScript.h"
#include "selfcheck/PatchSection.h"
#include "selfcheck/SelfCheckOutput.h"
#include "selfcheck/SelfCheckWait.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

namespace quillet {

namespace {

constexpr const char* kAgentFailPrefix = "FAIL: native agent: ";
constexpr const char* kFixtureVariable = "QUILLET_AGENT_FIXTURE";
constexpr const char* kDefaultAgent = "codex";
// promptFor() spells this word out in its own text, so the two must be changed together; otherwise
// ask() waits for a word the agent was not told to write.
constexpr const char* kAnswerMark = "NATIVE_AGENT_OK";

// These limits count polling attempts, not seconds.
constexpr int kAgentLoadAttempts = 3600;
constexpr int kTurnAttempts = 1800;
constexpr int kPageAttempts = 100;

constexpr const char* kLoaded = "real PR loaded for agent";
constexpr const char* kReplied = "ACP reply streamed into native transcript";
constexpr const char* kFocused = "MCP focus reached native selection";
constexpr const char* kSecondStarted = "second turn started";
constexpr const char* kCancelled = "real ACP turn cancelled";

// Long enough to keep the agent busy until it is cancelled.
constexpr const char* kSecondQuestion
    = "Write a long, detailed explanation of about 1500 words of how careful code review improves a software "
      "project: the order in which to read a change, naming, tests, error handling and the tone of comments, "
      "with a short example for each. Do not use tools.";

namespace Probe = PageScript::Probe;

// Accepts a string only when all of it is one number that fits: "12" gives 12, while "", "12a", "
// 12" and a value too large for 64 bits give none. A minus sign is parsed, so callers check the
// range themselves.
std::optional<std::int64_t> decimal(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The set fixture program, or none; an empty value counts as unset, as it
// does for the engine.
std::optional<std::string> fixtureProgram()
{
    const char* value = g_getenv(kFixtureVariable);
    return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

// What the reviewer does to get an agent that is missing: the check itself
// never installs one.
std::string installAdvice(const NativeAgent& agent)
{
    const std::string lead = agent.name + " is not installed; this check never installs agents. ";
    if (agent.installable) {
        return lead + "Choose Install adapter in a review window's agent menu, then run the check again.";
    }
    // The command is optional, so an agent without one is named by its id.
    return lead + "Make its command (" + agent.command.value_or(agent.id)
        + ") runnable from PATH, then run the check again.";
}

// Spells out path, lines and side because checkFocus() accepts only a focus equal to the whole
// selection. The request to use no other tools keeps the turn down to one focus and one short
// reply.
std::string promptFor(const LineSelection& selection)
{
    return "Use the review MCP focus_lines tool to focus " + selection.path + ", lines "
        + std::to_string(selection.startLine) + "-" + std::to_string(selection.endLine) + ", side "
        + LineSelection::sideName(selection.side) + ".\n"
        + "Then reply with NATIVE_AGENT_OK and one sentence explaining the selected code supplied in this prompt.\n"
        + "Do not run shell commands, change files, or draft comments.";
}

// The steps of one run and the values they pass on. chooseSelection() sets m_selection, ask() sets
// m_focusBefore and checkFocus() sets m_view, so a step moved ahead of the one that fills its
// input would work on defaults.
class AgentRun {
public:
    explicit AgentRun(std::shared_ptr<ReviewPageCoordinator> coordinator)
        : m_coordinator(std::move(coordinator))
        , m_model(m_coordinator->model())
        , m_agent(m_model->agent())
        , m_engine(m_model->engine())
        , m_fixture(fixtureProgram())
    {
    }

    AgentModel& agent() const { return *m_agent; }
    EngineClient& engine() const { return *m_engine; }

    // Keeps a fixture run apart from a live one in the output, so that a pass without a real model
    // cannot be taken for one with it.
    const char* finalLine() const
    {
        return m_fixture ? "native / engine / local ACP fixture / MCP smoke test (no real model)"
                         : "live native agent / ACP / MCP smoke test";
    }

    Task<void> run()
    {
        if (m_fixture) {
            SelfCheckOutput::announce("LOCAL ACP FIXTURE ONLY \u00b7 no model service");
        }
        const auto model = m_model;
        const auto agent = m_agent;
        // The snapshot and the agent list are read right after this wait, so it holds until the
        // review is live and idle and the agent list has stopped changing.
        auto loading = agentWait(kLoaded, kAgentLoadAttempts,
                                 [model, agent] { return model->live() && !model->busy() && !agent->changing(); });
        co_await std::move(loading);
        chooseAgent();
        auto selecting = chooseSelection();
        co_await std::move(selecting);
        auto asking = ask();
        co_await std::move(asking);
        auto focusing = checkFocus();
        co_await std::move(focusing);
        auto page = checkPage();
        co_await std::move(page);
        auto second = cancelSecondTurn();
        co_await std::move(second);
        auto stopping = m_agent->stopButtonTapped();
        co_await std::move(stopping);
        // Returning from the stop is not taken as proof: a session id that is still set fails the
        // run.
        if (m_agent->sessionID()) {
            throw EngineFailure("Agent session did not stop");
        }
        SelfCheckOutput::pass("session stopped and the engine removed its PR worktree");
    }

private:
    // Every labelled wait of this mode: the agent's error, then the
    // review's, ends it at once; so does `hopeless` when it has a reason.
    Task<void> agentWait(std::string label, int attempts, std::function<bool()> condition,
                         SelfCheckWait::Failure hopeless = {})
    {
        // The callbacks hold their own shared pointers to the models, so they do not depend on
        // this object.
        const auto model = m_model;
        const auto agent = m_agent;
        SelfCheckWait::Failure failure = [model, agent, hopeless]() -> std::optional<std::string> {
            if (agent->error()) {
                return agent->error();
            }
            if (model->error()) {
                return model->error();
            }
            // An empty `hopeless` is allowed and means that only the two models' errors can end
            // the wait early.
            return hopeless ? hopeless() : std::nullopt;
        };
        auto waiting = SelfCheckWait::pollModel(attempts, std::move(condition), std::move(failure));
        // False means that the attempts ran out; the agent's status is added to show how far it
        // had got.
        if (!co_await std::move(waiting)) {
            throw EngineFailure("Timed out: " + label + ". " + m_agent->status());
        }
        SelfCheckOutput::pass(label);
    }

    void chooseAgent()
    {
        // Without "--agent" the default id is used, and it must still appear in the engine's list
        // like any other.
        const std::string id = NativeRun::valueAfter(NativeRun::arguments(), "--agent").value_or(kDefaultAgent);
        m_agent->setSelectedAgentID(id);
        const auto& agents = m_agent->agents();
        const auto found
            = std::find_if(agents.begin(), agents.end(), [&id](const NativeAgent& agent) { return agent.id == id; });
        if (found == agents.end()) {
            throw EngineFailure("Unknown agent " + id);
        }
        // A fixture run must not reach a real agent, so the chosen agent's command has to equal
        // the fixture program exactly. An agent without a command is refused too, since an empty
        // optional differs from a set one.
        if (m_fixture && found->command != m_fixture) {
            throw EngineFailure("Expected the local ACP fixture; refusing to start any other agent.");
        }
        // Comes before canStart() so that a missing agent is answered with the advice on how to
        // get it rather than with the general message.
        if (!found->available) {
            throw EngineFailure(installAdvice(*found));
        }
        if (!m_agent->canStart()) {
            throw EngineFailure(m_agent->error().value_or("Agent is not available."));
        }
    }

    Task<void> chooseSelection()
    {
        const auto& files = m_model->snapshot().diff.files;
        // The same two conditions that ReviewSnapshot::accepts() puts on a file; a selection in a
        // binary or too large file could not carry a question.
        const auto file = std::find_if(files.begin(), files.end(), [](const DiffFile& candidate) {
            return !candidate.binary && !candidate.tooLarge;
        });
        if (file == files.end()) {
            throw EngineFailure("No textual file in PR");
        }
        // Copied before the co_await, so that nothing after the suspension relies on the iterator
        // into the snapshot's file list.
        const std::string path = file->path;
        auto reading = m_model->fileContents(m_model->snapshot().scope.key, path);
        const FileContents contents = co_await std::move(reading);
        // The contents are fetched only to learn which side exists: a file without a new text,
        // such as a deleted one, is asked about on its old side.
        const auto selection = agentSmokeSelection(m_model->snapshot().diff.patch, path, contents.newText.has_value());
        if (!selection) {
            throw EngineFailure("Missing visible diff hunk");
        }
        m_selection = *selection;
        m_model->selectionChanged(m_selection);
    }

    // Asks from the page's composer; the inline ask starts the session.
    Task<void> ask()
    {
        auto submitting
            = InlineInteraction::submitInlineSmoke(*m_coordinator, m_selection, promptFor(m_selection), "Ask agent");
        co_await std::move(submitting);
        // The composer focused the lines itself; only a focus after this
        // one is the agent's.
        m_focusBefore = m_model->focusSequence();

        const auto agent = m_agent;
        // The mark alone is not enough, as it can arrive while the answer is still streaming; the
        // turn must also have ended. The front message is the one looked at, because this question
        // is the first of the session.
        auto replying = agentWait(kReplied, kTurnAttempts, [agent] {
            const auto& messages = agent->messages();
            return !messages.empty() && messages.front().answer.find(kAnswerMark) != std::string::npos
                && !agent->activePrompt();
        });
        co_await std::move(replying);
        // The message must carry the very selection that was submitted in the page, which shows
        // that path, lines and side survived the way through the composer and the models.
        if (m_agent->messages().front().selection != m_selection) {
            throw EngineFailure("Selection context was lost");
        }
    }

    // The focus of the lines the agent was asked to focus, by the agent.
    // Its tool call is answered, and so its turn ended, only after the
    // engine announced the focus: a finished turn without one never gets it.
    Task<void> checkFocus()
    {
        const auto model = m_model;
        const auto agent = m_agent;
        const auto selection = m_selection;
        const std::int64_t before = m_focusBefore;
        // Success needs both a newer focus and the right lines. If the count was 4 after the
        // composer's focus, the agent's call makes it 5 or more; the lines alone would prove
        // nothing, since the composer had already focused the same ones.
        auto focusing = agentWait(
            kFocused, kTurnAttempts,
            [model, selection, before] { return model->focusSequence() > before && model->agentFocus() == selection; },
            [model, agent, selection, before]() -> std::optional<std::string> {
                // While the turn runs, the focus may still come, so no verdict is given yet. Once
                // it has ended, the two messages below separate a focus on other lines from no
                // focus at all.
                if (agent->activePrompt()) {
                    return std::nullopt;
                }
                if (model->focusSequence() > before && model->agentFocus()) {
                    return "The agent focused " + model->agentFocus()->label() + " instead of " + selection.label();
                }
                return "The agent finished its turn without focusing " + selection.label();
            });
        co_await std::move(focusing);
        m_coordinator->update();
        ReviewWebView* page = m_coordinator->webView();
        if (page == nullptr) {
            throw EngineFailure("Missing WebKit view");
        }
        m_view = PageScript::HeldView(*page);
        SelfCheckOutput::pass("selected " + m_selection.label() + "; agent used authenticated MCP focus_lines");
    }

    Task<void> checkPage()
    {
        // The models already agree at this point; this asks whether the page itself shows the
        // lines as selected.
        auto rendering
            = SelfCheckWait::poll(kPageAttempts, [&] { return PageScript::holds(m_view, Probe::selectedLines); });
        if (!co_await std::move(rendering)) {
            throw EngineFailure("MCP focused selection did not render in Pierre");
        }
        const nlohmann::json arguments = {{"mark", kAnswerMark}};
        auto answering = SelfCheckWait::poll(kPageAttempts,
                                             [&] { return PageScript::holds(m_view, Probe::answerShown, arguments); });
        co_await std::move(answering);
        // The result of the poll above is dropped and this one further probe decides, so the
        // answer has to be on the page still when the wait is over.
        auto last = PageScript::holds(m_view, Probe::answerShown, arguments);
        if (!co_await std::move(last)) {
            throw EngineFailure("Inline answer did not stream into the shared diff");
        }
        SelfCheckOutput::pass("inline Ask auto-started ACP and streamed its answer into WebKit and native chat");
    }

    // Starts a turn that is meant to be long and cancels it midway. It runs in the session of the
    // first question, so the new message is the last of the list, not the first.
    Task<void> cancelSecondTurn()
    {
        m_model->setQuestion(kSecondQuestion);
        auto sending = m_model->sendQuestionButtonTapped();
        co_await std::move(sending);
        const auto agent = m_agent;
        // Some answer text must have arrived while the prompt is active, so that the cancel hits a
        // turn that is really producing output.
        auto started = agentWait(kSecondStarted, kTurnAttempts, [agent] {
            return agent->activePrompt() && !agent->messages().empty() && !agent->messages().back().answer.empty();
        });
        co_await std::move(started);
        auto cancelling = m_agent->cancelButtonTapped();
        co_await std::move(cancelling);
        // A turn that finishes normally does not satisfy this: its status must read "cancelled"
        // and no prompt may remain active.
        auto cancelled = agentWait(kCancelled, kTurnAttempts, [agent] {
            return !agent->messages().empty() && agent->messages().back().status == "cancelled"
                && !agent->activePrompt();
        });
        co_await std::move(cancelled);
    }

    // Declared before the other members because they are initialised in declaration order and each
    // is reached through it; the constructor's parameter has been moved from by then.
    std::shared_ptr<ReviewPageCoordinator> m_coordinator;
    std::shared_ptr<ReviewModel> m_model;
    std::shared_ptr<AgentModel> m_agent;
    std::shared_ptr<EngineClient> m_engine;
    // The fixture program of a fixture run.
    std::optional<std::string> m_fixture;
    LineSelection m_selection;
    // The review's focus count once the composer had asked.
    std::int64_t m_focusBefore = 0;
    // Taken once the agent has focused; the page checks run on it.
    PageScript::HeldView m_view;
};

// Takes the run by value, so the coroutine frame keeps it alive across all suspensions.
Task<void> runAgent(std::shared_ptr<AgentRun> run)
{
    // A co_await is not allowed inside a catch handler, so the exception is stored here and the
    // asynchronous clean-up happens after the block.
    std::exception_ptr failure;
    try {
        co_await run->run();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The session goes before the engine, whatever else failed.
        try {
            // An error while stopping is swallowed so that the first failure is the one reported.
            auto stopping = run->agent().stopButtonTapped();
            co_await std::move(stopping);
        } catch (...) {
        }
    }
    run->engine().stop(false);
    // The verdict below ends the process, so the engine's shutdown is awaited first.
    auto stopped = run->engine().whenStopped();
    co_await std::move(stopped);
    if (failure) {
        SelfCheckOutput::fail(kAgentFailPrefix, describeError(failure));
    }
    SelfCheckOutput::pass(run->finalLine());
    SelfCheckOutput::finish();
}

} // namespace

// Parses the numbers of the chosen side's first hunk header. Each stage passes an empty optional
// on, so a missing section, hunk or number ends in the one check on `start`.
std::optional<LineSelection> agentSmokeSelection(const std::string& patch, const std::string& path, bool hasNewText)
{
    const auto side = hasNewText ? LineSelection::Side::right : LineSelection::Side::left;
    const auto section = PatchSection::of(patch, path);
    const auto hunk = section ? PatchSection::firstHunk(*section, side) : std::nullopt;
    const auto start = hunk ? decimal(hunk->start) : std::nullopt;
    // Lines count from 1. A start of 0, which a diff writes for a side that has no lines, gives no
    // selection.
    if (!start || *start < 1) {
        return std::nullopt;
    }
    const auto count = hunk->count ? decimal(*hunk->count) : std::nullopt;
    // A header "+12,7" gives min(6, 2) = 2 extra lines, so 12 to 14. "+12" has no count, which
    // means one line, so only 12. A count of 0 would give -1 and is raised to 0, keeping the end
    // from falling before the start.
    const std::int64_t extra = std::clamp<std::int64_t>(count.value_or(1) - 1, 0, 2);
    return LineSelection{path, *start, *start + extra, side};
}

Task<void> runAgentSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator)
{
    return runAgent(std::make_shared<AgentRun>(std::move(coordinator)));
}

} // namespace quillet
