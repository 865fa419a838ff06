/*
 * Drives one coding-agent session against the engine: it lists agents, starts and stops the
 * session, sends prompts and turns engine events into the state the panel reads. Public calls that
 * wait hand over to static coroutines of Session, which take a weak pointer and check after each
 * wait that the model still exists. The session id is set before the start request goes out and
 * cleared by a stop, an exit, a disconnect or a review change, so late replies and events can be
 * recognised by comparing it. m_changing blocks starts and prompts while a start, stop or clean-up
 * runs. State is changed first, then notify() is called, then finished prompts are reported.
 */
#include "agent/AgentModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/NativeRun.h"
#include "core/SettingsStore.h"
#include "core/UnicodeText.h"
#include "engine/AgentRequests.h"
#include "engine/EngineLimits.h"
#include "review/NewUUID.h"
#include "review/ReviewPreferences.h"

#include <algorithm>

namespace quillet {

namespace {

// Waits for the end of `task`, whether it succeeded or failed, for callers that need only the
// order of events. A null task means nothing was ever begun, so it returns at once.
Task<void> waitIgnoringOutcome(std::shared_ptr<OneShot<void>> task)
{
    if (!task) {
        co_return;
    }
    try {
        co_await task->wait();
    } catch (...) {
    }
}

// Hands the end of the engine's "start_agent_session" to `done`, for the
// start, a later stop and the next review change's clean-up alike.
Task<void> startRequest(Task<Started> start, std::shared_ptr<OneShot<void>> done)
{
    // Both outcomes must reach `done`: a path that left it unset would leave a stop, a clean-up or
    // prepare waiting for ever.
    try {
        co_await std::move(start);
        done->setValue();
    } catch (...) {
        done->setException(std::current_exception());
    }
}

// The clean-up of the last review change, then the start in flight; a failed
// start fails with its error.
Task<void> settledSession(std::shared_ptr<OneShot<void>> cleanup, std::shared_ptr<OneShot<void>> start)
{
    // The clean-up comes first because its failures don't matter here, while the wait on the start
    // below lets an error through to the caller.
    co_await waitIgnoringOutcome(std::move(cleanup));
    if (start) {
        co_await start->wait();
    }
}

// Stops `session` on the engine once its start has ended, however it ended.
Task<void> stopSession(EngineRequest request, std::string session, std::shared_ptr<OneShot<void>> start)
{
    // Waiting first keeps the stop from overtaking a start request that is still under way. A
    // failed start is ignored, and the stop is sent regardless.
    co_await waitIgnoringOutcome(std::move(start));
    co_await engine::stopAgentSession(request, session);
}

} // namespace

// Static functions with a weak pointer instead of members, so that a suspended coroutine never
// relies on a `this` that may be gone. Arguments are taken by value because the frame outlives the
// caller's variables.
struct AgentModel::Session {
    static Task<void> discover(std::weak_ptr<AgentModel> weak);
    static Task<void> start(std::weak_ptr<AgentModel> weak);
    static Task<void> stop(std::weak_ptr<AgentModel> weak);
    static Task<void> cleanUp(std::weak_ptr<AgentModel> weak, EngineRequest request, std::optional<std::string> session,
                              std::shared_ptr<OneShot<void>> start, std::shared_ptr<OneShot<void>> previous,
                              std::string generation, std::shared_ptr<OneShot<void>> done);
    static Task<void> prepare(std::weak_ptr<AgentModel> weak);
    static Task<bool> send(std::weak_ptr<AgentModel> weak, std::string text, std::optional<LineSelection> selection,
                           std::string promptID, std::string method);
};

std::shared_ptr<AgentModel> AgentModel::create(std::shared_ptr<EngineClient> engine,
                                               std::shared_ptr<ReviewPreferences> preferences)
{
    if (!preferences) {
        preferences
            = NativeRun::isVerification() ? ReviewPreferences::makeNonPersisting() : ReviewPreferences::shared();
    }
    // The constructor is private, so make_shared can't reach it. Watching begins only once the
    // shared pointer exists, since weak_from_this() is empty inside the constructor.
    std::shared_ptr<AgentModel> model(new AgentModel(std::move(engine), std::move(preferences)));
    model->watchPreferences();
    return model;
}

AgentModel::AgentModel(std::shared_ptr<EngineClient> engine, std::shared_ptr<ReviewPreferences> preferences)
    : m_reviewGeneration(newUUID())
    , m_preferences(std::move(preferences))
    , m_engine(std::move(engine))
{
    m_selectedAgentID = m_preferences->value().agentID;
}

// Follows the stored agent choice. track_obj ties the connection to this trackable object, so it
// ends with the model, and the lambda holds only a weak pointer and thus doesn't keep the model
// alive.
void AgentModel::watchPreferences()
{
    std::weak_ptr<AgentModel> weak = weak_from_this();
    m_preferences->signalChanged().connect(sigc::track_obj(
        [weak](const ReviewPreferenceValues& old) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            const std::string id = self->m_preferences->value().agentID;
            // The signal reports a change of any preference; only a changed agent id matters here.
            if (id == old.agentID) {
                return;
            }
            // An agent chosen in another window is followed by every idle one.
            if (self->m_sessionID || self->m_changing || id.empty() || id == self->m_selectedAgentID) {
                return;
            }
            self->setSelectedAgentID(id);
        },
        *this));
}

