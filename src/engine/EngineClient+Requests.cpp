// Requests to the engine: ids, the pending table with its deadlines, the
// failure of everything waiting, and the queue of lines written to the
// engine's input without blocking the main loop.

#include "engine/EngineClient.h"

#include <glib-unix.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillet {

// MARK: requests

Task<JSONValue> EngineClient::call(std::string method, nlohmann::json params,
                                   std::optional<std::chrono::milliseconds> timeout, CancellationToken cancel,
                                   std::shared_ptr<JsonValueReader> resultReader)
{
    // Ids only grow, which lets failAll recover the order of issue by sorting them. A request
    // refused below for its size has used up its id but left nothing in any table.
    const std::int64_t id = ++m_nextID;
    std::string line;
    try {
        // Written out directly rather than built as an object and dumped:
        // the same bytes (keys in the parser's sorted order), without a tree
        // of allocations for every small request.
        const std::string idText = std::to_string(id);
        // dump() adds the quotes and escapes, and throws on text that isn't valid UTF-8; the catch
        // below turns that into an EngineFailure.
        const std::string methodText = nlohmann::json(method).dump();
        const std::string paramsText = params.is_null() ? std::string("{}") : params.dump();
        line.reserve(40 + idText.size() + methodText.size() + paramsText.size());
        line.append("{\"id\":").append(idText);
        line.append(",\"jsonrpc\":\"2.0\",\"method\":").append(methodText);
        line.append(",\"params\":").append(paramsText);
        line.push_back('}');
    } catch (const nlohmann::json::exception& e) {
        throw EngineFailure(e.what());
    }
    // The newline ends the request. Line breaks inside strings were escaped by dump(), so this is
    // the only raw one in the line.
    line.push_back('\n');
    // The size counts the newline too. Checking before anything is registered means that this
    // throw has nothing to undo.
    if (line.size() > EngineLimits::current().requestBytes) {
        throw EngineFailure("Engine request exceeds 64 KiB.", "validation");
    }

    auto result = std::make_shared<OneShot<JSONValue>>();
    // Must come before the write: enqueueWrite can fail at once, and failPending reaches the
    // caller only through an entry already in the table.
    registerPending(id, method, result, timeout);
    if (resultReader) {
        if (!m_resultReaders) {
            m_resultReaders = std::make_shared<ResultReaders>();
        }
        const std::lock_guard lock(m_resultReaders->mutex);
        // Stored under the same id and before either branch below, so that takePending drops the
        // reader together with the request.
        m_resultReaders->readers.emplace(id, std::move(resultReader));
    }
    if (m_input < 0) {
        // Delivered through the result instead of thrown here, so this failure takes the same path
        // as a timeout or a lost engine.
        failPending(id, std::make_exception_ptr(EngineFailure("Engine is not connected.")));
    } else {
        enqueueWrite(std::move(line), id);
    }

    // Whatever way this wait ends, including the caller going away, the
    // request leaves the pending table; a late answer then finds nothing.
    struct Withdraw {
        std::weak_ptr<EngineClient> client;
        std::int64_t id;
        ~Withdraw()
        {
            // The client may have been destroyed during the wait; its destructor fails the waiting
            // results, and nothing after the await touches this object.
            if (auto self = client.lock()) {
                self->takePending(id);
            }
        }
    } withdraw{weak_from_this(), id};
    // If an answer or a timeout got there first, failPending finds no entry and the cancellation
    // changes nothing.
    CancellationRegistration registration = cancel.onCancel([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            self->failPending(id, std::make_exception_ptr(CancellationError()));
        }
    });

    JSONValue value = co_await result->take();
    co_return value;
}

void EngineClient::registerPending(std::int64_t id, const std::string& method,
                                   std::shared_ptr<OneShot<JSONValue>> result,
                                   std::optional<std::chrono::milliseconds> timeout)
{
    Pending entry{std::move(result), method, std::nullopt};
    if (timeout) {
        // Milliseconds become the microseconds of GLib's monotonic clock: 250 ms is due 250000
        // later. A negative timeout counts as zero and expires as soon as the timer is dispatched.
        const gint64 due = g_get_monotonic_time() + std::max<gint64>(0, timeout->count()) * 1000;
        // The iterator is kept so that takePending can erase exactly this deadline, even when
        // another request is due at the same microsecond.
        entry.deadline = m_deadlines.emplace(due, id);
        // The timer only needs moving when this is now the earliest deadline;
        // moving it wakes the main context, which is not free per request.
        if (m_deadlineTimer == nullptr || *entry.deadline == m_deadlines.begin()) {
            armDeadlineTimer();
        }
    }
    m_pending.emplace(id, std::move(entry));
}

