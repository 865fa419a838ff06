#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace quillet {

class CancellationToken;

// Keeps a cancel callback registered; dropping it unregisters the callback.
class CancellationRegistration {
public:
    CancellationRegistration() noexcept = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    void reset() noexcept;

private:
    friend class CancellationToken;
    struct State;
    CancellationRegistration(std::weak_ptr<State> state, std::uint64_t id) noexcept
        : m_state(std::move(state))
        , m_id(id)
    {
    }

    std::weak_ptr<State> m_state;
    std::uint64_t m_id = 0;
};

// A copyable handle to one cancellation flag. Every copy sees the same flag;
// a default-constructed token has a flag of its own that nobody else holds
// unless the token is copied.
class CancellationToken {
public:
    CancellationToken();

    // Sets the flag and runs the registered callbacks once, in registration
    // order. Callbacks must not resume coroutines directly; the library's
    // awaiters only queue their resumption.
    void cancel();
    bool isCancelled() const noexcept;
    // Throws `CancellationError` once cancelled.
    void throwIfCancelled() const;

    // Runs `callback` on cancellation while the returned registration lives;
    // at once if the token is already cancelled.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<CancellationRegistration::State> m_state;
};

} // namespace quillet
