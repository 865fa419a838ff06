#include "rpc/MethodRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace quillet::host {

namespace {

// Function-local so registrars in other translation units can use it during
// static initialisation regardless of order.
std::map<std::string, MethodHandler, std::less<>>& registry()
{
    static std::map<std::string, MethodHandler, std::less<>> methods;
    return methods;
}

} // namespace

MethodRegistrar::MethodRegistrar(const char* method, MethodHandler handler)
{
    const bool inserted = registry().emplace(method, std::move(handler)).second;
    if (!inserted) {
        std::fprintf(stderr, "quillet-host: method %s registered twice\n", method);
        std::abort();
    }
}

const MethodHandler* findMethod(std::string_view method)
{
    const auto& methods = registry();
    const auto it = methods.find(method);
    return it == methods.end() ? nullptr : &it->second;
}

void refuse(std::string message)
{
    throw EngineFailure(std::move(message), std::string("validation"));
}

} // namespace quillet::host