void EngineClient::armDeadlineTimer()
{
    if (m_deadlineTimer == nullptr) {
        // No prepare or check function is needed: the ready time alone makes this source due, and
        // dispatch just runs the callback.
        static GSourceFuncs funcs = {
            nullptr, nullptr, [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
            nullptr, nullptr, nullptr,
        };
        m_deadlineTimer = g_source_new(&funcs, sizeof(GSource));
        g_source_set_callback(
            m_deadlineTimer,
            [](gpointer data) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<EngineClient>*>(data)->lock()) {
                    self->expireDeadlines();
                }
                // The source is kept after it fires, since one timer serves all deadlines and is
                // only moved.
                return G_SOURCE_CONTINUE;
            },
            new std::weak_ptr<EngineClient>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<EngineClient>*>(data); });
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(m_deadlineTimer, context);
        g_main_context_unref(context);
    }
    // Deadlines that pass are cleared lazily: the timer wakes for the
    // earliest one still registered.
    g_source_set_ready_time(m_deadlineTimer, m_deadlines.empty() ? -1 : m_deadlines.begin()->first);
}

void EngineClient::expireDeadlines()
{
    const gint64 now = g_get_monotonic_time();
    // Each pass must remove the first deadline, which failPending does through takePending. With
    // deadlines at 100, 200 and 300 and now at 200, the first two fail and the timer moves to 300.
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const std::int64_t id = m_deadlines.begin()->second;
        const auto found = m_pending.find(id);
        // Copied because failPending removes the entry that holds the name.
        const std::string method = found != m_pending.end() ? found->second.method : std::string();
        failPending(id,
                    std::make_exception_ptr(
                        EngineFailure("Engine operation " + method + " timed out. Try again or reconnect.")));
    }
    // GLib doesn't reset a ready time that has passed; left alone, it would dispatch the timer
    // again on every turn of the loop.
    armDeadlineTimer();
}

// The one way a single request leaves the tables: entry, result reader and deadline go together.
// Whoever takes the entry first settles its result; later takers get nullopt.
std::optional<EngineClient::Pending> EngineClient::takePending(std::int64_t id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end()) {
        return std::nullopt;
    }
    Pending entry = std::move(found->second);
    m_pending.erase(found);
    if (m_resultReaders) {
        const std::lock_guard lock(m_resultReaders->mutex);
        m_resultReaders->readers.erase(id);
    }
    if (entry.deadline) {
        m_deadlines.erase(*entry.deadline);
        entry.deadline.reset();
    }
    return entry;
}

bool EngineClient::completePending(std::int64_t id, JSONValue result)
{
    // The entry is out of the tables before its result is set, so a caller that resumes and
    // withdraws finds nothing left to remove.
    auto entry = takePending(id);
    if (!entry) {
        return false;
    }
    entry->result->setValue(std::move(result));
    return true;
}

bool EngineClient::failPending(std::int64_t id, std::exception_ptr error)
{
    auto entry = takePending(id);
    if (!entry) {
        return false;
    }
    entry->result->setException(std::move(error));
    return true;
}

