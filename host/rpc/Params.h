#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Typed access to a request's "params" object. Every getter refuses a missing
// or mistyped member through `refuse` (kind "validation") with a sentence that
// names the member, so a handler can read all its parameters before it
// changes anything.
namespace quillet::host {

// Bounds shared by the methods.
inline constexpr int64_t kMaxPrNumber = 2147483647;
inline constexpr int64_t kMaxLine = 10000000;

// Text member. An absent member or JSON null counts as missing.
std::string requireString(const nlohmann::json& params, std::string_view key);
std::optional<std::string> optionalString(const nlohmann::json& params, std::string_view key);

// Text member that must hold something besides white space; `blankMessage`
// is the refusal for an empty or blank value.
std::string requireNonBlankString(const nlohmann::json& params, std::string_view key, std::string_view blankMessage);

// Integer member within [min, max]. A number with a fraction, a boolean or a
// numeric string is refused; 3.0 counts as 3.
int64_t requireInt(const nlohmann::json& params, std::string_view key, int64_t min, int64_t max);
std::optional<int64_t> optionalInt(const nlohmann::json& params, std::string_view key, int64_t min, int64_t max);

bool requireBool(const nlohmann::json& params, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& params, std::string_view key);

// Text member that must be one of `allowed` (exact, case-sensitive).
std::string requireEnum(const nlohmann::json& params, std::string_view key,
                        std::initializer_list<std::string_view> allowed);
std::string requireEnum(const nlohmann::json& params, std::string_view key, std::span<const std::string_view> allowed);

// Object and list members, returned by reference into `params`.
const nlohmann::json& requireObjectMember(const nlohmann::json& params, std::string_view key);
const nlohmann::json* optionalObject(const nlohmann::json& params, std::string_view key);
const nlohmann::json& requireArray(const nlohmann::json& params, std::string_view key);

// Convenience for the common members.
inline int64_t requirePrNumber(const nlohmann::json& params)
{
    return requireInt(params, "prNumber", 1, kMaxPrNumber);
}
inline std::string requireSide(const nlohmann::json& params)
{
    return requireEnum(params, "side", {"LEFT", "RIGHT"});
}
inline std::string requirePRState(const nlohmann::json& params)
{
    return requireEnum(params, "state", {"open", "closed", "merged", "all"});
}

} // namespace quillet::host
