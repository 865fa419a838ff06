/*
 * Exercises the coroutine runtime on the GLib main loop: lazy tasks, detached ones, one-time
 * results, cancellation, sleeping, joining and GIO callbacks. blockOn drives a task to its end,
 * spawn starts one that nobody awaits, and detail::TaskAccess::start runs one to its first
 * suspension while the test still owns it and can destroy it there. Coroutines report back through
 * pointers to the test's locals, so those locals must outlive the frames that write to them.
 * Setting a result or cancelling a sleep only queues the waiting coroutines, so the tests turn the
 * loop before they look for the effects.
 */
#include "core/Task.h"
#include "support/Wait.h"
#include "support/WarningCatcher.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillet;
using namespace std::chrono_literals;

namespace {

// Records that a coroutine frame's locals were destroyed.
struct DropFlag {
    bool* flag;
    ~DropFlag() { *flag = true; }
};

Task<int> constant(int value)
{
    co_return value;
}

Task<int> failing(std::string message)
{
    throw EngineFailure(std::move(message), "validation");
    // Not reached, but a co_return makes the function a coroutine; without it the exception would
    // leave the call itself instead of travelling through the task.
    co_return 0;
}

Task<int> addAfterSleep(int a, int b)
{
    co_await sleepFor(1ms);
    const int x = co_await constant(a);
    const int y = co_await constant(b);
    co_return x + y;
}

Task<void> markStarted(bool* started)
{
    *started = true;
    co_return;
}

Task<void> sleepThenRecord(std::chrono::milliseconds delay, int tag, std::vector<int>* order)
{
    co_await sleepFor(delay);
    order->push_back(tag);
}

Task<void> waitForever(OneShot<int>* never, bool* dropped)
{
    // Lives in the coroutine frame across the suspension, so with a result that is not set the
    // flag turns true only when the frame is destroyed.
    DropFlag drop{dropped};
    co_await never->wait();
    ADD_FAILURE() << "a wait that was never set resumed";
}

Task<long> sumSynchronously(int count)
{
    long sum = 0;
    for (int i = 0; i < count; ++i) {
        // constant does not suspend, so each await ends synchronously. If every completion resumed
        // this coroutine by a nested call, a count of 1,000,000 would pile up that many calls and
        // could overflow the stack.
        sum += co_await constant(1);
    }
    co_return sum;
}

using quillet::test::waitForLoopTurn;
using quillet::test::waitUntil;
using quillet::test::WarningCatcher;

} // namespace

TEST(TaskTest, DoesNotRunUntilAwaited)
{
    bool started = false;
    Task<void> task = markStarted(&started);
    EXPECT_FALSE(started);
    blockOn(std::move(task));
    EXPECT_TRUE(started);
}

TEST(TaskTest, DestroyingAnUnstartedTaskDestroysItsFrame)
{
    bool started = false;
    {
        Task<void> task = markStarted(&started);
    }
    EXPECT_FALSE(started);
}

TEST(TaskTest, ValuesAndExceptionsReachTheAwaiter)
{
    EXPECT_EQ(blockOn(addAfterSleep(2, 3)), 5);
    try {
        blockOn(failing("refused"));
        FAIL() << "no exception";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.message(), "refused");
        EXPECT_TRUE(failure.isValidation());
    }
}

TEST(TaskTest, LongChainsOfSynchronousAwaitsDoNotGrowTheStack)
{
    EXPECT_EQ(blockOn(sumSynchronously(1'000'000)), 1'000'000);
}

TEST(TaskTest, ResumesOnTheMainContextDuringADispatch)
{
    const auto mainThread = std::this_thread::get_id();
    struct Probe {
        static Task<std::pair<int, std::thread::id>> run()
        {
            // The sleep forces a suspension, so the next line runs from a main loop dispatch.
            // g_main_depth is 0 outside a dispatch, which is why the test asks for at least 1.
            co_await sleepFor(1ms);
            co_return std::pair{g_main_depth(), std::this_thread::get_id()};
        }
    };
    const auto [depth, thread] = blockOn(Probe::run());
    EXPECT_GE(depth, 1);
    EXPECT_EQ(thread, mainThread);
}

