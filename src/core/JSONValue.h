#pragma once

#include "core/JsonDecode.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillet {

// A JSON value as the engine sends it: event payloads and results a caller
// keeps raw and decodes later. Every number counts as a double: equality
// compares numbers as doubles, and encoding writes an integral number without
// a fraction (3, not 3.0), so it decodes into integer fields.
class JSONValue {
public:
    enum class Kind { object, array, string, number, boolean, null };

    JSONValue() = default;
    JSONValue(nlohmann::json value) : m_json(std::move(value)) {}

    // Throws DecodingError when the text is not one JSON value or nests
    // deeper than kMaximumJsonDepth (see core/JsonParse.h).
    static JSONValue parse(std::string_view text);

    const nlohmann::json& json() const noexcept { return m_json; }
    // Hands the value over, leaving null: for decoding that moves strings
    // out instead of copying them.
    nlohmann::json take() noexcept { return std::exchange(m_json, nullptr); }
    Kind kind() const noexcept;

    bool isNull() const noexcept { return m_json.is_null(); }
    bool isObject() const noexcept { return m_json.is_object(); }
    bool isArray() const noexcept { return m_json.is_array(); }

    // The payload of the matching case, or nothing for any other case.
    std::optional<std::string> stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;

    // The member under `key` when this is an object holding it; null in
    // every other case. Never fails.
    JSONValue operator[](std::string_view key) const;

    // Same case and equal payloads: objects regardless of member order,
    // arrays in order, strings when canonically equivalent (NFC), numbers as
    // doubles. An empty object never equals an empty array.
    bool operator==(const JSONValue& other) const;

    // Compact JSON text, integral numbers without a fraction.
    std::string dump() const;
    // The value as it is encoded: integral doubles turned into integers.
    nlohmann::json encoded() const;

    // Turns the value into a record (or a list, string, number...) with the
    // records' decoding rules; throws DecodingError naming the key. Integer
    // fields take integral numbers however they are held (3 or 3.0), so the
    // value needs no re-encoding on the way.
    template <class T>
    T decode() const
    {
        return decodeJson<T>(m_json);
    }

private:
    nlohmann::json m_json;
};

template <>
struct JsonCodec<JSONValue> {
    static JSONValue decode(const nlohmann::json& value) { return JSONValue(value); }
    static nlohmann::json encode(const JSONValue& value) { return value.encoded(); }
};

} // namespace quillet