// Changes the selection, tells observers, and stores the choice if the preferences differ. When
// the call comes from the preference watcher the value already matches, so nothing is written
// back.
void AgentModel::setSelectedAgentID(std::string id)
{
    if (m_selectedAgentID == id) {
        return;
    }
    // Must be set before the preferences are written: the watcher then finds the new id already
    // selected and returns, which ends the round trip.
    m_selectedAgentID = std::move(id);
    notify();
    if (m_preferences->value().agentID != m_selectedAgentID) {
        auto value = m_preferences->value();
        value.agentID = m_selectedAgentID;
        m_preferences->setValue(value);
    }
}

// True only with a live scope, no session, no change under way and a selected agent that is listed
// as available. An empty agent list therefore gives false.
bool AgentModel::canStart() const
{
    if (!m_scopeKey || m_changing || m_sessionID) {
        return false;
    }
    return std::any_of(m_agents.begin(), m_agents.end(),
                       [&](const NativeAgent& a) { return a.id == m_selectedAgentID && a.available; });
}

Task<void> AgentModel::discoverAgents()
{
    return Session::discover(weak_from_this());
}

Task<void> AgentModel::Session::discover(std::weak_ptr<AgentModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    auto discover = engine::discoverAgents(self->engineRequest());
    // `self` is moved away, so this frame keeps no strong reference during the wait; it is taken
    // back from the result and is null when the work should not go on.
    auto agents = co_await awaitFor(std::move(self), std::move(discover));
    if (!(self = std::move(agents.self))) {
        co_return;
    }
    // A failure is recorded in m_error and not thrown, and the earlier agent list stays. Callers
    // such as prepare must look at the state afterwards.
    if (agents.failure) {
        self->m_error = describeError(agents.failure);
        self->notify();
        co_return;
    }
    self->m_agents = std::move(*agents.value);
    const auto& list = self->m_agents;
    const std::string& selected = self->m_selectedAgentID;
    // A selected agent that is listed but unavailable keeps its selection; canStart() then refuses
    // it.
    const bool listed = !selected.empty()
        && std::any_of(list.begin(), list.end(), [&](const NativeAgent& a) { return a.id == selected; });
    self->notify();
    if (!listed) {
        // Prefers the first available agent, then the first listed, then none. With a
        // (unavailable) and b (available) listed and c selected, the choice becomes b; if b were
        // unavailable too, it would be a.
        auto available = std::find_if(list.begin(), list.end(), [](const NativeAgent& a) { return a.available; });
        std::string choice = available != list.end() ? available->id : (list.empty() ? "" : list.front().id);
        self->setSelectedAgentID(std::move(choice));
    }
}

