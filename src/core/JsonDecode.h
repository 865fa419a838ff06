#pragma once

// Reading and writing record members with the records' common rules:
// unknown keys are ignored, optional members accept absence and null, a
// required member must be present with a value of its type, and an integral
// number (3 or 3.0) decodes into an integer field. Failures name the key,
// with the path through nested records and lists ("files[2].path").
//
//   auto scope = quillet::required<ReviewScope>(object, "scope");
//   auto author = quillet::optional<std::string>(object, "author");
//   quillet::putOptional(out, "author", author);

#include "core/Errors.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillet {

// A decoding failure tied to a member. Nested decoders catch it and throw it
// again with the outer key in front, so the message names the whole path.
class JsonKeyError : public DecodingError {
public:
    enum class Problem { missing, invalid };

    JsonKeyError(std::string keyPath, Problem problem, std::string detail = {})
        : DecodingError(describe(keyPath, problem, detail))
        , m_keyPath(std::move(keyPath))
        , m_problem(problem)
        , m_detail(std::move(detail))
    {
    }

    // The member's path, such as "scope.prNumber" or "files[3].path"; empty
    // when the value itself (not a member of it) is at fault.
    const std::string& keyPath() const noexcept { return m_keyPath; }
    Problem problem() const noexcept { return m_problem; }
    // What is wrong with a present value, such as "is not an integer".
    const std::string& detail() const noexcept { return m_detail; }

    // The same failure one level further out: `outer` is a key or "[index]".
    JsonKeyError nested(std::string_view outer) const
    {
        std::string path(outer);
        if (!m_keyPath.empty()) {
            if (m_keyPath.front() != '[') {
                path += '.';
            }
            path += m_keyPath;
        }
        return JsonKeyError(std::move(path), m_problem, m_detail);
    }

private:
    static std::string describe(const std::string& keyPath, Problem problem, const std::string& detail)
    {
        if (problem == Problem::missing) {
            return "Missing key \"" + keyPath + "\"";
        }
        if (keyPath.empty()) {
            return "The value " + detail;
        }
        return "Key \"" + keyPath + "\" " + detail;
    }

    std::string m_keyPath;
    Problem m_problem;
    std::string m_detail;
};

// How one C++ type is read from and written to JSON. Specialised below for
// the basic types, lists and string maps, and for every record type that has
// `static T fromJson(const nlohmann::json&)` and `nlohmann::json toJson() const`.
// Other headers add specialisations (JSONValue, LineSelection::Side).
template <class T, class Enable = void>
struct JsonCodec;

namespace json_detail {

[[noreturn]] inline void invalid(std::string detail)
{
    throw JsonKeyError({}, JsonKeyError::Problem::invalid, std::move(detail));
}

inline void rejectNull(const nlohmann::json& value)
{
    if (value.is_null()) {
        invalid("is null");
    }
}

// Runs `decode` on a member or element and puts `where` in front of the path
// of any failure it reports.
template <class F>
auto within(std::string_view where, F&& decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (const JsonKeyError& error) {
        throw error.nested(where);
    } catch (const DecodingError& error) {
        throw JsonKeyError(std::string(where), JsonKeyError::Problem::invalid, "is invalid: " + error.message());
    }
}

template <class T>
concept JsonRecord = requires(const nlohmann::json& json, const T& value)
{
    {
        T::fromJson(json)
        } -> std::same_as<T>;
    {
        value.toJson()
        } -> std::convertible_to<nlohmann::json>;
};

} // namespace json_detail

template <class T>
T decodeJson(const nlohmann::json& value)
{
    return JsonCodec<T>::decode(value);
}

template <class T>
nlohmann::json encodeJson(const T& value)
{
    return JsonCodec<T>::encode(value);
}

// The object a record reads its members from; anything else fails.
inline const nlohmann::json& requireObject(const nlohmann::json& value)
{
    if (!value.is_object()) {
        json_detail::rejectNull(value);
        json_detail::invalid("is not an object");
    }
    return value;
}

template <class T>
T required(const nlohmann::json& object, std::string_view key)
{
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end()) {
        throw JsonKeyError(std::string(key), JsonKeyError::Problem::missing);
    }
    return json_detail::within(key, [&] { return decodeJson<T>(*found); });
}

template <class T>
std::optional<T> optional(const nlohmann::json& object, std::string_view key)
{
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return json_detail::within(key, [&] { return std::optional<T>(decodeJson<T>(*found)); });
}

