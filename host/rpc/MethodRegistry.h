#pragma once

#include "core/EngineProtocol.h"
#include "core/Errors.h"
#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillet::host {

struct EngineContext;

// One engine method. `params` is always a JSON object and stays alive until
// the returned task completes. A handler reports a refused request with
// `refuse` (nothing applied) and any other failure with `EngineFailure`.
//
// Handlers should be plain functions or capture-less lambdas: the task may be
// suspended and resumed later, and GCC 12 does not keep lambda captures alive
// across the first suspension.
using MethodHandler = std::function<quillet::Task<nlohmann::json>(EngineContext&, const nlohmann::json& params)>;

// Registers a method while static objects are constructed, so each method
// file only needs
//     static const MethodRegistrar reg(EngineMethod::listDrafts, &listDrafts);
// Names come from the wire catalogue the application sends with.
// Registering one name twice aborts start-up: it is a programming error.
struct MethodRegistrar {
    MethodRegistrar(const char* method, MethodHandler handler);
};

// The handler of `method`, or nullptr for an unknown method.
const MethodHandler* findMethod(std::string_view method);

// A result already in JSON text. Requests that ask for the same large
// answer at once can share one: each response line carries the same bytes.
using EncodedResult = std::shared_ptr<const std::string>;
using EncodedMethodHandler = std::function<quillet::Task<EncodedResult>(EngineContext&, const nlohmann::json& params)>;

// A method that also answers in JSON text; the engine's reader is answered
// through it, while callers inside the engine keep using findMethod.
struct EncodedMethodRegistrar {
    EncodedMethodRegistrar(const char* method, EncodedMethodHandler handler);
};

// The text-answering handler of `method`, or nullptr when it has none.
const EncodedMethodHandler* findEncodedMethod(std::string_view method);

// Throws EngineFailure(message, "validation"): the request was refused and
// nothing was applied. The message is shown to the user as it is.
[[noreturn]] void refuse(std::string message);

} // namespace quillet::host
