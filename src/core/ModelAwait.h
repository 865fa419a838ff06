#pragma once

// The await every model operation makes: let go of the model, await the
// task without letting its failure escape, take the model back and check
// the operation is still the current one.
//
//     const std::string token = self->m_loadToken;
//     EngineRequest request = self->m_request;
//     auto loaded = co_await awaitFor(std::move(self), request("list_threads", params),
//                                     [&](const Model& model) { return model.m_loadToken == token; });
//     if (!(self = std::move(loaded.self))) co_return;   // model gone or result stale
//     if (loaded.failure) { self->m_error = describeError(loaded.failure); co_return; }
//     self->apply(std::move(*loaded.value));
//
// The model is held only by its owners while the task runs, so a window that
// closes mid-request frees its model at once. `isCurrent` is asked only when
// the model still exists; a stale or orphaned result comes back with a null
// `self` and is dropped by the caller, failure included.
//
// Copy into the operation's frame whatever the task uses (a request
// function, a sub-model): the model may be gone before the task ends.
//
// `isCurrent` is a plain function object, not a coroutine: it may capture
// the caller's locals by reference, as the caller stays suspended until the
// await ends. Build the task into a local first when its arguments are more
// than names and moves (GCC 12 mishandles some temporaries in an await), and
// never from `self` in the same call that moves `self` away.

#include "core/Settle.h"
#include "core/Task.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillet {

// What comes back to the operation: the model again (null when it is gone or
// the operation was superseded) and the task's outcome, at most one of
// `value` and `failure` set.
template <class Model, class T = void>
struct Resumed {
    std::shared_ptr<Model> self;
    std::optional<T> value;
    std::exception_ptr failure;

    // For an operation that lets its task's failure reach its own caller, as
    // a plain await would, whether or not the model is still there.
    void rethrowFailure() const
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

template <class Model>
struct Resumed<Model, void> {
    std::shared_ptr<Model> self;
    std::exception_ptr failure;

    void rethrowFailure() const
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

template <class Model, class T, class IsCurrent>
Task<Resumed<Model, T>> awaitFor(std::weak_ptr<Model> weak, Task<T> task, IsCurrent isCurrent)
{
    Resumed<Model, T> resumed;
    if constexpr (std::is_void_v<T>) {
        resumed.failure = co_await settle(std::move(task));
    } else {
        Settled<T> outcome = co_await settle(std::move(task));
        resumed.value = std::move(outcome.value);
        resumed.failure = outcome.failure;
    }
    resumed.self = weak.lock();
    if (resumed.self && !isCurrent(std::as_const(*resumed.self))) {
        resumed.self.reset();
    }
    co_return resumed;
}

template <class Model, class T>
Task<Resumed<Model, T>> awaitFor(std::weak_ptr<Model> weak, Task<T> task)
{
    return awaitFor(std::move(weak), std::move(task), [](const Model&) { return true; });
}

// The same, letting go of the caller's `self` (pass it moved) for the await.
template <class Model, class T, class IsCurrent>
Task<Resumed<Model, T>> awaitFor(std::shared_ptr<Model> self, Task<T> task, IsCurrent isCurrent)
{
    std::weak_ptr<Model> weak = self;
    self.reset();
    return awaitFor(std::move(weak), std::move(task), std::move(isCurrent));
}

template <class Model, class T>
Task<Resumed<Model, T>> awaitFor(std::shared_ptr<Model> self, Task<T> task)
{
    std::weak_ptr<Model> weak = self;
    self.reset();
    return awaitFor(std::move(weak), std::move(task));
}

} // namespace quillet
