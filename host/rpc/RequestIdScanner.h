#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillet::host {

// Finds the top-level "id" of a JSON-RPC request that is too long to be
// parsed, byte by byte as it streams past, keeping only a few bytes of state.
// It does not validate the JSON: it only follows strings and nesting well
// enough to tell the top-level "id" member from one inside "params".
class RequestIdScanner {
public:
    void feed(std::string_view bytes);
    // An integer or text id, once one has been seen.
    const std::optional<nlohmann::json>& id() const { return m_id; }
    void reset() { *this = RequestIdScanner(); }

private:
    void feedChar(char c);
    void finishValue();

    std::optional<nlohmann::json> m_id;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    bool m_expectKey = false;   // next string at depth 1 is a member name
    bool m_expectValue = false; // after ':' at depth 1
    bool m_capturingKey = false;
    bool m_capturingValue = false;
    bool m_valueIsString = false;
    std::string m_key;   // last member name at depth 1 (capped)
    std::string m_value; // raw text of the "id" value (capped)
};

} // namespace quillet::host
