#pragma once

#include "core/Task.h"
#include "rpc/OutputLine.h"
#include "rpc/WriteTurns.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet::host {

struct EngineContext;

// JSON-RPC 2.0 codes; method refusals and failures use kServerError.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerError = -32000;

// Longest request line the engine reads, newline excluded.
inline constexpr size_t kMaxRequestLine = 1024 * 1024;

// Turns request lines into method calls and their outcomes into response
// lines. Each request runs as its own task, so a slow one never holds up
// the others and responses go out in the order the work finishes.
class RpcServer {
public:
    // `send` writes one output line (without its newline).
    RpcServer(EngineContext& context, std::function<void(OutputLine line)> send);
    ~RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    void handleLine(const std::string& line);
    void handleOverlongLine(const std::optional<nlohmann::json>& id);
    // An event line with all four members.
    void sendEvent(const std::string& scopeKey, const std::string& sessionId, const std::string& event,
                   const nlohmann::json& payload);

    static nlohmann::json errorResponse(const nlohmann::json& id, int code, const std::string& message,
                                        const std::optional<std::string>& kind);

private:
    static Task<void> serve(std::shared_ptr<RpcServer*> self, nlohmann::json id, std::string method,
                            nlohmann::json params);
    void write(const nlohmann::json& message);

    EngineContext& m_context;
    std::function<void(OutputLine)> m_send;
    // Lets request tasks that finish after the server is gone drop their
    // answers instead of touching freed memory.
    std::shared_ptr<RpcServer*> m_self;
    WriteTurns m_writeTurns;
};

} // namespace quillet::host
