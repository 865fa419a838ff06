#pragma once

#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet::host {

struct EngineContext;
class AgentSession;
class McpServer;

// The engine's running agent sessions by the application's session id, the
// permission requests they have open (respond_permission names only the
// request), and the review MCP server their agents reach.
class AgentSessions {
public:
    // A permission request the application has not answered yet.
    struct Permission {
        std::weak_ptr<AgentSession> session;
        nlohmann::json acpId; // id of the agent's request
        std::vector<std::string> optionIds;
    };

    explicit AgentSessions(EngineContext& context);
    ~AgentSessions();
    AgentSessions(const AgentSessions&) = delete;
    AgentSessions& operator=(const AgentSessions&) = delete;

    std::shared_ptr<AgentSession> find(const std::string& sessionId) const;
    // Claims an id for a session being started; false when it is in use.
    bool reserve(const std::string& sessionId);
    void release(const std::string& sessionId);
    void add(std::shared_ptr<AgentSession> session);
    // Forgets the session (its own end or a stop).
    void remove(const std::string& sessionId);
    // Stops the sessions on a repository's pull requests, which is about
    // to be removed.
    Task<void> stopRepo(std::string repoId);

    // Registers a request and returns the engine's id for it.
    std::string addPermission(Permission permission);
    const Permission* findPermission(const std::string& requestId) const;
    void dropPermission(const std::string& requestId);

    // The session a bridge's token belongs to (constant-time compare).
    std::shared_ptr<AgentSession> findByToken(const std::string& token) const;
    // The MCP server, listening from the first call on. Throws
    // EngineFailure when its socket cannot be made.
    McpServer& mcp();

    // Stops every session within about two seconds and removes their
    // worktrees; the engine exits afterwards.
    void stopAll();

private:
    EngineContext& m_context;
    std::map<std::string, std::shared_ptr<AgentSession>> m_sessions;
    std::set<std::string> m_reserved; // ids of sessions being started
    std::map<std::string, Permission> m_permissions;
    std::unique_ptr<McpServer> m_mcp;
};

} // namespace quillet::host
