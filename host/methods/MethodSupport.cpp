/*
 * Turns the ids a request carries into stored rows, so that a method can begin with a row that was
 * found. Each lookup asks the store once and refuses the request when it finds nothing.
 */
#include "methods/MethodSupport.h"

#include "EngineContext.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

namespace quillet::host {

ScopeRow requireScope(EngineContext& context, const nlohmann::json& params)
{
    const std::string key = requireString(params, "scopeKey");
    auto scope = context.store.findScope(key);
    // The dereference below has no check of its own, so it relies on refuse not returning.
    if (!scope) {
        refuse("This review is no longer known to the engine. Open the pull request again.");
    }
    return *scope;
}

RepoRow requireKnownRepo(EngineContext& context, const nlohmann::json& params)
{
    const std::string id = requireString(params, "repoId");
    auto repo = context.store.findRepo(id);
    if (!repo) {
        refuse("This repository is no longer known to the engine. Add the clone again.");
    }
    return *repo;
}

RepoRow repoOfScope(EngineContext& context, const ScopeRow& scope)
{
    auto repo = context.store.findRepo(scope.repoId);
    if (!repo) {
        refuse("This repository is no longer known to the engine. Add the clone again.");
    }
    return *repo;
}

} // namespace quillet::host
