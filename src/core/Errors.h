#pragma once

#include "core/UnicodeText.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The longest error text shown, in bytes: room for the engine's exit
// message with its whole 16 KiB standard-error tail. Error texts quote what
// came from outside (an engine's output, a file, the diff page); a label of
// megabytes would stall drawing for seconds.
inline constexpr std::size_t kMaximumErrorTextBytes = 20 * 1024;

// An error text from any source as a label can take it: valid UTF-8 and at
// most kMaximumErrorTextBytes long.
inline std::string errorText(std::string_view text)
{
    return unicode::boundedText(text, kMaximumErrorTextBytes);
}

// Base of every error the application shows: `message()` is ready to show,
// bounded and valid UTF-8 whatever it was made from.
class Error : public std::exception {
public:
    explicit Error(std::string message)
        : m_message(message.size() <= kMaximumErrorTextBytes
                            && g_utf8_validate_len(message.data(), message.size(), nullptr)
                        ? std::move(message)
                        : errorText(message))
    {
    }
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
        : Error(std::move(message))
        , m_kind(std::move(kind))
    {
    }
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
        return errorText(e.what());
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