void AgentModel::reviewChanged(std::optional<std::string> scopeKey)
{
    // Copied before the fields are reset below, because the background clean-up still needs the
    // old session id, its start and the clean-up before it.
    const auto session = m_sessionID;
    const auto start = m_startTask;
    const auto previous = m_cleanupTask;
    // A new generation marks everything still waiting for the old review as stale, including an
    // earlier clean-up that has not finished.
    m_reviewGeneration = newUUID();
    m_configurationRequest.reset();
    m_configuring = false;
    m_scopeKey = std::move(scopeKey);
    m_ready = false;
    m_sessionID.reset();
    m_activePrompt.reset();
    m_messages.clear();
    m_settings.clear();
    m_permissions.clear();
    m_error.reset();
    m_status = m_scopeKey ? "Choose an agent, then start a session." : "Open a live PR to start an agent.";
    // Keeps canStart() false until the clean-up ends, so a new session can't begin while the old
    // one is being stopped.
    m_changing = true;
    auto done = std::make_shared<OneShot<void>>();
    // Stored before notify(), so an observer that calls prepareInlineSession() at once waits for
    // this clean-up and not the one before.
    m_cleanupTask = done;
    notify();
    // The engine request is built here and passed by value, so the old session can be stopped even
    // if the model is destroyed meanwhile.
    spawn(Session::cleanUp(weak_from_this(), engineRequest(), session, start, previous, m_reviewGeneration, done));
}

Task<void> AgentModel::Session::cleanUp(std::weak_ptr<AgentModel> weak, EngineRequest request,
                                        std::optional<std::string> session, std::shared_ptr<OneShot<void>> start,
                                        std::shared_ptr<OneShot<void>> previous, std::string generation,
                                        std::shared_ptr<OneShot<void>> done)
{
    // Each clean-up waits for the one before it, so quick review changes are cleaned up in order.
    // The old start must end as well before its session is stopped.
    co_await waitIgnoringOutcome(previous);
    co_await waitIgnoringOutcome(start);
    if (session) {
        try {
            co_await engine::stopAgentSession(request, *session);
        } catch (...) {
        }
    }
    // Only the clean-up of the current review may clear m_changing. If the review goes from A to B
    // to C quickly, B's clean-up finds C's generation and leaves the flag set; C's clean-up clears
    // it.
    if (auto self = weak.lock(); self && self->m_reviewGeneration == generation) {
        self->m_changing = false;
        self->notify();
    }
    // Reached whether the stop succeeded or not, and also when the model is gone, so those waiting
    // on `done` are released.
    done->setValue();
}

std::map<std::string, std::string> AgentModel::storedConfiguration(const std::string& agentID) const
{
    std::map<std::string, std::string> config;
    if (NativeRun::isVerification()) {
        return config;
    }
    const auto text = SettingsStore::shared().get("nativeAgentSettings." + agentID);
    if (!text) {
        return config;
    }
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in an empty map.
    const auto stored = nlohmann::json::parse(*text, nullptr, false);
    if (!stored.is_object()) {
        return config;
    }
    for (const auto& [key, value] : stored.items()) {
        if (!value.is_string()) {
            // One value that is not a string rejects the whole record: {"a":"x","b":3} gives an
            // empty map, not just the entry for a.
            return {};
        }
        config.emplace(key, value.get<std::string>());
    }
    return config;
}

Task<void> AgentModel::startButtonTapped()
{
    return Session::start(weak_from_this());
}

