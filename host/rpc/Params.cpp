/*
 * Reads typed values out of a request's params. The public getters first find the member, then
 * check its JSON type and, for integers, its range. The required getters refuse an absent or null
 * member, while the optional ones return an empty result for it but still refuse a value of the
 * wrong type. A refusal is thrown, so a getter that returns has passed its checks.
 */
#include "rpc/Params.h"

#include "rpc/MethodRegistry.h"

#include <cmath>

namespace quillet::host {

namespace {

using nlohmann::json;

std::string quoted(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

// The member, or nullptr when it is absent or null.
const json* member(const json& params, std::string_view key)
{
    if (!params.is_object()) {
        return nullptr;
    }
    const auto it = params.find(key);
    if (it == params.end() || it->is_null()) {
        return nullptr;
    }
    // Points into params, so it is valid only as long as params lives unchanged.
    return &*it;
}

const json& required(const json& params, std::string_view key)
{
    const json* value = member(params, key);
    if (value == nullptr) {
        refuse("The request is missing " + quoted(key) + ".");
    }
    return *value;
}

std::string asString(const json& value, std::string_view key)
{
    if (!value.is_string()) {
        refuse(quoted(key) + " must be text.");
    }
    return value.get<std::string>();
}

int64_t asInt(const json& value, std::string_view key, int64_t min, int64_t max)
{
    // refuse throws, so the code after a call to this does not run; the casts below rely on that.
    const auto outOfRange = [&]() {
        refuse(quoted(key) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max)
               + ".");
    };
    int64_t result = 0;
    // is_number_integer is also true for unsigned values, which need their own branch because they
    // may exceed INT64_MAX.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        result = value.get<int64_t>();
    } else if (value.is_number_unsigned()) {
        const uint64_t raw = value.get<uint64_t>();
        // 9223372036854775808 would turn negative in the cast, so it is refused here, before the
        // range check could mistake it for a small value.
        if (raw > static_cast<uint64_t>(INT64_MAX)) {
            outOfRange();
        }
        result = static_cast<int64_t>(raw);
    } else if (value.is_number_float()) {
        // Casting a double outside the int64 range is undefined, and the limit of 9.2e18 stays
        // just under 2^63, about 9.223e18. So 3.0 becomes 3, while 2.5 is refused because
        // truncation gives 2.
        const double raw = value.get<double>();
        // Integral doubles within the int64 range only; the bounds below do
        // the rest.
        if (!std::isfinite(raw) || std::trunc(raw) != raw || raw < -9.2e18 || raw > 9.2e18) {
            outOfRange();
        }
        result = static_cast<int64_t>(raw);
    } else {
        outOfRange();
    }
    if (result < min || result > max) {
        outOfRange();
    }
    return result;
}

bool asBool(const json& value, std::string_view key)
{
    if (!value.is_boolean()) {
        refuse(quoted(key) + " must be true or false.");
    }
    return value.get<bool>();
}

} // namespace

std::string requireString(const json& params, std::string_view key)
{
    return asString(required(params, key), key);
}

std::optional<std::string> optionalString(const json& params, std::string_view key)
{
    const json* value = member(params, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return asString(*value, key);
}

std::string requireNonBlankString(const json& params, std::string_view key, std::string_view blankMessage)
{
    std::string text = requireString(params, key);
    // White space matters only to this check: the text is returned untrimmed, with any leading or
    // trailing blanks.
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        refuse(std::string(blankMessage));
    }
    return text;
}

int64_t requireInt(const json& params, std::string_view key, int64_t min, int64_t max)
{
    return asInt(required(params, key), key, min, max);
}

std::optional<int64_t> optionalInt(const json& params, std::string_view key, int64_t min, int64_t max)
{
    const json* value = member(params, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return asInt(*value, key, min, max);
}

bool requireBool(const json& params, std::string_view key)
{
    return asBool(required(params, key), key);
}

std::optional<bool> optionalBool(const json& params, std::string_view key)
{
    const json* value = member(params, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return asBool(*value, key);
}

std::string requireEnum(const json& params, std::string_view key, std::initializer_list<std::string_view> allowed)
{
    // The list's array lives until the caller's full expression ends, so the span stays valid
    // through this call.
    return requireEnum(params, key, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

std::string requireEnum(const json& params, std::string_view key, std::span<const std::string_view> allowed)
{
    const json& value = required(params, key);
    // A value that is not text skips the search and gets the same refusal as an unknown one.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (const auto candidate : allowed) {
            if (text == candidate) {
                return text;
            }
        }
    }
    std::string list;
    for (const auto candidate : allowed) {
        if (!list.empty()) {
            list += ", ";
        }
        list += quoted(candidate);
    }
    refuse(quoted(key) + " must be one of " + list + ".");
}

const json& requireObjectMember(const json& params, std::string_view key)
{
    const json& value = required(params, key);
    if (!value.is_object()) {
        refuse(quoted(key) + " must be an object.");
    }
    return value;
}

// nullptr means absent or null, so callers must test for it; a list or text is refused, not
// treated as absent.
const json* optionalObject(const json& params, std::string_view key)
{
    const json* value = member(params, key);
    if (value != nullptr && !value->is_object()) {
        refuse(quoted(key) + " must be an object.");
    }
    return value;
}

// Only the container is checked; the types of its elements are left to the caller.
const json& requireArray(const json& params, std::string_view key)
{
    const json& value = required(params, key);
    if (!value.is_array()) {
        refuse(quoted(key) + " must be a list.");
    }
    return value;
}

} // namespace quillet::host