TEST(TaskTest, DestroyingASuspendedTaskDestroysWhatItAwaits)
{
    OneShot<int> never;
    bool dropped = false;
    {
        Task<void> task = waitForever(&never, &dropped);
        struct Starter {
            // Awaits through a pointer, so the parent refers to the inner task without owning it.
            // The parent is declared after the task and is therefore destroyed first.
            static Task<void> run(Task<void>* inner) { co_await *inner; }
        };
        // Start it through a parent, then drop both while suspended.
        Task<void> parent = Starter::run(&task);
        detail::TaskAccess::start(parent);
        EXPECT_FALSE(dropped);
    }
    EXPECT_TRUE(dropped);
    // Setting the value later wakes nobody and does not crash.
    never.setValue(1);
    // A resumption wrongly queued by setValue would run in this turn and hit the ADD_FAILURE in
    // waitForever.
    ASSERT_TRUE(waitForLoopTurn());
}

// MARK: spawn

namespace {

struct ReloadingModel {
    int applied = 0;
    // Static and given a weak_ptr, so the suspended frame does not keep the model alive. The lock
    // comes after the await because a strong pointer taken before it would hold the model for as
    // long as the answer is outstanding.
    static Task<void> reload(std::weak_ptr<ReloadingModel> weak, OneShot<int>* answer)
    {
        const int value = co_await answer->wait();
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        self->applied = value;
    }
};

Task<void> throwsAfterSleep(bool cancellation)
{
    co_await sleepFor(1ms);
    if (cancellation) {
        throw CancellationError();
    }
    throw std::runtime_error("detached failure");
}

} // namespace

TEST(TaskSpawnTest, RunsAtOnceUntilTheFirstSuspension)
{
    bool started = false;
    // Unlike a Task that is merely created, a spawned one runs inside the call. markStarted does
    // not suspend, so it has finished when spawn returns, with no loop turn needed.
    spawn(markStarted(&started));
    EXPECT_TRUE(started);
}

TEST(TaskSpawnTest, DetachedTaskReturnsWhenItsModelIsGone)
{
    OneShot<int> answer;
    auto model = std::make_shared<ReloadingModel>();
    std::weak_ptr<ReloadingModel> weak = model;
    spawn(ReloadingModel::reload(weak, &answer));
    // The last strong reference goes while reload is suspended, so when the answer 7 arrives lock
    // returns null and the coroutine leaves by its early return.
    model.reset();
    answer.setValue(7);
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_TRUE(weak.expired());

    auto live = std::make_shared<ReloadingModel>();
    OneShot<int> second;
    spawn(ReloadingModel::reload(live, &second));
    second.setValue(9);
    EXPECT_TRUE(waitUntil("the live model applied the answer", [&] { return live->applied == 9; }));
}

TEST(TaskSpawnTest, ExceptionsNeverEscapeAndCancellationIsQuiet)
{
    WarningCatcher warnings;
    // Both wake after the same pause, the quiet one first: once the failure
    // is reported, the cancellation has ended too.
    spawn(throwsAfterSleep(true));
    spawn(throwsAfterSleep(false));
    ASSERT_TRUE(waitUntil("the failure was reported", [&] { return !warnings.messages.empty(); }));
    ASSERT_TRUE(waitForLoopTurn());
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find("detached failure"), std::string::npos);
}

// MARK: OneShot

namespace {

Task<void> collect(OneShot<std::string>* shot, int tag, std::vector<std::pair<int, std::string>>* seen)
{
    std::string value = co_await shot->wait();
    seen->emplace_back(tag, std::move(value));
}

Task<void> collectFailure(OneShot<std::string>* shot, std::vector<std::string>* failures)
{
    try {
        co_await shot->wait();
    } catch (const CancellationError&) {
        failures->push_back("cancelled");
    } catch (const Error& error) {
        failures->push_back(error.message());
    }
}

} // namespace

TEST(TaskOneShotTest, ManyWaitersAllReceiveTheValueInOrderAfterSetValueReturns)
{
    OneShot<std::string> shot;
    std::vector<std::pair<int, std::string>> seen;
    for (int i = 0; i < 100; ++i) {
        spawn(collect(&shot, i, &seen));
    }
    EXPECT_TRUE(shot.setValue("ready"));
    EXPECT_TRUE(seen.empty()) << "waiters must not run inside setValue";
    // A second set is refused and reported by false; the first value stays, as the loop below
    // finds "ready" for every waiter.
    EXPECT_FALSE(shot.setValue("again"));
    ASSERT_TRUE(runMainLoopUntil([&] { return seen.size() == 100; }));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i].first, i);
        EXPECT_EQ(seen[i].second, "ready");
    }
    // A waiter that comes after the value does not suspend at all.
    EXPECT_EQ(blockOn(shot.wait()), "ready");
    EXPECT_TRUE(shot.isSet());
}

