/*
 * Takes a reported recent file and selection and keeps them in the context under the scope's key.
 */
#include "EngineContext.h"
#include "methods/MethodSupport.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

namespace quillet::host {

namespace {

using nlohmann::json;

// A LineSelection object: {path, startLine, endLine, side}.
json checkedSelection(const json& selection)
{
    const std::string path = requireString(selection, "path");
    const int64_t startLine = requireInt(selection, "startLine", 1, kMaxLine);
    const int64_t endLine = requireInt(selection, "endLine", 1, kMaxLine);
    const std::string side = requireSide(selection);
    // A one-line selection such as 7 to 7 passes; 8 to 7 is refused.
    if (startLine > endLine) {
        refuse("The selection's first line comes after its last line.");
    }
    // Rebuilt from the four checked fields, so extra keys in the request are not stored.
    return {{"path", path}, {"startLine", startLine}, {"endLine", endLine}, {"side", side}};
}

Task<json> reportViewState(EngineContext& context, const json& params)
{
    const ScopeRow scope = requireScope(context, params);
    ViewState state;
    state.recentFile = optionalString(params, "recentFile");
    if (const json* selection = optionalObject(params, "selection")) {
        state.selection = checkedSelection(*selection);
    }
    // The whole state is replaced, so a report without a selection drops the earlier one.
    context.viewStates[scope.key] = std::move(state);
    co_return true;
}

const MethodRegistrar registerReportViewState(EngineMethod::reportViewState, &reportViewState);

} // namespace

} // namespace quillet::host
