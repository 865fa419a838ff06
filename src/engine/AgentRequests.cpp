/*
 * Builds the JSON parameters of each agent request, passes them with a method name to the caller's
 * request function and turns the answer into a typed task. Nothing is kept between calls: the
 * session and prompt ids given by the caller are what tie a later stop, cancel or dequeue to an
 * earlier start or send. Sending a prompt and measuring it share one parameter builder, so both
 * work on the same parameters.
 */
#include "engine/AgentRequests.h"

namespace quillet::engine {

namespace {

using nlohmann::json;

json sessionParams(const std::string& sessionId)
{
    return json{{"sessionId", sessionId}};
}

} // namespace

Task<std::vector<NativeAgent>> discoverAgents(const EngineRequest& request)
{
    return decodedAnswer<std::vector<NativeAgent>>(request(EngineMethod::discoverAgents, json::object()));
}

Task<NativeAgent> installAgent(const EngineRequest& request, const std::string& agentId)
{
    return decodedAnswer<NativeAgent>(request(EngineMethod::installAgent, json{{"agentId", agentId}}));
}

Task<Started> startAgentSession(const EngineRequest& request, const std::string& scopeKey, const std::string& agentId,
                                const std::string& sessionId, const std::map<std::string, std::string>& config)
{
    // An explicit array, so that an empty `config` goes out as [] and not as null. Each setting
    // becomes an object of its own: {"mode": "fast"} gives [{"configId": "mode", "value":
    // "fast"}].
    json settings = json::array();
    for (const auto& [configId, value] : config) {
        settings.push_back({{"configId", configId}, {"value", value}});
    }
    json params
        = {{"scopeKey", scopeKey}, {"agentId", agentId}, {"sessionId", sessionId}, {"config", std::move(settings)}};
    return decodedAnswer<Started>(request(EngineMethod::startAgentSession, std::move(params)));
}

Task<void> stopAgentSession(const EngineRequest& request, const std::string& sessionId)
{
    return decodedAnswer<void>(request(EngineMethod::stopAgentSession, sessionParams(sessionId)));
}

Task<void> cancelAgentTurn(const EngineRequest& request, const std::string& sessionId)
{
    // Read more strictly than a stop: stopAgentSession takes any answer, this one only true or
    // null.
    return acknowledgedAnswer(request(EngineMethod::cancelAgentTurn, sessionParams(sessionId)));
}

namespace {

json promptParams(const std::string& sessionId, const std::string& promptId, const std::string& text,
                  const std::optional<LineSelection>& selection)
{
    json params = {{"sessionId", sessionId}, {"promptId", promptId}, {"text", text}};
    // Without a selection the key is absent rather than null.
    if (selection) {
        params["selection"] = selection->toJson();
    }
    return params;
}

} // namespace

Task<Sent> sendAgentPrompt(const EngineRequest& request, const std::string& method, const std::string& sessionId,
                           const std::string& promptId, const std::string& text,
                           const std::optional<LineSelection>& selection)
{
    return decodedAnswer<Sent>(request(method, promptParams(sessionId, promptId, text, selection)));
}

std::optional<std::size_t> agentPromptRequestBytes(const std::string& method, const std::string& sessionId,
                                                   const std::string& promptId, const std::string& text,
                                                   const std::optional<LineSelection>& selection, std::size_t limit)
{
    // Escaping and framing only add bytes, so a text over the limit settles the question without
    // being encoded. A text of exactly `limit` bytes is still encoded and measured.
    if (text.size() > limit) {
        return text.size();
    }
    try {
        // As the engine client writes a request: {"id":…,"jsonrpc":"2.0",
        // "method":…,"params":…} and a line feed; an id of 19 digits.
        const std::string head = "{\"id\":" + std::string(19, '9')
            + ",\"jsonrpc\":\"2.0\",\"method\":" + json(method).dump() + ",\"params\":";
        // The 2 stands for the closing brace and the line feed. For "check_feedback" the head
        // takes 77 bytes, so the line is 79 bytes longer than the encoded parameters.
        return head.size() + promptParams(sessionId, promptId, text, selection).dump().size() + 2;
    } catch (const json::exception&) {
        // dump() throws on a string that is not valid UTF-8, the method and the ids included.
        return std::nullopt;
    }
}

Task<bool> dequeueAgentMessage(const EngineRequest& request, const std::string& sessionId, const std::string& promptId)
{
    return decodedAnswer<bool>(
        request(EngineMethod::dequeueAgentMessage, json{{"sessionId", sessionId}, {"promptId", promptId}}));
}

Task<void> respondPermission(const EngineRequest& request, const std::string& requestId, const std::string& optionId)
{
    return acknowledgedAnswer(
        request(EngineMethod::respondPermission, json{{"requestId", requestId}, {"optionId", optionId}}));
}

Task<void> setAgentConfig(const EngineRequest& request, const std::string& sessionId, const std::string& configId,
                          const std::string& value)
{
    json params = {{"sessionId", sessionId}, {"configId", configId}, {"value", value}};
    return acknowledgedAnswer(request(EngineMethod::setAgentConfig, std::move(params)));
}

} // namespace quillet::engine
