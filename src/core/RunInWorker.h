#pragma once

// Pure work on large inputs (reading and parsing a snapshot file of up to
// 100 MB) off the main loop: `runInWorker` runs a function on a GLib worker
// thread and resumes the awaiting coroutine on the main context with its
// result or its exception.
//
//     ReviewSnapshot snapshot = co_await runInWorker([path] { return ReviewSnapshot::load(path); });
//
// The function must touch nothing the main loop owns: it gets its inputs by
// value and hands back a value. If the awaiting coroutine is destroyed first,
// the work still finishes on its thread and its result is dropped.

#include "core/GioAsync.h"
#include "core/Task.h"

#include <gio/gio.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillet {

namespace detail {

template <class F, class R>
struct WorkerJob {
    explicit WorkerJob(F work) : work(std::move(work)) {}
    F work;
    std::optional<R> value;
    std::exception_ptr error;

    // On the worker thread; GTask hands the result back to the main context
    // it was made on, which also orders these writes before the reads there.
    static void run(GTask* task, gpointer, gpointer data, GCancellable*)
    {
        auto& job = *static_cast<std::shared_ptr<WorkerJob>*>(data);
        try {
            job->value.emplace(job->work());
        } catch (...) {
            job->error = std::current_exception();
        }
        g_task_return_boolean(task, TRUE);
    }
};

} // namespace detail

template <class F, class R = std::invoke_result_t<F&>>
Task<R> runInWorker(F work)
{
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "the work hands back a value");
    using Job = detail::WorkerJob<F, R>;
    auto job = std::make_shared<Job>(std::move(work));
    auto start = [job](GAsyncReadyCallback callback, gpointer data) {
        GTask* task = g_task_new(nullptr, nullptr, callback, data);
        g_task_set_task_data(task, new std::shared_ptr<Job>(job),
                             [](gpointer held) { delete static_cast<std::shared_ptr<Job>*>(held); });
        g_task_run_in_thread(task, &Job::run);
        g_object_unref(task);
    };
    // Named, not a temporary of the co_await expression: GCC 12 may destroy
    // such temporaries twice, and this one holds a shared_ptr.
    auto finished = gioAsync(std::move(start));
    AsyncResultRef result = co_await finished;
    if (job->error) {
        std::rethrow_exception(job->error);
    }
    co_return std::move(*job->value);
}

} // namespace quillet
