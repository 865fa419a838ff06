/*
 * Answers a client's greeting with the protocol version and the engine's process id, provided both
 * sides speak the same version.
 */
#include "EngineContext.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <unistd.h>

#include <limits>

namespace quillet::host {

namespace {

using nlohmann::json;

Task<json> hello(EngineContext&, const json& params)
{
    // The full integer range is let through so that an odd version such as 0 or -1 gets the
    // refusal below, which names it, and not a range error.
    const int64_t version = requireInt(params, "protocolVersion", std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max());
    if (version != engineProtocolVersion) {
        refuse("This engine speaks protocol version 1, not version " + std::to_string(version) + ".");
    }
    co_return json{{"protocolVersion", engineProtocolVersion}, {"pid", static_cast<int64_t>(getpid())}};
}

const MethodRegistrar registerHello(EngineMethod::hello, &hello);

} // namespace

} // namespace quillet::host
