#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillet::host {

// Serializes a message exactly as nlohmann's compact dump with invalid
// UTF-8 replaced would, but copies long runs of plain text in bulk: a
// diff answer carries a patch of many megabytes, and escaping it one code
// point at a time dominated the time to answer.
class JsonLineEncoder {
public:
    // The result has room for one more byte, so appending the line's
    // newline does not copy it again.
    static std::string encode(const nlohmann::json& message);

    // About how many bytes the line will take, without encoding it.
    static std::size_t estimate(const nlohmann::json& value);

    // The event line {"jsonrpc":"2.0","method":"event","params":{...}} as
    // encode() would write it, put together without copying the payload
    // into a message first: an agent's stream is one event per chunk.
    static std::string event(const std::string& scopeKey, const std::string& sessionId, const std::string& event,
                             const nlohmann::json& payload);

    // Appends the encoding of `value`, or of `text` as a JSON string, to
    // `out`: a message put together from parts.
    static void append(std::string& out, const nlohmann::json& value);
    static void appendString(std::string& out, const std::string& text);

    // `head`, then `text` as a JSON string, then `tail`, made in `text`'s
    // own buffer where it can be: a patch of many megabytes becomes its
    // answer without a second buffer of that size.
    static std::string wrapString(std::string_view head, std::string text, std::string_view tail);
};

} // namespace quillet::host
