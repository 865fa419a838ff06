#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quillet {

// Base of every error the application shows: `message()` is ready to show.
class Error : public std::exception {
public:
    explicit Error(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The error of engine operations and of local refusals. A `kind` of
// "validation" marks a request that was refused and not applied.
class EngineFailure : public Error {
public:
    explicit EngineFailure(std::string message, std::optional<std::string> kind = std::nullopt)
        : Error(std::move(message)), m_kind(std::move(kind)) {}
    const std::optional<std::string>& kind() const noexcept { return m_kind; }
    bool isValidation() const noexcept { return m_kind && *m_kind == "validation"; }

private:
    std::optional<std::string> m_kind;
};

// A JSON value that does not fit the record it is decoded into. The message
// names the offending key.
class DecodingError : public Error {
public:
    using Error::Error;
};

// A wait that ended because it was cancelled or its result became stale.
// Callers drop it silently.
class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}
    using Error::Error;
};

// The ready-to-show text of any error that reached a model: our own errors
// carry their message, anything else its description.
inline std::string describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

// Whether the error is the engine's refusal of a request it did not apply.
inline bool isValidationFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EngineFailure& e) {
        return e.isValidation();
    } catch (...) {
        return false;
    }
}

} // namespace quillet
