/*
 * Carries a request from its sender to the client and back. Both kinds of request function settle
 * the time-out first, by path or by the caller's rule, and then share one coroutine that connects
 * and calls. The parameters travel by value, so a waiting task does not depend on its sender's
 * variables.
 */
#include "engine/EngineRequest.h"

namespace quillet {

namespace {

Task<JSONValue> sendWithTimeout(std::shared_ptr<EngineClient> client, std::optional<std::chrono::milliseconds> timeout,
                                std::string method, nlohmann::json params, CancellationToken cancel,
                                std::shared_ptr<JsonValueReader> resultReader = nullptr)
{
    // Awaited before every call, so a failed connect ends the task with nothing sent. The time-out
    // and the token below cover the call alone.
    co_await client->connect();
    JSONValue value = co_await client->call(std::move(method), std::move(params), timeout, std::move(cancel),
                                            std::move(resultReader));
    co_return value;
}

} // namespace

Task<JSONValue> sendEngineRequest(std::shared_ptr<EngineClient> client, EngineRequestPath path, std::string method,
                                  nlohmann::json params, CancellationToken cancel,
                                  std::shared_ptr<JsonValueReader> resultReader)
{
    // Looked up before method is moved from below.
    const auto timeout = engineTimeout(path, method);
    return sendWithTimeout(std::move(client), timeout, std::move(method), std::move(params), std::move(cancel),
                           std::move(resultReader));
}

EngineRequest makeEngineRequest(std::shared_ptr<EngineClient> client, EngineRequestPath path, CancellationToken cancel)
{
    return [client = std::move(client), path, cancel = std::move(cancel)](std::string method, nlohmann::json params) {
        // The client and token are copied, not moved, because the function may be called many
        // times.
        return sendEngineRequest(client, path, std::move(method), std::move(params), cancel);
    };
}

EngineRequest makeEngineRequest(std::shared_ptr<EngineClient> client, EngineTimeoutRule rule)
{
    return [client = std::move(client), rule = std::move(rule)](std::string method, nlohmann::json params) {
        // An empty rule means no deadline, as does a rule that returns none.
        const auto timeout = rule ? rule(method) : std::nullopt;
        return sendWithTimeout(client, timeout, std::move(method), std::move(params), CancellationToken());
    };
}

Task<void> acknowledgedAnswer(Task<JSONValue> call)
{
    co_await decodedAnswer<std::optional<bool>>(std::move(call));
}

} // namespace quillet
