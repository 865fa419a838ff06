#include "EngineContext.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

#include <unistd.h>

#include <limits>

namespace quillet::host {

namespace {

using nlohmann::json;

constexpr int64_t kProtocolVersion = 1;

Task<json> hello(EngineContext&, const json& params)
{
    const int64_t version = requireInt(params, "protocolVersion", std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max());
    if (version != kProtocolVersion) {
        refuse("This engine speaks protocol version 1, not version " + std::to_string(version) + ".");
    }
    co_return json{{"protocolVersion", kProtocolVersion}, {"pid", static_cast<int64_t>(getpid())}};
}

const MethodRegistrar registerHello("hello", &hello);

} // namespace

} // namespace quillet::host
