// The agent panel's controls beside start and stop: installing an adapter,
// cancelling a turn, taking a queued prompt back, answering a permission
// request and changing a setting of the running agent.

#include "agent/AgentModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/NativeRun.h"
#include "core/SettingsStore.h"
#include "engine/AgentRequests.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

namespace {

// The values last chosen for an agent; an entry of any other shape than an
// object of strings counts as empty (and is then overwritten whole).
nlohmann::json storedSettings(const std::string& key)
{
    // A key that was never written is the normal case before the first choice and gives an empty
    // object, so callers can add to the result without a check.
    const auto text = SettingsStore::shared().get(key);
    if (!text) {
        return nlohmann::json::object();
    }
    // The `false` turns off parse exceptions: malformed text gives a discarded value, which fails
    // the is_object test.
    auto stored = nlohmann::json::parse(*text, nullptr, false);
    if (!stored.is_object()) {
        return nlohmann::json::object();
    }
    // One value of another type rejects the whole entry: {"a":"x","b":3} comes back as {}, not as
    // {"a":"x"}.
    for (const auto& [name, value] : stored.items()) {
        if (!value.is_string()) {
            return nlohmann::json::object();
        }
    }
    return stored;
}

} // namespace

// Nested so that the coroutines can reach the model's private members, and static so that they
// hold no bare `this`. Each locks the weak pointer, copies what it must compare later, moves
// `self` into awaitFor and takes it back afterwards; a null `self` then ends the coroutine.
// Strings are taken by value because the coroutine outlives the caller's arguments.
struct AgentModel::Controls {
    static Task<void> install(std::weak_ptr<AgentModel> weak);
    static Task<void> cancel(std::weak_ptr<AgentModel> weak);
    static Task<void> dequeue(std::weak_ptr<AgentModel> weak, std::string promptID);
    static Task<void> answerPermission(std::weak_ptr<AgentModel> weak, std::string requestID, std::string optionID);
    static Task<void> changeSetting(std::weak_ptr<AgentModel> weak, std::string settingID, std::string value);
};

Task<void> AgentModel::installButtonTapped()
{
    return Controls::install(weak_from_this());
}

Task<void> AgentModel::Controls::install(std::weak_ptr<AgentModel> weak)
{
    auto self = weak.lock();
    if (!self || self->m_changing) {
        co_return;
    }
    // `agent` points into m_agents, so its name and id are read before notify() and the first
    // wait, after which the list may have changed.
    auto agent = std::find_if(self->m_agents.begin(), self->m_agents.end(),
                              [&](const NativeAgent& a) { return a.id == self->m_selectedAgentID; });
    if (agent == self->m_agents.end() || !agent->installable) {
        co_return;
    }
    const std::string generation = self->m_reviewGeneration;
    self->m_changing = true;
    self->m_status = "Installing " + agent->name + "\u2019s adapter…";
    self->m_error.reset();
    const std::string agentID = agent->id;
    self->notify();

    // The request is built in a statement of its own because the next one moves `self` away; in a
    // single call the order of the two would not be fixed.
    auto install = engine::installAgent(self->engineRequest(), agentID);
    auto installed = co_await awaitFor(std::move(self), std::move(install));
    if (!(self = std::move(installed.self))) {
        co_return;
    }
    if (!installed.failure) {
        auto discovery = self->discoverAgents();
        auto discovered = co_await awaitFor(std::move(self), std::move(discovery));
        discovered.rethrowFailure();
        if (!(self = std::move(discovered.self))) {
            co_return;
        }
    }
    if (installed.failure) {
        self->m_error = describeError(installed.failure);
        self->m_status = "Installation failed.";
    } else {
        self->m_status = "Adapter installed. Uses your agent\u2019s existing login.";
    }
    // After a review change the flag belongs to that change's clean-up, which
    // must still stop the old session before another may start.
    if (self->m_reviewGeneration == generation) {
        self->m_changing = false;
    }
    self->notify();
}

Task<void> AgentModel::cancelButtonTapped()
{
    return Controls::cancel(weak_from_this());
}

Task<void> AgentModel::Controls::cancel(std::weak_ptr<AgentModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_sessionID) {
        co_return;
    }
    // Copied, as m_sessionID may be reset or replaced during the wait; the copy tells afterwards
    // whether the reply still concerns the current session.
    const std::string session = *self->m_sessionID;
    auto cancel = engine::cancelAgentTurn(self->engineRequest(), session);
    auto outcome = co_await awaitFor(std::move(self), std::move(cancel));
    if (!(self = std::move(outcome.self))) {
        co_return;
    }
    if (outcome.failure) {
        self->m_error = describeError(outcome.failure);
        // The status changes only while the same session still has an active prompt. If the turn
        // ended during the wait, "Cancel requested…" would replace the status of a finished turn.
        self->notify();
    } else if (self->m_sessionID == session && self->m_activePrompt) {
        // The turn's end, with its stop reason, arrives as an update event.
        self->m_status = "Cancel requested…";
        self->notify();
    }
}

Task<void> AgentModel::dequeueButtonTapped(std::string promptID)
{
    return Controls::dequeue(weak_from_this(), std::move(promptID));
}

