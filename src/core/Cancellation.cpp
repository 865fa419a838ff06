/*
 * Lets work be cancelled through a flag and callbacks kept in one shared state. Token copies own
 * that state, while registrations refer to it weakly and so may outlive every token. Nothing here
 * locks.
 */
#include "core/Cancellation.h"

#include "core/Errors.h"

#include <utility>

namespace quillet {

struct CancellationRegistration::State {
    bool cancelled = false;
    // Ids start at 1, leaving 0 for an empty registration. They only grow, so the ordered map runs
    // callbacks in registration order.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset() noexcept
{
    if (auto state = m_state.lock()) {
        // Erasing an id that `cancel` has already taken out does nothing, so a callback may drop
        // its own registration.
        state->callbacks.erase(m_id);
    }
    m_state.reset();
    m_id = 0;
}

CancellationToken::CancellationToken() : m_state(std::make_shared<CancellationRegistration::State>())
{
}

void CancellationToken::cancel()
{
    if (m_state->cancelled) {
        return;
    }
    // Set before the callbacks run: a nested cancel returns at once, and a callback registered
    // meanwhile runs immediately.
    m_state->cancelled = true;
    // A callback may drop other registrations, so take them one at a time.
    auto state = m_state;
    // The local pointer keeps the map alive should a callback destroy the last token.
    while (!state->callbacks.empty()) {
        auto node = state->callbacks.extract(state->callbacks.begin());
        node.mapped()();
    }
}

bool CancellationToken::isCancelled() const noexcept
{
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (m_state->cancelled) {
        throw CancellationError();
    }
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const std::uint64_t id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(m_state, id);
}

} // namespace quillet