TEST(TaskOneShotTest, AnExceptionReachesEveryWaiter)
{
    OneShot<std::string> shot;
    std::vector<std::string> failures;
    spawn(collectFailure(&shot, &failures));
    spawn(collectFailure(&shot, &failures));
    shot.setException(std::make_exception_ptr(EngineFailure("gone")));
    ASSERT_TRUE(runMainLoopUntil([&] { return failures.size() == 2; }));
    EXPECT_EQ(failures, (std::vector<std::string>{"gone", "gone"}));
}

TEST(TaskOneShotTest, AWaiterDestroyedBeforeTheValueIsSkipped)
{
    OneShot<std::string> shot;
    std::vector<std::pair<int, std::string>> seen;
    {
        Task<void> dropped = collect(&shot, 1, &seen);
        // Runs collect up to its wait on shot; the closing brace then destroys the frame while it
        // is still waiting for the value.
        detail::TaskAccess::start(dropped);
    }
    spawn(collect(&shot, 2, &seen));
    shot.setValue("v");
    ASSERT_TRUE(runMainLoopUntil([&] { return !seen.empty(); }));
    // The live waiter has already recorded its value; one more turn gives a wrongly woken waiter
    // with tag 1 the chance to show.
    ASSERT_TRUE(waitForLoopTurn());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 2);
}

TEST(TaskOneShotTest, AnAbandonedResultCancelsItsWaiters)
{
    // Declared outside the block because the coroutine appends to it after the OneShot has been
    // destroyed.
    std::vector<std::string> failures;
    {
        OneShot<std::string> shot;
        spawn(collectFailure(&shot, &failures));
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<std::string>{"cancelled"});
}

TEST(TaskOneShotTest, TakeMovesTheValueOut)
{
    OneShot<std::vector<int>> shot;
    shot.setValue(std::vector<int>(1000, 1));
    EXPECT_EQ(blockOn(shot.take()).size(), 1000u);
    OneShot<void> done;
    done.setValue();
    blockOn(done.wait());
}

namespace {

// Holds the shared_ptr by value, so the frame keeps the source alive until take has delivered,
// whatever the caller does with its own pointer.
Task<std::string> answer(std::shared_ptr<OneShot<std::string>> from)
{
    co_return co_await from->take();
}

} // namespace

TEST(TaskOneShotTest, DeliverToHandsOnAValueOrAFailure)
{
    auto source = std::make_shared<OneShot<std::string>>();
    auto delivered = std::make_shared<OneShot<std::string>>();
    spawn(deliverTo(answer(source), delivered));
    source->setValue("diff");
    EXPECT_EQ(blockOn(delivered->wait()), "diff");

    auto failing = std::make_shared<OneShot<std::string>>();
    auto refused = std::make_shared<OneShot<std::string>>();
    spawn(deliverTo(answer(failing), refused));
    failing->setException(std::make_exception_ptr(EngineFailure("refused")));
    std::vector<std::string> failures;
    spawn(collectFailure(refused.get(), &failures));
    ASSERT_TRUE(runMainLoopUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<std::string>{"refused"});
}

// MARK: cancellation and sleeping

TEST(TaskCancellationTest, CallbacksRunOnceInOrderAndRegistrationsCanBeDropped)
{
    CancellationToken token;
    std::vector<int> calls;
    auto first = token.onCancel([&] { calls.push_back(1); });
    auto dropped = token.onCancel([&] { calls.push_back(2); });
    auto third = token.onCancel([&] { calls.push_back(3); });
    dropped.reset();
    // Copies share one state: cancelling the copy runs callbacks 1 and 3, and the later cancel on
    // the original runs nothing again. Callback 2 was dropped beforehand, hence {1, 3}.
    CancellationToken copy = token;
    EXPECT_FALSE(copy.isCancelled());
    copy.cancel();
    token.cancel();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
    // Registering on a cancelled token runs the callback at once.
    auto late = token.onCancel([&] { calls.push_back(4); });
    EXPECT_EQ(calls.back(), 4);
}