// Writes an optional member only when it has a value: absent optionals are
// omitted, never written as null.
template <class T>
void putOptional(nlohmann::json& object, std::string_view key, const std::optional<T>& value)
{
    if (value) {
        object[std::string(key)] = encodeJson(*value);
    }
}

template <>
struct JsonCodec<std::string> {
    static std::string decode(const nlohmann::json& value)
    {
        if (!value.is_string()) {
            json_detail::rejectNull(value);
            json_detail::invalid("is not a string");
        }
        return value.get<std::string>();
    }
    static nlohmann::json encode(const std::string& value) { return value; }
};

template <>
struct JsonCodec<bool> {
    static bool decode(const nlohmann::json& value)
    {
        if (!value.is_boolean()) {
            json_detail::rejectNull(value);
            json_detail::invalid("is not a boolean");
        }
        return value.get<bool>();
    }
    static nlohmann::json encode(bool value) { return value; }
};

template <>
struct JsonCodec<double> {
    static double decode(const nlohmann::json& value)
    {
        if (!value.is_number()) {
            json_detail::rejectNull(value);
            json_detail::invalid("is not a number");
        }
        return value.get<double>();
    }
    static nlohmann::json encode(double value) { return value; }
};

// Integer fields take any JSON number with an integral value in range;
// 3.0 reads as 3, 3.5 fails.
template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T decode(const nlohmann::json& value)
    {
        if (!value.is_number()) {
            json_detail::rejectNull(value);
            json_detail::invalid("is not an integer");
        }
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                json_detail::invalid("is out of range");
            }
            return static_cast<T>(number);
        }
        std::int64_t number = 0;
        if (value.is_number_integer()) {
            number = value.get<std::int64_t>();
        } else {
            const double real = value.get<double>();
            if (!std::isfinite(real) || std::trunc(real) != real) {
                json_detail::invalid("is not an integer");
            }
            // 2^63 is exactly representable; anything at or above it is out.
            if (real < -9223372036854775808.0 || real >= 9223372036854775808.0) {
                json_detail::invalid("is out of range");
            }
            number = static_cast<std::int64_t>(real);
        }
        if constexpr (std::is_signed_v<T>) {
            if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min())
                || number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                json_detail::invalid("is out of range");
            }
        } else {
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
                json_detail::invalid("is out of range");
            }
        }
        return static_cast<T>(number);
    }
    static nlohmann::json encode(T value) { return value; }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static std::vector<T> decode(const nlohmann::json& value)
    {
        if (!value.is_array()) {
            json_detail::rejectNull(value);
            json_detail::invalid("is not an array");
        }
        std::vector<T> result;
        result.reserve(value.size());
        std::size_t index = 0;
        for (const auto& element : value) {
            result.push_back(
                json_detail::within("[" + std::to_string(index) + "]", [&] { return decodeJson<T>(element); }));
            ++index;
        }
        return result;
    }
    static nlohmann::json encode(const std::vector<T>& values)
    {
        auto result = nlohmann::json::array();
        for (const auto& value : values) {
            result.push_back(encodeJson(value));
        }
        return result;
    }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const nlohmann::json& value)
    {
        requireObject(value);
        std::map<std::string, T> result;
        for (const auto& [key, member] : value.items()) {
            result.emplace(key, json_detail::within(key, [&] { return decodeJson<T>(member); }));
        }
        return result;
    }
    static nlohmann::json encode(const std::map<std::string, T>& values)
    {
        auto result = nlohmann::json::object();
        for (const auto& [key, value] : values) {
            result[key] = encodeJson(value);
        }
        return result;
    }
};

// A value that may be null ("a boolean or null" results). As a record
// member, use optional<T>() instead, which also accepts absence.
template <class T>
struct JsonCodec<std::optional<T>> {
    static std::optional<T> decode(const nlohmann::json& value)
    {
        if (value.is_null()) {
            return std::nullopt;
        }
        return decodeJson<T>(value);
    }
    static nlohmann::json encode(const std::optional<T>& value)
    {
        return value ? encodeJson(*value) : nlohmann::json();
    }
};

// Raw JSON, kept as it came (null included).
template <>
struct JsonCodec<nlohmann::json> {
    static nlohmann::json decode(const nlohmann::json& value) { return value; }
    static nlohmann::json encode(const nlohmann::json& value) { return value; }
};

template <json_detail::JsonRecord T>
struct JsonCodec<T> {
    static T decode(const nlohmann::json& value) { return T::fromJson(requireObject(value)); }
    static nlohmann::json encode(const T& value) { return value.toJson(); }
};

} // namespace quillet