Task<void> AgentModel::Session::start(std::weak_ptr<AgentModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->canStart()) {
        co_return;
    }
    // The id is made here and stored before the request is sent, so events that arrive before the
    // reply pass the check in receive(), and a stop can name the session while it is still
    // starting.
    const std::string session = newUUID();
    self->m_sessionID = session;
    self->m_ready = false;
    self->m_changing = true;
    self->m_error.reset();
    self->m_messages.clear();
    self->m_status = "Starting agent in the PR worktree…";
    auto request = engine::startAgentSession(self->engineRequest(), *self->m_scopeKey, self->m_selectedAgentID, session,
                                             self->storedConfiguration(self->m_selectedAgentID));
    auto starting = std::make_shared<OneShot<void>>();
    self->m_startTask = starting;
    self->notify();
    // The request runs on its own and reports through `starting`. It carries on to its end even if
    // this coroutine gives up, and stops and clean-ups can wait for it.
    spawn(startRequest(std::move(request), starting));

    // If a stop, exit, disconnect or review change has cleared or replaced the id, the result is
    // dropped, so the status and flags set by that change are not overwritten.
    auto started = co_await awaitFor(std::move(self), starting->wait(),
                                     [&](const AgentModel& model) { return model.m_sessionID == session; });
    if (!(self = std::move(started.self))) {
        co_return;
    }
    const std::exception_ptr failure = started.failure;
    if (!failure) {
        // The configuration event may come before the start's reply; handleConfig has then already
        // set m_ready, and the status must not fall back to connecting.
        self->m_status = self->m_ready ? "Agent ready" : "Connecting to agent…";
    } else {
        self->m_sessionID.reset();
        self->m_error = describeError(failure);
        self->m_status = "Agent couldn't start.";
    }
    self->m_changing = false;
    self->m_startTask.reset();
    self->notify();
}

Task<void> AgentModel::stopButtonTapped()
{
    return Session::stop(weak_from_this());
}

Task<void> AgentModel::Session::stop(std::weak_ptr<AgentModel> weak)
{
    auto self = weak.lock();
    // m_changing is not checked, so a session that is still starting can be stopped; stopSession
    // then waits for that start to end.
    if (!self || !self->m_sessionID) {
        co_return;
    }
    const std::string session = *self->m_sessionID;
    const auto start = self->m_startTask;
    self->m_configurationRequest.reset();
    self->m_configuring = false;
    self->m_sessionID.reset();
    self->m_activePrompt.reset();
    self->m_permissions.clear();
    self->m_changing = true;
    // The ids are gathered before markUnfinished rewrites the statuses it selects by. They are
    // reported after notify(), when the session id is already cleared, so a callback that sends at
    // once is refused.
    const auto unfinished = self->unfinishedPrompts();
    self->markUnfinished("Stopped");
    self->notify();
    self->finishPrompts(unfinished, "The agent session was stopped.");
    auto stopping = stopSession(self->engineRequest(), session, start);
    auto stopped = co_await awaitFor(std::move(self), std::move(stopping));
    if (!(self = std::move(stopped.self))) {
        co_return;
    }
    if (stopped.failure) {
        self->m_error = describeError(stopped.failure);
    }
    self->m_changing = false;
    self->m_status = "Session stopped.";
    self->notify();
}

Task<void> AgentModel::prepareInlineSession()
{
    return Session::prepare(weak_from_this());
}

// Waits for pending work to settle, then reuses the session or discovers agents if needed and
// starts one. Returning normally means a session is usable; a changed review or a lost model ends
// in CancellationError, other obstacles in an error with text for the reviewer.
Task<void> AgentModel::Session::prepare(std::weak_ptr<AgentModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        throw CancellationError();
    }
    const std::string generation = self->m_reviewGeneration;
    const auto sameReview = [&](const AgentModel& model) {
        return model.m_reviewGeneration == generation;
    };
    auto settling = settledSession(self->m_cleanupTask, self->m_startTask);
    auto settled = co_await awaitFor(std::move(self), std::move(settling),
                                     [&](const AgentModel& model) { return sameReview(model) && model.m_scopeKey; });
    // The failure is rethrown before `self` is checked, so a real error is reported in preference
    // to a cancellation.
    settled.rethrowFailure();
    if (!(self = std::move(settled.self))) {
        throw CancellationError();
    }
    // Captures `self` by reference, so each call reads the model as it is after the latest wait.
    // m_ready is not required, just as send() does not require it.
    const auto usable = [&] {
        return sameReview(*self) && self->m_sessionID && !self->m_changing;
    };
    const auto notReady = [&] {
        return EngineFailure(self->m_error.value_or("The agent is not ready. Check the Agent panel."));
    };
    // An existing session is either used or reported as not ready; a second one is never started
    // beside it.
    if (self->m_sessionID) {
        if (usable()) {
            co_return;
        }
        throw notReady();
    }
    if (self->m_agents.empty()) {
        auto discovery = discover(weak);
        auto discovered = co_await awaitFor(std::move(self), std::move(discovery), sameReview);
        discovered.rethrowFailure();
        if (!(self = std::move(discovered.self))) {
            throw CancellationError();
        }
    }
    // discover() doesn't throw when the engine fails but leaves its text in m_error, which is why
    // that text is preferred here over the general advice.
    if (!self->canStart()) {
        throw EngineFailure(self->m_error.value_or("Choose an available agent in the Agent panel first."));
    }
    auto starting = start(weak);
    auto started = co_await awaitFor(std::move(self), std::move(starting));
    started.rethrowFailure();
    if (!(self = std::move(started.self))) {
        throw CancellationError();
    }
    // start() also returns normally after a failed start, with the session id cleared and m_error
    // set. Only this check tells success from failure, and notReady() then carries the recorded
    // error.
    if (usable()) {
        co_return;
    }
    throw notReady();
}

