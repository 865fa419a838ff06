/*
 * Keeps the running agent sessions in a map by session id, next to the ids claimed for sessions
 * still starting and the permission requests still open. An id goes from reserve() to add(), or to
 * release() when the start fails. Both ways of stopping several sessions take them out of the map
 * first, so lookups no longer find them while their agents wind down.
 */
#include "agent/AgentSessions.h"

#include "agent/AgentSession.h"
#include "core/MainLoop.h"
#include "mcp/McpServer.h"

#include <glib.h>

namespace quillet::host {

namespace {

using namespace std::chrono_literals;

// Engine exit: the application waits three seconds before it signals.
constexpr auto kExitPatience = 300ms;
constexpr auto kExitGrace = 700ms;
// Caps the wait for all sessions together, leaving 500 ms of the application's three seconds.
constexpr auto kExitLimit = 2500ms;
// Removing a repository waits for its agents, but not for long.
constexpr auto kRemovalPatience = 1s;
constexpr auto kRemovalGrace = 2s;

bool sameText(const std::string& a, const std::string& b)
{
    // Constant time for equal lengths: a token must not leak through how
    // long a wrong guess took.
    if (a.size() != b.size()) {
        return false;
    }
    // Collects differing bits from every position: 'a' against 'c' leaves 2, which no later match
    // can clear.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Swallows failures so that the count falls for each session whatever its stop does. The count is
// shared because this coroutine may outlive the wait in stopAll().
Task<void> stopAndCount(std::shared_ptr<AgentSession> session, std::shared_ptr<int> left)
{
    try {
        co_await session->stop(kExitPatience, kExitGrace);
    } catch (...) {
    }
    --*left;
}

} // namespace

AgentSessions::AgentSessions(EngineContext& context) : m_context(context)
{
}

AgentSessions::~AgentSessions() = default;

std::shared_ptr<AgentSession> AgentSessions::find(const std::string& sessionId) const
{
    const auto found = m_sessions.find(sessionId);
    return found == m_sessions.end() ? nullptr : found->second;
}

bool AgentSessions::reserve(const std::string& sessionId)
{
    if (m_sessions.count(sessionId) || m_reserved.count(sessionId)) {
        return false;
    }
    m_reserved.insert(sessionId);
    return true;
}

void AgentSessions::release(const std::string& sessionId)
{
    m_reserved.erase(sessionId);
}

void AgentSessions::add(std::shared_ptr<AgentSession> session)
{
    m_reserved.erase(session->id());
    m_sessions[session->id()] = std::move(session);
}

void AgentSessions::remove(const std::string& sessionId)
{
    m_sessions.erase(sessionId);
}

Task<void> AgentSessions::stopRepo(std::string repoId)
{
    // Emptied from the map before the first co_await, as other code may change the map during a
    // suspension. The stops run one after another, so their waits add up.
    std::vector<std::shared_ptr<AgentSession>> stopping;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->second->scope().repo.id == repoId) {
            stopping.push_back(std::move(it->second));
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& session : stopping) {
        co_await session->stop(kRemovalPatience, kRemovalGrace);
    }
}

std::string AgentSessions::addPermission(Permission permission)
{
    gchar* uuid = g_uuid_string_random();
    std::string requestId(uuid);
    g_free(uuid);
    m_permissions.emplace(requestId, std::move(permission));
    return requestId;
}

// The pointer holds until that request is dropped; adding others does not move it.
const AgentSessions::Permission* AgentSessions::findPermission(const std::string& requestId) const
{
    const auto found = m_permissions.find(requestId);
    return found == m_permissions.end() ? nullptr : &found->second;
}

void AgentSessions::dropPermission(const std::string& requestId)
{
    m_permissions.erase(requestId);
}

std::shared_ptr<AgentSession> AgentSessions::findByToken(const std::string& token) const
{
    std::shared_ptr<AgentSession> match;
    for (const auto& [id, session] : m_sessions) {
        // An empty token matches no session, and the loop runs on after a match.
        if (sameText(session->token(), token) && !token.empty()) {
            match = session;
        }
    }
    return match;
}

McpServer& AgentSessions::mcp()
{
    // If the constructor throws, the pointer stays null and the next call tries again.
    if (!m_mcp) {
        m_mcp = std::make_unique<McpServer>(m_context, *this);
    }
    return *m_mcp;
}

void AgentSessions::stopAll()
{
    auto sessions = std::move(m_sessions);
    m_sessions.clear();
    auto left = std::make_shared<int>(int(sessions.size()));
    for (auto& [id, session] : sessions) {
        spawn(stopAndCount(session, left));
    }
    // Spawned stops run side by side; the wait ends at the limit even if some are unfinished.
    runMainLoopUntil([&left] { return *left <= 0; }, kExitLimit);
    m_mcp.reset();
}

} // namespace quillet::host
