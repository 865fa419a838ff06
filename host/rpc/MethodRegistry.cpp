/*
 * Keeps two name-to-handler tables, one for handlers that return JSON and one for those that
 * return encoded text. Registrars fill them and the server looks methods up in them. A refusal is
 * thrown, and the server turns it into an error response.
 */
#include "rpc/MethodRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace quillet::host {

namespace {

template <class Handler>
using Registry = std::map<std::string, Handler, std::less<>>;

// Function-local so registrars in other translation units can use it during
// static initialisation regardless of order.
template <class Handler>
Registry<Handler>& registry()
{
    static Registry<Handler> methods;
    return methods;
}

template <class Handler>
void add(const char* method, Handler handler)
{
    const bool inserted = registry<Handler>().emplace(method, std::move(handler)).second;
    if (!inserted) {
        std::fprintf(stderr, "quillet-host: method %s registered twice\n", method);
        std::abort();
    }
}

template <class Handler>
const Handler* find(std::string_view method)
{
    const auto& methods = registry<Handler>();
    const auto it = methods.find(method);
    // Map nodes do not move, so this pointer stays valid when later methods are added.
    return it == methods.end() ? nullptr : &it->second;
}

} // namespace

MethodRegistrar::MethodRegistrar(const char* method, MethodHandler handler)
{
    add(method, std::move(handler));
}

const MethodHandler* findMethod(std::string_view method)
{
    return find<MethodHandler>(method);
}

// The server asks findMethod first, so a name registered only here would be answered as unknown.
EncodedMethodRegistrar::EncodedMethodRegistrar(const char* method, EncodedMethodHandler handler)
{
    add(method, std::move(handler));
}

const EncodedMethodHandler* findEncodedMethod(std::string_view method)
{
    return find<EncodedMethodHandler>(method);
}

void refuse(std::string message)
{
    throw EngineFailure(std::move(message), std::string("validation"));
}

} // namespace quillet::host
