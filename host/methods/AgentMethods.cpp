#include "EngineContext.h"
#include "methods/AgentRegistry.h"
#include "rpc/MethodRegistry.h"

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> discoverAgents(EngineContext& context, const json&)
{
    const AgentRegistry registry(context.dataDir);
    json out = json::array();
    for (const auto& entry : registry.entries()) {
        out.push_back(registry.describe(entry));
    }
    co_return out;
}

const MethodRegistrar registerDiscoverAgents(EngineMethod::discoverAgents, &discoverAgents);

} // namespace

} // namespace quillet::host
