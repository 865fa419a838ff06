#include "rpc/JsonLineEncoder.h"

#include <glib.h>

#include <array>

namespace quillet::host {

namespace {

using nlohmann::json;

// Bytes that JSON text cannot hold as they are.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[std::size_t(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

} // namespace

std::string JsonLineEncoder::encode(const json& message)
{
    std::string out;
    out.reserve(estimate(message) + 1);
    append(out, message);
    return out;
}

std::string JsonLineEncoder::event(const std::string& scopeKey, const std::string& sessionId, const std::string& event,
                                   const json& payload)
{
    // The members in the order a JSON object lists them.
    std::string out;
    out.reserve(estimate(payload) + scopeKey.size() + sessionId.size() + event.size() + 96);
    out.append(R"({"jsonrpc":"2.0","method":"event","params":{"event":)");
    appendString(out, event);
    out.append(R"(,"payload":)");
    append(out, payload);
    out.append(R"(,"scopeKey":)");
    appendString(out, scopeKey);
    out.append(R"(,"sessionId":)");
    appendString(out, sessionId);
    out.append("}}");
    return out;
}

std::size_t JsonLineEncoder::estimate(const json& value)
{
    switch (value.type()) {
    case json::value_t::object: {
        std::size_t size = 2;
        for (const auto& [key, item] : value.get_ref<const json::object_t&>())
            size += key.size() + 4 + estimate(item);
        return size;
    }
    case json::value_t::array: {
        std::size_t size = 2;
        for (const auto& item : value)
            size += estimate(item) + 1;
        return size;
    }
    case json::value_t::string:
        // Escapes mostly stand for line breaks; a little slack covers them.
        return value.get_ref<const std::string&>().size() * 17 / 16 + 2;
    default:
        return 24;
    }
}

void JsonLineEncoder::append(std::string& out, const json& value)
{
    switch (value.type()) {
    case json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, key);
            out.push_back(':');
            append(out, item);
        }
        out.push_back('}');
        return;
    }
    case json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out.push_back(',');
            first = false;
            append(out, item);
        }
        out.push_back(']');
        return;
    }
    case json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case json::value_t::null:
        out.append("null");
        return;
    case json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case json::value_t::number_integer:
        out.append(std::to_string(value.get<json::number_integer_t>()));
        return;
    case json::value_t::number_unsigned:
        out.append(std::to_string(value.get<json::number_unsigned_t>()));
        return;
    default:
        // Floating point and the rest keep nlohmann's own formatting.
        out.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
        return;
    }
}

namespace {

// The characters of `text` as a JSON string holds them, quotes left out,
// bytes that are not UTF-8 left as they are.
void appendEscaped(std::string& out, const char* data, std::size_t size)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (!kNeedsEscape[c])
            continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(data + runStart, size - runStart);
}

bool hasHighBytes(const char* data, std::size_t size)
{
    unsigned char seen = 0;
    for (std::size_t i = 0; i < size; ++i)
        seen |= static_cast<unsigned char>(data[i]);
    return (seen & 0x80) != 0;
}

} // namespace

void JsonLineEncoder::appendString(std::string& out, const std::string& text)
{
    out.push_back('"');
    const char* data = text.data();
    const std::size_t size = text.size();
    // Plain ASCII needs no check.
    if (!hasHighBytes(data, size) || g_utf8_validate(data, gssize(size), nullptr)) {
        appendEscaped(out, data, size);
        out.push_back('"');
        return;
    }
    // Text that is not valid UTF-8 takes nlohmann's path, which decides how
    // each bad sequence is replaced, a line at a time: a patch of many
    // megabytes with one file in another encoding is not copied whole. A
    // line break ends any sequence, so each line is replaced as it would be
    // in the whole text.
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? size : end;
        const char* line = data + start;
        const std::size_t length = end - start;
        if (hasHighBytes(line, length) && !g_utf8_validate(line, gssize(length), nullptr)) {
            const std::string dumped
                = json(std::string(line, length)).dump(-1, ' ', false, json::error_handler_t::replace);
            out.append(dumped, 1, dumped.size() - 2);
        } else {
            appendEscaped(out, line, length);
        }
        if (end < size)
            out.append("\\n");
        start = end + 1;
    }
    out.push_back('"');
}

} // namespace quillet::host
