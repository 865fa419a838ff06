#pragma once

#include "core/JSONValue.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "engine/EngineMethods.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillet {

// What sub-models receive instead of the client: method name and parameter
// object in, the raw result out; fails with EngineFailure (or the decoder's
// error, or a CancellationError) like the client itself.
using EngineRequest = std::function<Task<JSONValue>(std::string method, nlohmann::json params)>;

// Picks the time-out of a request by its method name; none means no deadline.
using EngineTimeoutRule = std::function<std::optional<std::chrono::milliseconds>(std::string_view method)>;

// One request the way every sender makes it: connect, then call with the
// time-out of `path` for `method`, looked up when the request is sent. A
// `resultReader` takes the result as EngineClient::call says.
Task<JSONValue> sendEngineRequest(std::shared_ptr<EngineClient> client, EngineRequestPath path, std::string method,
                                  nlohmann::json params, CancellationToken cancel = {},
                                  std::shared_ptr<JsonValueReader> resultReader = nullptr);

// The same, decoded into `T`.
template <class T>
Task<T> sendEngineRequest(std::shared_ptr<EngineClient> client, EngineRequestPath path, std::string method,
                          nlohmann::json params, CancellationToken cancel = {})
{
    JSONValue value
        = co_await sendEngineRequest(std::move(client), path, std::move(method), std::move(params), std::move(cancel));
    co_return detail::decodeEngineResult<T>(std::move(value));
}

// A request function over `client` with the time-outs of `path`; cancelling
// `cancel` ends every request it sends with a CancellationError.
EngineRequest makeEngineRequest(std::shared_ptr<EngineClient> client, EngineRequestPath path,
                                CancellationToken cancel = {});

// A request function over `client` with a time-out rule of the caller's.
EngineRequest makeEngineRequest(std::shared_ptr<EngineClient> client, EngineTimeoutRule rule);

// The answer of a request already sent, read as `T` the way
// EngineClient::call reads it; `void` takes any answer.
template <class T>
Task<T> decodedAnswer(Task<JSONValue> call)
{
    JSONValue value = co_await std::move(call);
    if constexpr (!std::is_void_v<T>) {
        co_return detail::decodeEngineResult<T>(std::move(value));
    }
}

// The answer of a request that says nothing beyond its success: true or
// null; any other answer fails to decode.
Task<void> acknowledgedAnswer(Task<JSONValue> call);

} // namespace quillet
