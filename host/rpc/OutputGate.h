#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace quillet::host {

// Whether the engine's output has room for what agents send. The engine's
// writer closes the gate while its reader lags behind, and agent sessions
// stop reading their agent until it opens again: the agent then blocks on
// its full pipe, which is all the flow control its protocol has, and the
// engine's memory stays bounded however fast the agent writes.
class OutputGate {
public:
    bool open() const { return m_open; }
    void setOpen(bool open)
    {
        if (open == m_open) {
            return;
        }
        m_open = open;
        // A watcher may forget itself, or another, while it is told.
        const auto watchers = m_watchers;
        for (const auto& [id, changed] : watchers) {
            if (m_watchers.count(id) != 0) {
                changed(open);
            }
        }
    }
    // `changed` runs on every change until forget() with the returned id.
    std::uint64_t watch(std::function<void(bool open)> changed)
    {
        const std::uint64_t id = m_nextId++;
        m_watchers.emplace(id, std::move(changed));
        return id;
    }
    void forget(std::uint64_t id) { m_watchers.erase(id); }

private:
    bool m_open = true;
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, std::function<void(bool)>> m_watchers;
};

} // namespace quillet::host
