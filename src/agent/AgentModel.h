#pragma once

#include "agent/AgentMessage.h"
#include "core/NativeAgent.h"
#include "core/AgentPermission.h"
#include "core/AgentSetting.h"
#include "core/EngineRecords.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "engine/EngineRequest.h"

#include <sigc++/sigc++.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class ReviewPreferences;

// The coding-agent session of one review window: at most one session, always
// for the review's current live scope. The only sender of the agent methods.
class AgentModel : public std::enable_shared_from_this<AgentModel>, public sigc::trackable {
public:
    // Without preferences: a non-persisting instance in verification runs,
    // else the shared one.
    static std::shared_ptr<AgentModel> create(std::shared_ptr<EngineClient> engine,
                                              std::shared_ptr<ReviewPreferences> preferences = nullptr);

    AgentModel(const AgentModel&) = delete;
    AgentModel& operator=(const AgentModel&) = delete;

    // Published state. `signalTranscript` follows every change of the
    // messages, `signalSession` every change of the rest; a change of both
    // emits both, the session's first.
    const std::vector<NativeAgent>& agents() const noexcept { return m_agents; }
    const std::string& selectedAgentID() const noexcept { return m_selectedAgentID; }
    void setSelectedAgentID(std::string id);
    const std::optional<std::string>& sessionID() const noexcept { return m_sessionID; }
    const std::vector<AgentMessage>& messages() const noexcept { return m_messages; }
    const std::vector<AgentSetting>& settings() const noexcept { return m_settings; }
    const std::vector<AgentPermission>& permissions() const noexcept { return m_permissions; }
    bool changing() const noexcept { return m_changing; }
    bool configuring() const noexcept { return m_configuring; }
    const std::string& status() const noexcept { return m_status; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    sigc::signal<void()>& signalSession() noexcept { return m_sessionChanged; }
    // Emitted for each streamed chunk: its observers keep their work small
    // or gather it per frame.
    sigc::signal<void()>& signalTranscript() noexcept { return m_transcriptChanged; }

    const std::optional<std::string>& scopeKey() const noexcept { return m_scopeKey; }
    bool ready() const noexcept { return m_ready; }
    const std::optional<std::string>& activePrompt() const noexcept { return m_activePrompt; }
    const std::shared_ptr<ReviewPreferences>& preferences() const noexcept { return m_preferences; }
    bool canStart() const;

    // Events of the session that this model does not handle itself.
    std::function<void(const TypedEngineEvent&)> onReviewEvent;
    // A prompt's turn ended (prompt id, error text).
    std::function<void(const std::string&, const std::optional<std::string>&)> onPromptFinished;

    Task<void> discoverAgents();
    // The live review's scope key, or none: ends any session, empties the
    // transcript and stops the old session on the engine in the background.
    void reviewChanged(std::optional<std::string> scopeKey);
    Task<void> startButtonTapped();
    Task<void> stopButtonTapped();
    // Returns when a session of the current review can take a prompt.
    Task<void> prepareInlineSession();
    // Why the engine would not take `text` as a prompt for its size, a
    // sentence for the reviewer, or none. `send` refuses such a prompt
    // before it enters the conversation.
    std::optional<std::string> promptRefusal(const std::string& text, const std::optional<LineSelection>& selection,
                                             const std::string& method) const;
    // True when the engine accepted the prompt.
    Task<bool> send(std::string text, std::optional<LineSelection> selection, std::string promptID, std::string method);
    // An event of this model's session; the others are ignored.
    void receive(const TypedEngineEvent& event);
    void disconnected(const std::string& message);
    // An engine is connected again after `disconnected`: the panel stops
    // saying the engine is gone; the ended session stays ended.
    void reconnected();

    // Installs the chosen agent's adapter, then discovers agents again.
    Task<void> installButtonTapped();
    // Asks the engine to end the running turn; the turn's end arrives as an
    // update event.
    Task<void> cancelButtonTapped();
    // Takes a queued prompt back from the engine's queue.
    Task<void> dequeueButtonTapped(std::string promptID);
    // Sends the reviewer's answer to a permission request.
    Task<void> permissionButtonTapped(AgentPermission permission, std::string optionID);
    // Asks the running agent to use `value` for `setting`; one change at a
    // time. The shown value changes only with the agent's next report.
    Task<void> settingChanged(AgentSetting setting, std::string value);

private:
    AgentModel(std::shared_ptr<EngineClient> engine, std::shared_ptr<ReviewPreferences> preferences);
    void watchPreferences();
    void notify()
    {
        m_sessionChanged.emit();
        m_transcriptChanged.emit();
    }
    // Only the messages changed.
    void notifyTranscript() { m_transcriptChanged.emit(); }
    void markUnfinished(const std::string& status);
    std::vector<std::string> unfinishedPrompts() const;
    // Tells `onPromptFinished` that these prompts ended with `error`.
    void finishPrompts(const std::vector<std::string>& ids, const std::string& error);
    void handleConfig(const AgentConfigPayload& config);
    void handlePermission(const AgentPermissionPayload& request);
    void handleUpdate(const AgentUpdatePayload& update);
    void handleExited(const AgentExitedPayload& exited);
    // The value to start with of each setting of `agentID`, by setting id.
    std::map<std::string, std::string> storedConfiguration(const std::string& agentID) const;
    EngineRequest engineRequest() const { return makeEngineRequest(m_engine, EngineRequestPath::agent); }

    // The session's operations, and the panel's controls of
    // AgentModel+Controls.cpp; each holds the model only between its awaits.
    struct Session;
    struct Controls;

    std::vector<NativeAgent> m_agents;
    std::string m_selectedAgentID;
    std::optional<std::string> m_sessionID;
    std::vector<AgentMessage> m_messages;
    std::vector<AgentSetting> m_settings;
    std::vector<AgentPermission> m_permissions;
    bool m_changing = false;
    bool m_configuring = false;
    std::string m_status = "Open a live PR to start an agent.";
    std::optional<std::string> m_error;
    // The message of a disconnect not yet followed by a connect.
    std::optional<std::string> m_disconnectMessage;

    // Token of the setting change in flight.
    std::optional<std::string> m_configurationRequest;
    std::optional<std::string> m_scopeKey;
    // Replaced on every review change; stale asynchronous work compares it.
    std::string m_reviewGeneration;
    // The agent has reported its configuration since the last start.
    bool m_ready = false;
    std::optional<std::string> m_activePrompt;
    // The engine request of the last start; stops and clean-ups wait for it.
    std::shared_ptr<OneShot<void>> m_startTask;
    // The clean-up of the last review change.
    std::shared_ptr<OneShot<void>> m_cleanupTask;
    std::shared_ptr<ReviewPreferences> m_preferences;
    std::shared_ptr<EngineClient> m_engine;
    sigc::signal<void()> m_sessionChanged;
    sigc::signal<void()> m_transcriptChanged;
};

} // namespace quillet
