#pragma once

#include "core/Task.h"

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace quillet {

// Results of work over fixed commits, shared by every caller that asks for
// the same key: work still running is joined instead of started again, and
// the last few finished results are answered from memory. A key must name
// something that cannot change (full commit or tree ids), so a kept result
// never goes stale. A failure reaches the callers waiting at that moment
// and is then forgotten: the next ask runs the work again.
template <class T>
class SharedResults {
public:
    explicit SharedResults(std::size_t kept) : m_state(std::make_shared<State>(kept)) {}

    // The result for `key`; `make` starts the work only when nothing for
    // the key runs or is kept. The work runs on its own, so the first
    // caller going away does not fail the others.
    Task<T> get(std::string key, const std::function<Task<T>()>& make)
    {
        if (auto kept = m_state->take(key))
            return ready(std::move(kept));
        if (auto running = m_state->running.find(key); running != m_state->running.end())
            return join(running->second);
        auto shot = std::make_shared<Shot>();
        m_state->running.emplace(key, shot);
        spawn(fill(m_state, std::move(key), make(), shot));
        return join(std::move(shot));
    }

    // The kept result for `key`, or null; starts nothing.
    std::shared_ptr<const T> kept(const std::string& key) { return m_state->take(key); }

private:
    using Value = std::shared_ptr<const T>;
    using Shot = OneShot<Value>;

    struct State {
        explicit State(std::size_t kept) : kept(kept) {}

        // The kept result, made the most recent one.
        Value take(const std::string& key)
        {
            for (auto it = done.begin(); it != done.end(); ++it) {
                if (it->first == key) {
                    done.splice(done.begin(), done, it);
                    return it->second;
                }
            }
            return nullptr;
        }

        std::size_t kept;
        std::map<std::string, std::shared_ptr<Shot>> running;
        std::list<std::pair<std::string, Value>> done; // most recently used first
    };

    static Task<T> ready(Value value) { co_return *value; }

    static Task<T> join(std::shared_ptr<Shot> shot)
    {
        Value value = co_await shot->wait();
        co_return *value;
    }

    static Task<void> fill(std::shared_ptr<State> state, std::string key, Task<T> work, std::shared_ptr<Shot> shot)
    {
        try {
            auto value = std::make_shared<const T>(co_await std::move(work));
            state->running.erase(key);
            if (state->kept > 0) {
                state->done.emplace_front(std::move(key), value);
                if (state->done.size() > state->kept)
                    state->done.pop_back();
            }
            shot->setValue(std::move(value));
        } catch (...) {
            state->running.erase(key);
            shot->setException(std::current_exception());
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace quillet
