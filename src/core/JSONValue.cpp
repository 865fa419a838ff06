/*
 * Wraps an nlohmann value with lookups that do not throw on a wrong type, an equality that follows
 * meaning rather than storage, and a normalized output form. Equality recurses through valuesEqual
 * and objectsEqual, which call each other for nested data. Output goes from dump() through
 * encoded(), which normalizes the numbers of a copy and leaves the held value as it was.
 */
#include "core/JSONValue.h"

#include "core/GLibPointers.h"
#include "core/JsonParse.h"

#include <glib.h>

#include <cmath>
#include <map>
#include <memory>

namespace quillet {

namespace {

// Canonical (NFC) form of a UTF-8 text; the text itself when it is not
// valid UTF-8, so such texts compare byte for byte.
std::string canonical(const std::string& text)
{
    std::unique_ptr<gchar, GFreeDeleter> normalized(
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC));
    return normalized ? std::string(normalized.get()) : text;
}

bool stringsEqual(const std::string& a, const std::string& b)
{
    // Equal bytes skip the costly normalization. Otherwise "é" as one code point equals "e"
    // followed by a combining accent.
    return a == b || canonical(a) == canonical(b);
}

bool valuesEqual(const nlohmann::json& a, const nlohmann::json& b);

bool objectsEqual(const nlohmann::json& a, const nlohmann::json& b)
{
    // Keys are unique within an object, so with equal sizes, finding each key of `a` in `b` proves
    // that the key sets are the same.
    if (a.size() != b.size()) {
        return false;
    }
    bool sameKeys = true;
    for (const auto& [key, value] : a.items()) {
        const auto found = b.find(key);
        if (found == b.end()) {
            sameKeys = false;
            break;
        }
        if (!valuesEqual(value, *found)) {
            return false;
        }
    }
    if (sameKeys) {
        return true;
    }
    // Keys that differ only in their Unicode composition still name the
    // same member.
    std::map<std::string, const nlohmann::json*> left;
    std::map<std::string, const nlohmann::json*> right;
    // The maps point at the values inside `a` and `b`, which outlive them, so nothing but the keys
    // is copied.
    for (const auto& [key, value] : a.items()) {
        left.emplace(canonical(key), &value);
    }
    for (const auto& [key, value] : b.items()) {
        right.emplace(canonical(key), &value);
    }
    // Sizes are compared again because two spellings of one key merge here: an object with both
    // forms of "é" shrinks from two entries to one.
    if (left.size() != right.size()) {
        return false;
    }
    for (const auto& [key, value] : left) {
        const auto found = right.find(key);
        if (found == right.end() || !valuesEqual(*value, *found->second)) {
            return false;
        }
    }
    return true;
}

bool valuesEqual(const nlohmann::json& a, const nlohmann::json& b)
{
    // Integers and floats compare as doubles, so 1 equals 1.0 however each is stored.
    if (a.is_number() && b.is_number()) {
        return a.get<double>() == b.get<double>();
    }
    if (a.is_object() && b.is_object()) {
        return objectsEqual(a, b);
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t index = 0; index < a.size(); ++index) {
            if (!valuesEqual(a[index], b[index])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_string() && b.is_string()) {
        return stringsEqual(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    }
    if (a.is_boolean() && b.is_boolean()) {
        return a.get<bool>() == b.get<bool>();
    }
    // Binary and discarded values never come from JSON text; treat them as null.
    const auto nullish = [](const nlohmann::json& value) {
        return value.is_null() || value.is_binary() || value.is_discarded();
    };
    // Pairs of different kinds also end here, so a string and a number are unequal.
    return nullish(a) && nullish(b);
}

void normalizeNumbers(nlohmann::json& value)
{
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // The range test comes before the cast, which is undefined for values that do not fit. The
        // lower bound, -2^63, fits in 64 bits; 2^63 does not, so it is excluded. Thus 1000.0
        // becomes 1000, while 2.5 stays.
        if (std::isfinite(real) && std::trunc(real) == real && real >= -9223372036854775808.0
            && real < 9223372036854775808.0) {
            value = static_cast<std::int64_t>(real);
        }
    } else if (value.is_structured()) {
        // Iterating by reference changes the elements in place; for an object this visits the
        // values, not the keys.
        for (auto& element : value) {
            normalizeNumbers(element);
        }
    }
}

} // namespace

JSONValue JSONValue::parse(std::string_view text)
{
    return JSONValue(parseJson(text));
}

JSONValue::Kind JSONValue::kind() const noexcept
{
    switch (m_json.type()) {
    case nlohmann::json::value_t::object:
        return Kind::object;
    case nlohmann::json::value_t::array:
        return Kind::array;
    case nlohmann::json::value_t::string:
        return Kind::string;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return Kind::number;
    case nlohmann::json::value_t::boolean:
        return Kind::boolean;
    // Binary and discarded values count as null, as they do in valuesEqual.
    default:
        return Kind::null;
    }
}

std::optional<std::string> JSONValue::stringValue() const
{
    // nlohmann's get throws on another type, so the type is tested first.
    if (!m_json.is_string()) {
        return std::nullopt;
    }
    return m_json.get<std::string>();
}

std::optional<double> JSONValue::numberValue() const
{
    if (!m_json.is_number()) {
        return std::nullopt;
    }
    return m_json.get<double>();
}

std::optional<bool> JSONValue::boolValue() const
{
    if (!m_json.is_boolean()) {
        return std::nullopt;
    }
    return m_json.get<bool>();
}

JSONValue JSONValue::operator[](std::string_view key) const
{
    if (!m_json.is_object()) {
        return {};
    }
    // find is used because nlohmann's own operator[] on a const object requires the key to exist.
    // A miss gives a default value, so lookups can be chained.
    const auto found = m_json.find(key);
    if (found == m_json.end()) {
        return {};
    }
    return JSONValue(*found);
}

bool JSONValue::operator==(const JSONValue& other) const
{
    return valuesEqual(m_json, other.m_json);
}

nlohmann::json JSONValue::encoded() const
{
    nlohmann::json copy = m_json;
    normalizeNumbers(copy);
    return copy;
}

// An indent of -1 keeps the text on one line, and non-ASCII characters are written unescaped.
std::string JSONValue::dump() const
{
    // Texts built in code may hold invalid UTF-8; replace it rather than fail.
    return encoded().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quillet