Task<bool> AgentModel::send(std::string text, std::optional<LineSelection> selection, std::string promptID,
                            std::string method)
{
    return Session::send(weak_from_this(), std::move(text), std::move(selection), std::move(promptID),
                         std::move(method));
}

Task<bool> AgentModel::Session::send(std::weak_ptr<AgentModel> weak, std::string text,
                                     std::optional<LineSelection> selection, std::string promptID, std::string method)
{
    auto self = weak.lock();
    // Blank text, a missing session or a change under way returns false without touching the
    // conversation or the error.
    if (!self || !self->m_sessionID || self->m_changing || unicode::trimWhitespaceAndNewlines(text).empty()) {
        co_return false;
    }
    if (auto refusal = self->promptRefusal(text, selection, method)) {
        self->m_error = std::move(refusal);
        self->notify();
        co_return false;
    }
    const std::string session = *self->m_sessionID;
    // Added before the request is sent, so that an update arriving ahead of the reply finds its
    // message.
    self->m_messages.push_back(AgentMessage{promptID, text, selection, {}, {}, {}, {}, "Waiting"});
    self->notify();
    auto request = engine::sendAgentPrompt(self->engineRequest(), method, session, promptID, text, selection);
    auto sent = co_await awaitFor(std::move(self), std::move(request));
    if (!(self = std::move(sent.self))) {
        // With no model left to update, the caller still learns whether the engine took the
        // prompt.
        co_return !sent.failure;
    }
    const bool current = self->m_sessionID == session;
    // Looked up again by id, because the list may have grown or been emptied during the wait and
    // an earlier iterator or reference could be invalid.
    auto message = std::find_if(self->m_messages.begin(), self->m_messages.end(),
                                [&](const AgentMessage& m) { return m.id == promptID; });
    if (sent.value) {
        // Only a message still marked "Waiting" is changed. If promptStarted came before the
        // reply, the status is already "Working" and must not go back to "Starting".
        if (current && message != self->m_messages.end() && message->status == "Waiting") {
            message->status = sent.value->queued ? "Queued" : "Starting";
            self->notify();
        }
        co_return true;
    }
    if (current && message != self->m_messages.end()) {
        message->status = "Failed: " + describeError(sent.failure);
        self->notify();
    }
    co_return false;
}

