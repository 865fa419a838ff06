#include "rpc/JsonLineEncoder.h"

#include "core/HugePages.h"

#include <glib.h>

#include <array>
#include <cstring>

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

// How many bytes each byte takes in a JSON string.
constexpr std::array<unsigned char, 256> kEncodedLength = [] {
    std::array<unsigned char, 256> table{};
    for (auto& length : table)
        length = 1;
    for (int c = 0; c < 0x20; ++c)
        table[std::size_t(c)] = 6;
    for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
        table[c] = 2;
    return table;
}();

// The escape of a byte kNeedsEscape names, written to `out`; its length.
std::size_t escapeOf(unsigned char c, char out[6])
{
    static constexpr char hex[] = "0123456789abcdef";
    out[0] = '\\';
    switch (c) {
    case '"':
    case '\\':
        out[1] = char(c);
        return 2;
    case '\b':
        out[1] = 'b';
        return 2;
    case '\f':
        out[1] = 'f';
        return 2;
    case '\n':
        out[1] = 'n';
        return 2;
    case '\r':
        out[1] = 'r';
        return 2;
    case '\t':
        out[1] = 't';
        return 2;
    default:
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = hex[c >> 4];
        out[5] = hex[c & 0xf];
        return 6;
    }
}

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
        char escaped[6];
        out.append(escaped, escapeOf(c, escaped));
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

std::string JsonLineEncoder::wrapString(std::string_view head, std::string text, std::string_view tail)
{
    const std::size_t size = text.size();
    std::size_t escapedSize = 0;
    std::size_t highBytes = 0;
    for (const char c : text) {
        escapedSize += kEncodedLength[static_cast<unsigned char>(c)];
        highBytes += static_cast<unsigned char>(c) >> 7;
    }
    if (highBytes > 0 && !g_utf8_validate(text.data(), gssize(size), nullptr)) {
        // A bad byte becomes U+FFFD, three bytes, so the text may grow
        // (or shrink) as it is encoded: a buffer of its own, large enough
        // from the start.
        std::string out;
        reserveOnHugePages(out, head.size() + escapedSize + 2 * highBytes + tail.size() + 2);
        out.append(head);
        appendString(out, text);
        out.append(tail);
        return out;
    }
    const std::size_t total = head.size() + 1 + escapedSize + 1 + tail.size();
    reserveOnHugePages(text, total);
    text.resize(total);
    // Escaped from the end back to the start: the escaped bytes before any
    // point are at least as many as the plain ones, and the head comes
    // first, so each write lands past every byte still to be read.
    char* buffer = text.data();
    std::size_t write = head.size() + 1 + escapedSize;
    std::size_t read = size;
    while (read > 0) {
        const std::size_t runEnd = read;
        while (read > 0 && !kNeedsEscape[static_cast<unsigned char>(buffer[read - 1])])
            --read;
        write -= runEnd - read;
        std::memmove(buffer + write, buffer + read, runEnd - read);
        if (read == 0)
            break;
        char escaped[6];
        const std::size_t length = escapeOf(static_cast<unsigned char>(buffer[--read]), escaped);
        write -= length;
        std::memcpy(buffer + write, escaped, length);
    }
    std::memcpy(buffer, head.data(), head.size());
    buffer[head.size()] = '"';
    buffer[head.size() + 1 + escapedSize] = '"';
    std::memcpy(buffer + head.size() + 2 + escapedSize, tail.data(), tail.size());
    return text;
}

} // namespace quillet::host
