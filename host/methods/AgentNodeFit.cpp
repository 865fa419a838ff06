/*
 * Compares the machine's Node.js with the range an adapter declares in its carried lockfile.
 * refuseUnfitNode drives it: it reads the range, runs node for its version and refuses with the
 * sentence nodeMismatch builds. A missing range, or a version or range that cannot be read, lets
 * the adapter through.
 */
#include "methods/AgentNodeFit.h"

#include "methods/AgentPins.h"
#include "methods/AgentRegistry.h"
#include "methods/NodeRange.h"

#include "core/Errors.h"
#include "process/ProcessRunner.h"
#include "rpc/MethodRegistry.h"

#include <nlohmann/json.hpp>

namespace quillet::host {

// Only the adapter's own declaration counts: the packages under it declare
// ranges for their own test matrices, and some that name a newer Node.js
// than the adapter run on the older one all the same.
std::optional<std::string> declaredNodeRange(std::string_view agentId)
{
    const auto pin = agentPin(agentId);
    if (!pin) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed text parses to a discarded value, which the is_object
    // checks then reject.
    const auto manifest = nlohmann::json::parse(pin->manifest, nullptr, false);
    const auto lock = nlohmann::json::parse(pin->lock, nullptr, false);
    if (!manifest.is_object() || !lock.is_object() || !lock.contains("packages") || !lock["packages"].is_object()) {
        return std::nullopt;
    }
    const auto dependencies = manifest.value("dependencies", nlohmann::json::object());
    // The single dependency names the adapter; with two there would be no telling whose range
    // counts. A dependency "@scope/tool" is looked up as "node_modules/@scope/tool".
    if (!dependencies.is_object() || dependencies.size() != 1) {
        return std::nullopt;
    }
    const auto adapter = lock["packages"].value("node_modules/" + dependencies.begin().key(), nlohmann::json());
    if (!adapter.is_object()) {
        return std::nullopt;
    }
    const auto engines = adapter.value("engines", nlohmann::json());
    if (!engines.is_object() || !engines.contains("node") || !engines["node"].is_string()) {
        return std::nullopt;
    }
    return engines["node"].get<std::string>();
}

std::optional<std::string> nodeMismatch(const std::string& agentName, const std::string& range,
                                        std::string_view nodeVersionOutput)
{
    const auto have = parseNodeVersion(nodeVersionOutput);
    // An unreadable range counts as fitting, hence value_or(true).
    if (!have || nodeRangeHolds(range, *have).value_or(true)) {
        return std::nullopt;
    }
    // When no higher version is found to suggest, the range itself is quoted: "<20" gives "needs
    // Node.js <20".
    const auto lowest = lowestFittingAbove(range, *have);
    const std::string need = lowest ? lowest->shortText() + " or newer" : range;
    return agentName + " needs Node.js " + need + "; this machine has Node.js " + have->text() + ".";
}

Task<void> refuseUnfitNode(ProcessRunner& runner, const AgentEntry& entry)
{
    const auto range = declaredNodeRange(entry.id);
    if (!range) {
        co_return;
    }
    ProcessRequest request;
    request.argv = {"node", "--version"};
    request.stdoutCap = 4096;
    ProcessResult result;
    try {
        result = co_await runner.run(std::move(request));
    } catch (const EngineFailure&) {
        co_return; // no node on PATH
    }
    // A node that fails to report its version is treated like a missing one.
    if (!result.ok()) {
        co_return;
    }
    if (const auto sentence = nodeMismatch(entry.name, *range, result.out)) {
        refuse(*sentence);
    }
}

} // namespace quillet::host