std::optional<std::string> AgentModel::promptRefusal(const std::string& text,
                                                     const std::optional<LineSelection>& selection,
                                                     const std::string& method) const
{
    const std::size_t limit = EngineLimits::current().requestBytes;
    // A prompt id is a UUID.
    const auto bytes = engine::agentPromptRequestBytes(method, m_sessionID.value_or(""), std::string(36, '0'), text,
                                                       selection, limit);
    // No measured size counts as no refusal, and a request of exactly the limit is accepted.
    if (!bytes || *bytes <= limit) {
        return std::nullopt;
    }
    // Rounds up to whole KiB: 1024 bytes give 1 KiB and 1025 give 2 KiB, so a size just over a
    // whole-KiB limit doesn't read as equal to it.
    const auto kib = [](std::size_t n) {
        return std::to_string((n + 1023) / 1024) + " KiB";
    };
    // Here the text alone is over the limit. Otherwise the quoting or the selected lines tipped it
    // over, and the second message says so to explain a size larger than the text.
    if (text.size() > limit) {
        return "The question is too long to send: the engine takes a prompt of at most " + kib(limit) + ", and it is "
            + kib(text.size()) + ". Shorten it to send it.";
    }
    return "The question is too long to send: the engine takes a prompt of at most " + kib(limit)
        + ", and with its quoting and the selected lines it comes to " + kib(*bytes) + ". Shorten it to send it.";
}

void AgentModel::markUnfinished(const std::string& status)
{
    for (auto& message : m_messages) {
        if (message.unfinished()) {
            message.status = status;
        }
    }
}

void AgentModel::receive(const TypedEngineEvent& event)
{
    // Both the scope and the session must match, so late events of a stopped session or an earlier
    // review change nothing.
    if (!m_scopeKey || *m_scopeKey != event.scopeKey || !m_sessionID || *m_sessionID != event.sessionId) {
        return;
    }
    if (const auto* config = std::get_if<AgentConfigPayload>(&event.payload)) {
        handleConfig(*config);
    } else if (const auto* permission = std::get_if<AgentPermissionPayload>(&event.payload)) {
        handlePermission(*permission);
    } else if (const auto* exited = std::get_if<AgentExitedPayload>(&event.payload)) {
        handleExited(*exited);
    } else if (const auto* update = std::get_if<AgentUpdatePayload>(&event.payload)) {
        handleUpdate(*update);
    } else if (onReviewEvent) {
        onReviewEvent(event);
    }
}

void AgentModel::handleConfig(const AgentConfigPayload& config)
{
    m_ready = true;
    m_settings = config.settings;
    m_status = "Agent ready";
    notify();
}

void AgentModel::handlePermission(const AgentPermissionPayload& request)
{
    // A repeated request id is dropped without a notification, so each pending request appears
    // once.
    const bool listed = std::any_of(m_permissions.begin(), m_permissions.end(), [&](const AgentPermission& p) {
        return p.requestId == request.permission.requestId;
    });
    if (!listed) {
        // What the engine sends is bounded there; a request past the bounds
        // (from an engine that does not) is cut here the same way.
        m_permissions.push_back(AgentPermission::bounded(request.permission));
        notify();
    }
}

