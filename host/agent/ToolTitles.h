#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace quillet::host {

// The id a tool call is known by past the engine. An agent may name its
// calls with ids of any length, and the application keys a turn's calls by
// id and keeps every one: an id longer than kToolCallIdBytes becomes a
// stand-in of fixed length made from the whole id, the same for each update
// of the call. No answer to the agent carries a tool call's id.
inline constexpr std::size_t kToolCallIdBytes = 256;
std::string toolCallKey(std::string id);

// The titles of a turn's tool calls, so an update that names none shows
// the call's title. An agent may name any number of calls with titles of
// any length, so only the latest few are kept, within a bound of bytes:
// an update for a call forgotten here shows a plain title.
class ToolTitles {
public:
    static constexpr std::size_t kMaxCalls = 256;
    static constexpr std::size_t kMaxBytes = std::size_t(1) << 20;

    // The title kept for `id`, or null.
    const std::string* find(const std::string& id) const;
    // Keeps `title` as the latest title of `id`.
    void remember(const std::string& id, const std::string& title);
    void clear();

    std::size_t size() const { return m_calls.size(); }
    std::size_t bytes() const { return m_bytes; }

private:
    using Calls = std::list<std::pair<std::string, std::string>>; // oldest first
    void forget(Calls::iterator call);

    Calls m_calls;
    std::unordered_map<std::string, Calls::iterator> m_byId;
    std::size_t m_bytes = 0;
};

} // namespace quillet::host