TEST(TaskCancellationTest, CancellingEndsASleepWithCancellationError)
{
    CancellationToken token;
    struct Sleeper {
        static Task<std::string> run(CancellationToken token)
        {
            try {
                // Ten minutes is far longer than the test should run, so "cancelled" comes from
                // the token, and "slept" would mean the sleep returned without throwing.
                co_await sleepFor(std::chrono::minutes(10), token);
            } catch (const CancellationError&) {
                co_return "cancelled";
            }
            co_return "slept";
        }
    };
    std::string outcome;
    struct Runner {
        static Task<void> run(CancellationToken token, std::string* outcome)
        {
            *outcome = co_await Sleeper::run(std::move(token));
        }
    };
    spawn(Runner::run(token, &outcome));
    ASSERT_TRUE(waitForLoopTurn());
    EXPECT_TRUE(outcome.empty());
    token.cancel();
    EXPECT_TRUE(outcome.empty()) << "cancel only queues the resumption";
    ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.empty(); }));
    EXPECT_EQ(outcome, "cancelled");

    // An already cancelled token fails the sleep before it starts.
    EXPECT_THROW(blockOn(sleepFor(std::chrono::minutes(10), token)), CancellationError);
}

TEST(TaskCancellationTest, SleepsEndInTheOrderOfTheirDeadlines)
{
    std::vector<int> order;
    spawn(sleepThenRecord(240ms, 3, &order));
    spawn(sleepThenRecord(10ms, 1, &order));
    spawn(sleepThenRecord(120ms, 2, &order));
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A loop that wakes late (a busy machine) finds every timer due at once; the
// sleeps still end by deadline, not in the order their timers were made.
TEST(TaskCancellationTest, SleepsDueTogetherEndInTheOrderOfTheirDeadlines)
{
    std::vector<int> order;
    // By delay the tags sort as 1 (10 ms), 2 (60 ms), 3 (120 ms), 4 (120 ms) and 4 (240 ms). Of
    // the two 120 ms sleeps the one spawned first must end first, so 3 comes before 4. All five
    // deadlines have passed once the 300 ms pause is over.
    spawn(sleepThenRecord(240ms, 4, &order));
    spawn(sleepThenRecord(10ms, 1, &order));
    spawn(sleepThenRecord(120ms, 3, &order));
    spawn(sleepThenRecord(120ms, 4, &order));
    spawn(sleepThenRecord(60ms, 2, &order));
    // The lateness itself is what this test is about.
    g_usleep(300'000);
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 4}));
}

// MARK: whenAll

namespace {

Task<int> recordStartThenSleep(int value, std::chrono::milliseconds delay, std::vector<int>* starts)
{
    starts->push_back(value);
    co_await sleepFor(delay);
    co_return value;
}

Task<std::string> failAfter(std::chrono::milliseconds delay, std::string message)
{
    co_await sleepFor(delay);
    throw EngineFailure(std::move(message));
}

Task<std::string> textAfter(std::chrono::milliseconds delay, std::string text, bool* finished)
{
    co_await sleepFor(delay);
    *finished = true;
    co_return text;
}

} // namespace

TEST(TaskWhenAllTest, RunsBothConcurrentlyAndKeepsTheirResults)
{
    std::vector<int> starts;
    // The second task sleeps 1 ms and the first 30 ms, yet the results go by argument position: a
    // is 1 and b is 2.
    auto [a, b] = blockOn(whenAll(recordStartThenSleep(1, 30ms, &starts), recordStartThenSleep(2, 1ms, &starts)));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(starts, (std::vector<int>{1, 2}));
}

TEST(TaskWhenAllTest, AListKeepsTheInputOrderWhateverTheFinishingOrder)
{
    std::vector<int> starts;
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 5; ++i) {
        // Delays of 10, 8, 6, 4 and 2 ms make the last task the first due, so a list ordered by
        // completion would come back reversed.
        tasks.push_back(recordStartThenSleep(i, std::chrono::milliseconds(10 - 2 * i), &starts));
    }
    EXPECT_EQ(blockOn(whenAll(std::move(tasks))), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(blockOn(whenAll(std::vector<Task<int>>{})).empty());
}

TEST(TaskWhenAllTest, AFailureIsRethrownAfterTheOthersFinished)
{
    bool finished = false;
    try {
        // The failure is due after 1 ms, the other task after 20 ms. That finished is true at the
        // end shows whenAll waited for the slower task before it rethrew.
        blockOn(whenAll(failAfter(1ms, "first failed"), textAfter(20ms, "late", &finished)));
        FAIL() << "no exception";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.message(), "first failed");
    }
    EXPECT_TRUE(finished);
}