void AgentModel::handleUpdate(const AgentUpdatePayload& update)
{
    using Kind = AgentUpdatePayload::Kind;
    if (update.kind == Kind::promptStarted) {
        m_activePrompt = update.promptId;
        m_status = "Agent working…";
    }
    // An update without a prompt id belongs to the running prompt. For promptStarted,
    // m_activePrompt has just been set from the same update.
    const auto promptID = update.promptId ? update.promptId : m_activePrompt;
    auto message = promptID
        ? std::find_if(m_messages.begin(), m_messages.end(), [&](const AgentMessage& m) { return m.id == *promptID; })
        : m_messages.end();
    // Still notifies, since promptStarted may have changed the status and the active prompt even
    // though no message matches.
    if (message == m_messages.end()) {
        notify();
        return;
    }
    switch (update.kind) {
    case Kind::promptStarted:
        message->status = "Working";
        break;
    case Kind::messageChunk:
        message->answer.append(update.text ? std::string_view(*update.text) : std::string_view());
        break;
    case Kind::thoughtChunk:
        message->thought.append(update.text ? std::string_view(*update.text) : std::string_view());
        break;
    case Kind::toolCall:
    case Kind::toolCallUpdate: {
        // Updates without a tool id share one entry under "tool", so a later one replaces the
        // earlier.
        const std::string key = update.toolCallId.value_or("tool");
        std::string title = "Tool";
        if (update.title) {
            title = unicode::boundedText(*update.title, AgentMessage::kToolTitleBytes);
        } else if (auto shown = message->tools.find(key); shown != message->tools.end()) {
            // An update without a title keeps the one shown. From "Read · running" the title is
            // "Read", and a new status "done" gives "Read · done". Searching from the end keeps a
            // title that itself contains the separator.
            const auto separator = shown->second.rfind(" · ");
            title = shown->second.substr(0, separator);
        }
        message->setTool(key,
                         title + " · "
                             + unicode::boundedText(update.status.value_or("running"), AgentMessage::kToolStatusBytes));
        break;
    }
    case Kind::turnEnd: {
        if (update.error) {
            message->status = "Failed: " + unicode::boundedText(*update.error, AgentMessage::kFailureBytes);
        } else {
            message->status
                = unicode::boundedText(update.stopReason.value_or("Complete"), AgentMessage::kStopReasonBytes);
        }
        // Copied because observers run in notify() before the callback, and a change to the
        // message list there would invalidate `message`.
        const std::string id = message->id;
        m_activePrompt.reset();
        // Requests still unanswered go with the turn that asked for them.
        m_permissions.clear();
        m_status = "Agent ready";
        notify();
        if (onPromptFinished) {
            onPromptFinished(id, update.error);
        }
        // Returns here because notify() has already covered both signals; the code after the
        // switch would emit again.
        return;
    }
    }
    // A chunk or a tool's progress changes only its message.
    if (update.kind == Kind::promptStarted) {
        notify();
    } else {
        notifyTranscript();
    }
}

void AgentModel::handleExited(const AgentExitedPayload& exited)
{
    const auto& error = exited.error;
    m_configurationRequest.reset();
    m_configuring = false;
    // An exit without an error clears any earlier one; its prompts then end with the general text
    // below.
    m_error = error;
    m_sessionID.reset();
    m_activePrompt.reset();
    m_permissions.clear();
    m_changing = false;
    const auto unfinished = unfinishedPrompts();
    markUnfinished("Agent exited");
    m_status = "Agent exited. Start a new session to continue.";
    notify();
    finishPrompts(unfinished, error.value_or("The agent exited."));
}

std::vector<std::string> AgentModel::unfinishedPrompts() const
{
    std::vector<std::string> ids;
    for (const auto& message : m_messages) {
        if (message.unfinished()) {
            ids.push_back(message.id);
        }
    }
    return ids;
}

// A prompt that ends without its turn's end still ends for those who wait
// on it, such as an overview in progress.
void AgentModel::finishPrompts(const std::vector<std::string>& ids, const std::string& error)
{
    // Works on copied ids, not on m_messages, so a callback may change the conversation during the
    // loop.
    for (const auto& id : ids) {
        if (onPromptFinished) {
            onPromptFinished(id, error);
        }
    }
}

void AgentModel::disconnected(const std::string& message)
{
    m_configurationRequest.reset();
    m_configuring = false;
    m_sessionID.reset();
    m_ready = false;
    m_activePrompt.reset();
    // A start still waiting won't clear this flag itself, because its session id no longer matches
    // once it resumes.
    m_changing = false;
    m_permissions.clear();
    const auto unfinished = unfinishedPrompts();
    markUnfinished("Disconnected");
    m_status = "Engine disconnected";
    m_error = message;
    // Kept beside m_error so that reconnected() can tell whether the error on show is still the
    // one from this disconnect.
    m_disconnectMessage = message;
    notify();
    finishPrompts(unfinished, message);
}

void AgentModel::reconnected()
{
    if (!m_disconnectMessage) {
        return;
    }
    // Only texts left by the disconnect are replaced. If another status or error has been set
    // since, it stays.
    if (m_status == "Engine disconnected" && !m_sessionID) {
        m_status = m_scopeKey ? "Choose an agent, then start a session." : "Open a live PR to start an agent.";
    }
    if (m_error == m_disconnectMessage) {
        m_error.reset();
    }
    m_disconnectMessage.reset();
    notify();
}

} // namespace quillet
