/*
 * Follows JSON text one character at a time to find the integer or text id of its outermost
 * object. State is kept between calls, so the text may arrive in pieces cut anywhere, even inside
 * a string. Once an id is found, further input is ignored until reset. The server also runs it
 * over lines it could not parse, so that the error can still carry the id.
 */
#include "rpc/RequestIdScanner.h"

#include "core/JsonParse.h"

namespace quillet::host {

namespace {

// Longer ids or member names are not ours to answer; capping keeps the
// state small whatever the input.
constexpr size_t kMaxKey = 8;
constexpr size_t kMaxValue = 256;

bool isDelimiter(char c)
{
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void RequestIdScanner::feed(std::string_view bytes)
{
    for (const char c : bytes) {
        if (m_id) {
            return;
        }
        feedChar(c);
    }
}

void RequestIdScanner::finishValue()
{
    m_capturingValue = false;
    // A full buffer may hold a truncated value, and a shortened id would name the wrong request,
    // so at most 255 characters count, quotes included.
    if (m_value.size() >= kMaxValue) {
        return;
    }
    nlohmann::json value;
    try {
        value = parseJson(m_value);
    } catch (const DecodingError&) {
        return;
    }
    if (value.is_number_integer() || value.is_string()) {
        m_id = std::move(value);
    }
}

void RequestIdScanner::feedChar(char c)
{
    if (m_inString) {
        const bool closing = !m_escape && c == '"';
        if (m_capturingValue && m_value.size() < kMaxValue) {
            m_value.push_back(c);
        } else if (m_capturingKey && !closing && m_key.size() <= kMaxKey) {
            m_key.push_back(c);
        }
        if (m_escape) {
            m_escape = false;
        } else if (c == '\\') {
            m_escape = true;
        } else if (closing) {
            m_inString = false;
            m_capturingKey = false;
            if (m_capturingValue) {
                finishValue();
            }
        }
        return;
    }

    if (m_capturingValue) {
        if (!isDelimiter(c)) {
            if (m_value.size() < kMaxValue) {
                m_value.push_back(c);
            }
            return;
        }
        // A number has no closing mark, so the delimiter ends it. When no id came of it, the same
        // character goes on to the switch, because a comma or brace still changes the state.
        finishValue();
        if (m_id) {
            return;
        }
    }

    switch (c) {
    case '{':
    case '[':
        m_expectValue = false;
        ++m_depth;
        // In {"params":{"id":5},"id":7} the 5 sits at depth 2, where no key is expected, so 7 is
        // found.
        m_expectKey = (m_depth == 1 && c == '{');
        break;
    case '}':
    case ']':
        --m_depth;
        break;
    case '"':
        m_inString = true;
        if (m_depth == 1 && m_expectKey) {
            m_expectKey = false;
            m_capturingKey = true;
            m_key.clear();
        } else if (m_depth == 1 && m_expectValue) {
            m_expectValue = false;
            if (m_key == "id") {
                m_capturingValue = true;
                // The opening quote is kept so that the captured text parses as a JSON string.
                m_value.assign(1, '"');
            }
        }
        break;
    case ':':
        if (m_depth == 1) {
            m_expectValue = true;
        }
        break;
    case ',':
        if (m_depth == 1) {
            m_expectKey = true;
            m_key.clear();
        }
        break;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
        break;
    default:
        if (m_depth == 1 && m_expectValue) {
            m_expectValue = false;
            if (m_key == "id") {
                m_capturingValue = true;
                m_value.assign(1, c);
            }
        }
        break;
    }
}

} // namespace quillet::host
