/*
 * Answers which outside tools the engine can use: it asks git first, then the hosting backend, and
 * sends both answers as one JSON record.
 */
#include "EngineContext.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "rpc/MethodRegistry.h"

#include "core/EngineRecords.h"

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> checkEnvironment(EngineContext& context, const json&)
{
    EngineEnvironment environment;
    // Asked outside the try, so a failure thrown here fails the whole request.
    environment.git = co_await context.git.available();
    try {
        HostingEnvironment hosting = co_await context.hosting.environment();
        // Set only once the backend has answered, so a failure leaves both at their defaults.
        environment.gh = hosting.gh;
        environment.ghAuthed = hosting.ghAuthed;
    } catch (const EngineFailure& failure) {
        // The answer is the facts; a backend that cannot tell counts as absent.
        g_message("hosting environment check failed: %s", failure.message().c_str());
    }
    co_return environment.toJson();
}

const MethodRegistrar registerCheckEnvironment(EngineMethod::checkEnvironment, &checkEnvironment);

} // namespace

} // namespace quillet::host