TEST(TaskWhenAllTest, VoidTasksAndDestroyingAWaitInFlight)
{
    std::vector<int> order;
    OneShot<int> first;
    OneShot<int> second;
    struct Waiter {
        static Task<void> run(OneShot<int>* shot, std::vector<int>* order) { order->push_back(co_await shot->wait()); }
    };
    std::vector<Task<void>> tasks;
    tasks.push_back(Waiter::run(&first, &order));
    tasks.push_back(Waiter::run(&second, &order));
    bool finished = false;
    struct Joiner {
        static Task<void> run(std::vector<Task<void>> tasks, bool* finished)
        {
            co_await whenAll(std::move(tasks));
            *finished = true;
        }
    };
    spawn(Joiner::run(std::move(tasks), &finished));
    second.setValue(2);
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 1; }));
    // One of the two tasks has ended, so the join must still be pending. The results are set in
    // reverse, which gives {2, 1}.
    EXPECT_FALSE(finished);
    first.setValue(1);
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    EXPECT_EQ(order, (std::vector<int>{2, 1}));

    OneShot<int> never;
    bool dropped = false;
    {
        struct Parent {
            static Task<void> run(OneShot<int>* never, bool* dropped, std::vector<int>* order)
            {
                co_await whenAll(waitForever(never, dropped), sleepThenRecord(1ms, 3, order));
            }
        };
        Task<void> parent = Parent::run(&never, &dropped, &order);
        detail::TaskAccess::start(parent);
        // order still ends in 1 from the first half, so a last element of 3 means the sleeping
        // branch has recorded. The parent is then destroyed while its other branch is still
        // suspended.
        ASSERT_TRUE(waitUntil("the sleeping branch recorded its value", [&] { return order.back() == 3; }));
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(order.back(), 3);
}

// MARK: GIO adapter

namespace {

// Loads a whole file through GIO's start and finish pair. gioAsync supplies the callback and data
// for the start call, and the co_await yields the result that the finish call needs. The
// cancellable, which may be null, goes both to GIO and to gioAsync; a test below relies on it
// being cancelled when the awaiting frame is destroyed.
Task<std::string> readFile(std::string path, GCancellable* cancellable)
{
    GFile* file = g_file_new_for_path(path.c_str());
    AsyncResultRef result
        = co_await gioAsync([&](GAsyncReadyCallback callback,
                                gpointer data) { g_file_load_contents_async(file, cancellable, callback, data); },
                            cancellable);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // Finish must come before the unref, since it needs the file. On failure it sets error and
    // leaves contents null, so that path has only the error to free.
    const bool ok = g_file_load_contents_finish(file, result, &contents, &length, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
        std::string message = error->message;
        g_error_free(error);
        throw Error(message);
    }
    // Built with the length, so zero bytes inside the file do not cut the text short.
    std::string text(contents, length);
    g_free(contents);
    co_return text;
}

} // namespace

TEST(TaskGioTest, AwaitsACallbackOperationAndReportsItsError)
{
    gchar* dir = g_dir_make_tmp("quillet-gio-XXXXXX", nullptr);
    const std::string path = std::string(dir) + "/file.txt";
    g_file_set_contents(path.c_str(), "hello", -1, nullptr);
    EXPECT_EQ(blockOn(readFile(path, nullptr)), "hello");
    EXPECT_THROW(blockOn(readFile(std::string(dir) + "/missing", nullptr)), Error);
    g_free(dir);
}

TEST(TaskGioTest, DestroyingTheAwaiterCancelsTheOperationAndIgnoresTheLateCallback)
{
    gchar* dir = g_dir_make_tmp("quillet-gio-XXXXXX", nullptr);
    const std::string path = std::string(dir) + "/file.txt";
    g_file_set_contents(path.c_str(), "hello", -1, nullptr);
    GCancellable* cancellable = g_cancellable_new();
    {
        Task<std::string> task = readFile(path, cancellable);
        // Starts the read and leaves it suspended, so the closing brace destroys the awaiter with
        // the operation in flight.
        detail::TaskAccess::start(task);
    }
    EXPECT_TRUE(g_cancellable_is_cancelled(cancellable));
    // The operation holds its cancellable until its late callback has come
    // and gone; its last reference may go on a worker thread. The flag is
    // left behind if the wait gives up, for a notification still to come.
    auto* released = new std::atomic<bool>(false);
    // Must be registered before the unref below, which may drop the last reference. The callback
    // touches only the atomic, as it can run on another thread.
    g_object_weak_ref(
        G_OBJECT(cancellable), [](gpointer flag, GObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); },
        released);
    g_object_unref(cancellable);
    const auto gone = waitUntil("the cancelled read let go of its cancellable", [&] { return released->load(); });
    EXPECT_TRUE(gone);
    if (gone) {
        delete released;
    }
    g_free(dir);
}