void EngineClient::failAll(const std::string& rawMessage, bool notify)
{
    // Messages may quote the engine's output; waiting callers and observers
    // show them in labels.
    const std::string message = errorText(rawMessage);
    // Cleared before anyone is told, so that a callback that calls connect() doesn't return early
    // as if still connected.
    m_connected = false;
    // failPending erases from m_pending, so the ids are collected first instead of failing entries
    // during the iteration.
    std::vector<std::int64_t> ids;
    ids.reserve(m_pending.size());
    for (const auto& [id, entry] : m_pending) {
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (const std::int64_t id : ids) {
        failPending(id, std::make_exception_ptr(EngineFailure(message)));
    }
    if (!notify) {
        return;
    }
    std::vector<DisconnectCallback> callbacks;
    callbacks.reserve(m_observers.size());
    for (const auto& [token, observer] : m_observers) {
        // Copied so that a callback may add or remove observers without disturbing the iteration.
        callbacks.push_back(observer.disconnect);
    }
    for (const auto& callback : callbacks) {
        if (!callback) {
            continue;
        }
        // A std::exception from one observer is logged and the remaining ones are still told.
        try {
            callback(message);
        } catch (const std::exception& e) {
            g_warning("An engine disconnect observer failed: %s", e.what());
        }
    }
}

// MARK: writing

void EngineClient::enqueueWrite(std::string line, std::int64_t id)
{
    m_writeQueue += line;
    // Each id is stored with the offset where its line ends: 40 bytes added to a queue of 100 give
    // 140.
    m_writeQueueIDs.emplace_back(m_writeQueue.size(), id);
    // A watch means that the pipe is full; the line just waits its turn and the watch writes it.
    if (m_writeWatch == 0) {
        flushWrites();
    }
}

void EngineClient::flushWrites()
{
    while (m_input >= 0 && m_writeHead < m_writeQueue.size()) {
        const ssize_t written = ::write(m_input, m_writeQueue.data() + m_writeHead, m_writeQueue.size() - m_writeHead);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // When the watch itself called this, it is still set and simply stays; a second one
            // would be a duplicate.
            if (m_writeWatch == 0) {
                // The pipe is full: go on when the engine has read some.
                std::weak_ptr<EngineClient>* weak = new std::weak_ptr<EngineClient>(weak_from_this());
                m_writeWatch = g_unix_fd_add_full(
                    G_PRIORITY_DEFAULT, m_input, G_IO_OUT,
                    [](gint, GIOCondition, gpointer data) -> gboolean {
                        auto self = static_cast<std::weak_ptr<EngineClient>*>(data)->lock();
                        if (!self) {
                            return G_SOURCE_REMOVE;
                        }
                        self->flushWrites();
                        if (self->m_writeHead < self->m_writeQueue.size() && self->m_input >= 0) {
                            return G_SOURCE_CONTINUE;
                        }
                        // Returning G_SOURCE_REMOVE ends the source, so its id must be forgotten,
                        // or enqueueWrite would keep waiting for it and closeInput would remove a
                        // source that is gone.
                        self->m_writeWatch = 0;
                        return G_SOURCE_REMOVE;
                    },
                    weak, [](gpointer data) { delete static_cast<std::weak_ptr<EngineClient>*>(data); });
            }
            return;
        }
        if (written < 0) {
            // The engine's input is gone: every request not fully written
            // fails with the write's error.
            const std::string message = g_strerror(errno);
            // The queue is emptied before any request fails, so no failed line remains to be
            // written. Ids already cancelled or timed out are still listed here, and failPending
            // ignores them.
            auto ids = std::move(m_writeQueueIDs);
            m_writeQueueIDs.clear();
            m_writeQueue.clear();
            m_writeHead = 0;
            for (const auto& [end, id] : ids) {
                failPending(id, std::make_exception_ptr(EngineFailure(message)));
            }
            return;
        }
        m_writeHead += static_cast<std::size_t>(written);
        // With ends at 100 and 140 and 120 bytes written, the first request is dropped from the
        // list and the second stays, since part of its line is still unsent.
        while (!m_writeQueueIDs.empty() && m_writeQueueIDs.front().first <= m_writeHead) {
            m_writeQueueIDs.pop_front();
        }
    }
    // Everything is written, so every end offset has been popped and counting can restart from
    // zero.
    if (m_writeHead == m_writeQueue.size()) {
        m_writeQueue.clear();
        m_writeHead = 0;
    } else if (m_writeHead > (1u << 20) && m_writeHead > m_writeQueue.size() / 2) {
        m_writeQueue.erase(0, m_writeHead);
        for (auto& entry : m_writeQueueIDs) {
            entry.first -= m_writeHead;
        }
        m_writeHead = 0;
    }
}

void EngineClient::closeInput()
{
    if (m_writeWatch != 0) {
        // The watch goes before the descriptor is closed, so the main loop never polls a closed
        // number that may since have been reused.
        g_source_remove(m_writeWatch);
        m_writeWatch = 0;
    }
    // Unsent lines are dropped without failing their requests; stop() calls failAll before this
    // for that reason.
    m_writeQueue.clear();
    m_writeQueueIDs.clear();
    m_writeHead = 0;
    if (m_input >= 0) {
        close(m_input);
        // Negative marks the input as closed: call() then fails new requests and flushWrites stops
        // writing.
        m_input = -1;
    }
}

} // namespace quillet