Task<void> AgentModel::Controls::dequeue(std::weak_ptr<AgentModel> weak, std::string promptID)
{
    auto self = weak.lock();
    if (!self || !self->m_sessionID) {
        co_return;
    }
    const std::string session = *self->m_sessionID;
    auto dequeue = engine::dequeueAgentMessage(self->engineRequest(), session, promptID);
    auto removed = co_await awaitFor(std::move(self), std::move(dequeue));
    if (!(self = std::move(removed.self))) {
        co_return;
    }
    if (removed.failure) {
        self->m_error = describeError(removed.failure);
        self->notify();
        co_return;
    }
    // The failure case has returned above, so there is a value to read. False leaves the list
    // alone: the prompt was not taken back. With prompts a, b and c, a confirmed removal of b
    // leaves a and c in order.
    if (*removed.value && self->m_sessionID == session) {
        std::erase_if(self->m_messages, [&](const AgentMessage& m) { return m.id == promptID; });
        self->notify();
    }
}

Task<void> AgentModel::permissionButtonTapped(AgentPermission permission, std::string optionID)
{
    return Controls::answerPermission(weak_from_this(), std::move(permission.requestId), std::move(optionID));
}

Task<void> AgentModel::Controls::answerPermission(std::weak_ptr<AgentModel> weak, std::string requestID,
                                                  std::string optionID)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // No session is required; the answer counts only for the session it was
    // given in (none and none being the same).
    const std::optional<std::string> session = self->m_sessionID;
    // The ids are passed without std::move, since requestID is needed again below to find the
    // answered entry.
    auto respond = engine::respondPermission(self->engineRequest(), requestID, optionID);
    auto outcome = co_await awaitFor(std::move(self), std::move(respond));
    if (!(self = std::move(outcome.self))) {
        co_return;
    }
    if (outcome.failure) {
        // The request stays listed so that it can be answered again.
        self->m_error = describeError(outcome.failure);
        self->notify();
    } else if (self->m_sessionID == session) {
        std::erase_if(self->m_permissions, [&](const AgentPermission& p) { return p.requestId == requestID; });
        self->notify();
    }
}

Task<void> AgentModel::settingChanged(AgentSetting setting, std::string value)
{
    return Controls::changeSetting(weak_from_this(), std::move(setting.id), std::move(value));
}

Task<void> AgentModel::Controls::changeSetting(std::weak_ptr<AgentModel> weak, std::string settingID, std::string value)
{
    auto self = weak.lock();
    // One change at a time: m_configuring keeps a second one out until the first has finished, and
    // m_changing keeps it out during operations such as an installation.
    if (!self || !self->m_sessionID || self->m_changing || self->m_configuring) {
        co_return;
    }
    auto setting = std::find_if(self->m_settings.begin(), self->m_settings.end(),
                                [&](const AgentSetting& s) { return s.id == settingID; });
    // Only a different value that the setting offers goes on. With "fast" current and "fast" and
    // "deep" offered, "deep" passes, while "fast" and "other" return without a request.
    if (setting == self->m_settings.end() || setting->currentValue == value
        || std::none_of(setting->options.begin(), setting->options.end(),
                        [&](const AgentSetting::Choice& c) { return c.value == value; })) {
        co_return;
    }
    const std::string session = *self->m_sessionID;
    // The selected agent may change during the wait; the copy makes sure the value is stored under
    // the agent it was chosen for.
    const std::string agentID = self->m_selectedAgentID;
    const std::string generation = self->m_reviewGeneration;
    // Marks this request as the owner of m_configuring, so that the end of the coroutine can tell
    // whether the flag is still its own.
    const std::string token = newUUID();
    self->m_configurationRequest = token;
    self->m_configuring = true;
    self->m_error.reset();
    self->notify();
    auto configure = engine::setAgentConfig(self->engineRequest(), session, settingID, value);
    auto outcome = co_await awaitFor(std::move(self), std::move(configure));
    if (!(self = std::move(outcome.self))) {
        co_return;
    }
    // All three must still hold before the outcome is stored or its error shown; a reply that
    // arrives after a change of session or review is dropped.
    const bool current = self->m_sessionID == session && self->m_reviewGeneration == generation
        && self->m_configurationRequest == token;
    if (current && !outcome.failure && !NativeRun::isVerification()) {
        // The next session of this agent starts with the chosen value.
        const std::string key = "nativeAgentSettings." + agentID;
        // Read, changed and written whole, so the agent's other settings survive: {"mode":"a"}
        // with "effort" set to "b" becomes {"mode":"a","effort":"b"}. m_settings itself is not
        // touched here.
        auto stored = storedSettings(key);
        stored[settingID] = value;
        SettingsStore::shared().set(key, stored.dump());
    }
    if (current && outcome.failure) {
        self->m_error = describeError(outcome.failure);
    }
    // Checked apart from `current`: after a session change the flag must still be cleared if this
    // request owns it, but a flag taken over under another token stays set.
    if (self->m_configurationRequest == token) {
        self->m_configurationRequest.reset();
        self->m_configuring = false;
    }
    self->notify();
}

} // namespace quillet
