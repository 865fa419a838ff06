#include "rpc/RpcServer.h"

#include "EngineContext.h"
#include "core/BenchTrace.h"
#include "core/JsonParse.h"
#include "core/RunInWorker.h"
#include "rpc/JsonLineEncoder.h"
#include "rpc/MethodRegistry.h"
#include "rpc/RequestIdScanner.h"

#include <glib.h>

#include <cstdio>

namespace quillet::host {

using nlohmann::json;

namespace {

// Answers from about this size on are encoded off the main loop.
constexpr std::size_t kWorkerEncodeBytes = std::size_t(1) << 20;

// A whole diff takes a while to encode; on a worker thread it does not
// hold up the answers of the requests running beside it.
Task<std::string> encodeLine(json message)
{
    if (JsonLineEncoder::estimate(message) < kWorkerEncodeBytes)
        co_return JsonLineEncoder::encode(message);
    Task<std::string> encoding
        = runInWorker([message = std::move(message)] { return JsonLineEncoder::encode(message); });
    co_return co_await std::move(encoding);
}

} // namespace

RpcServer::RpcServer(EngineContext& context, std::function<void(OutputLine line)> send)
    : m_context(context)
    , m_send(std::move(send))
    , m_self(std::make_shared<RpcServer*>(this))
{
    m_context.writeTurns = &m_writeTurns;
}

RpcServer::~RpcServer()
{
    m_context.writeTurns = nullptr;
    *m_self = nullptr;
}

json RpcServer::errorResponse(const json& id, int code, const std::string& message,
                              const std::optional<std::string>& kind)
{
    json error = {{"code", code}, {"message", message}};
    if (kind) {
        error["data"] = {{"kind", *kind}};
    }
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

void RpcServer::write(const json& message)
{
    // Texts from git or the hosting service may hold invalid UTF-8; replace
    // it rather than fail the whole answer.
    m_send(JsonLineEncoder::encode(message));
}

void RpcServer::handleLine(const std::string& line)
{
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
        return;
    }
    if (line.find('\0') != std::string::npos) {
        // JSON text never holds a raw NUL, but the parser stops at one and
        // would act on whatever came before it.
        RequestIdScanner scanner;
        scanner.feed(line);
        write(errorResponse(scanner.id().value_or(json(nullptr)), kParseError,
                            "The engine received a request that is not valid JSON: it contains a NUL byte.",
                            "validation"));
        return;
    }
    json request;
    try {
        request = parseJson(line);
    } catch (const JsonDepthError&) {
        // Its id is still there to find, so the caller's wait ends.
        RequestIdScanner scanner;
        scanner.feed(line);
        write(errorResponse(scanner.id().value_or(json(nullptr)), kParseError,
                            "The engine received a request that nests arrays and objects more than "
                                + std::to_string(kMaximumJsonDepth) + " levels deep.",
                            "validation"));
        return;
    } catch (const DecodingError&) {
        // A line spoilt after its id (bad UTF-8 or a lone surrogate in a
        // text, bytes after the object) still names the request waiting.
        RequestIdScanner scanner;
        scanner.feed(line);
        write(errorResponse(scanner.id().value_or(json(nullptr)), kParseError,
                            "The engine received a request that is not valid JSON.", "validation"));
        return;
    }
    if (!request.is_object()) {
        write(errorResponse(nullptr, kInvalidRequest, "The engine received a request that is not a JSON object.",
                            "validation"));
        return;
    }

    // Integer or text ids are echoed as they came; anything else cannot be
    // answered by id.
    const auto idIt = request.find("id");
    const bool hasId = idIt != request.end();
    json id = hasId ? *idIt : json(nullptr);
    if (hasId && !(id.is_number_integer() || id.is_string() || id.is_null())) {
        write(errorResponse(nullptr, kInvalidRequest, "The request id must be a whole number or text.", "validation"));
        return;
    }
    const auto version = request.find("jsonrpc");
    if (version == request.end() || !version->is_string() || *version != "2.0") {
        write(errorResponse(id, kInvalidRequest, "The request is not JSON-RPC 2.0.", "validation"));
        return;
    }
    const auto method = request.find("method");
    if (method == request.end() || !method->is_string()) {
        write(errorResponse(id, kInvalidRequest, "The request names no method.", "validation"));
        return;
    }
    json params = json::object();
    if (const auto it = request.find("params"); it != request.end()) {
        if (!it->is_object()) {
            write(errorResponse(id, kInvalidParams, "The request's \"params\" must be an object.", "validation"));
            return;
        }
        params = std::move(*it);
    }
    if (!hasId) {
        // A notification: nobody waits for an answer, and the engine has
        // no notifications to act on. Running it would change state
        // without anyone learning the outcome.
        g_message("ignored notification %s", method->get_ref<const std::string&>().c_str());
        return;
    }
    spawn(serve(m_self, std::move(id), method->get<std::string>(), std::move(params)));
}

void RpcServer::handleOverlongLine(const std::optional<json>& id)
{
    write(errorResponse(id.value_or(json(nullptr)), kInvalidRequest,
                        "The request is longer than 1 MiB and was not read.", "validation"));
}

void RpcServer::sendEvent(const std::string& scopeKey, const std::string& sessionId, const std::string& event,
                          const json& payload)
{
    m_send(JsonLineEncoder::event(scopeKey, sessionId, event, payload));
}

Task<void> RpcServer::serve(std::shared_ptr<RpcServer*> self, json id, std::string method, json params)
{
    const MethodHandler* handler = findMethod(method);
    if (handler == nullptr) {
        (*self)->write(errorResponse(id, kMethodNotFound, "The engine does not know the method \"" + method + "\".",
                                     "validation"));
        co_return;
    }
    EngineContext& context = (*self)->m_context;
    const gint64 started = g_get_monotonic_time();
    json response;
    EncodedResult encodedResult;
    try {
        if (const EncodedMethodHandler* encoded = findEncodedMethod(method)) {
            Task<EncodedResult> answering = (*encoded)(context, params);
            encodedResult = co_await std::move(answering);
        } else {
            json result = co_await (*handler)(context, params);
            response = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
        }
    } catch (const EngineFailure& failure) {
        response = errorResponse(id, kServerError, failure.message(), failure.kind());
    } catch (const Error& error) {
        response = errorResponse(id, kServerError, error.message(), std::nullopt);
    } catch (const std::exception& error) {
        g_warning("%s failed: %s", method.c_str(), error.what());
        response = errorResponse(id, kInternalError, std::string("The engine failed: ") + error.what(), std::nullopt);
    }
    if (*self == nullptr) {
        co_return;
    }
    const gint64 handled = g_get_monotonic_time();
    OutputLine line;
    if (encodedResult) {
        // The members in the order the encoder lists an object's.
        line = OutputLine(R"({"id":)" + JsonLineEncoder::encode(id) + R"(,"jsonrpc":"2.0","result":)",
                          std::move(encodedResult), "}");
    } else {
        std::string text = co_await encodeLine(std::move(response));
        if (*self == nullptr) {
            co_return;
        }
        line = OutputLine(std::move(text));
    }
    const gint64 encoded = g_get_monotonic_time();
    const std::size_t bytes = line.size();
    (*self)->m_send(std::move(line));
    if (BenchTrace::enabled()) {
        char figures[128];
        std::snprintf(figures, sizeof figures, " | handled %.1f ms, encoded %.1f ms, %.2f MB",
                      double(handled - started) / 1000.0, double(encoded - handled) / 1000.0, double(bytes) / 1e6);
        BenchTrace::mark("engine-reply", method + " " + id.dump() + figures);
    }
}

} // namespace quillet::host
