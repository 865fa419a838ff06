// The engine's standard output cut into lines, each parsed (long ones off
// the main thread) and handed on: responses to their waiting requests,
// events to every observer. A line that cannot be framed or understood ends
// that engine.

#include "engine/EngineClient.h"

#include "core/JsonParse.h"

#include <cstring>

namespace quillet {

namespace {

const char* const responseTooLargeMessage = "Engine response exceeded 128 MiB.";
const char* const invalidResponse = "Invalid response from the engine.";

// Lines left for a later turn are handled below GDK's redraw
// (G_PRIORITY_HIGH_IDLE + 20), so that a frame that has come due is drawn
// first, and above the default idle.
constexpr int linesLaterPriority = G_PRIORITY_HIGH_IDLE + 30;
// Frames that come back to back, each longer than the frame interval (an
// animation in a busy window), would hold those lines back for as long:
// they are handled at least this often.
constexpr guint linesAtTheLatestMs = 50;

} // namespace

// The outcome of parsing one line: a value, or the parser's description.
struct EngineClient::ParsedLine {
    nlohmann::json value;
    std::optional<std::string> error;
    // The request whose result reader took the result's value (the value
    // then holds the result as null), and that reader.
    std::optional<std::int64_t> readFor;
    std::shared_ptr<JsonValueReader> reader;

    template <class Text>
    static ParsedLine parse(Text&& text, const std::shared_ptr<ResultReaders>& readers)
    {
        ParsedLine line;
        try {
            if (readers && !readers->empty()) {
                const JsonMemberRoute route
                    = [&](const nlohmann::json& members, std::string_view key) -> JsonValueReader* {
                    if (key != "result") {
                        return nullptr;
                    }
                    const auto id = members.find("id");
                    if (id == members.end() || !id->is_number_integer()) {
                        return nullptr;
                    }
                    auto reader = readers->find(id->get<std::int64_t>());
                    if (reader) {
                        line.readFor = id->get<std::int64_t>();
                        line.reader = reader;
                    }
                    return reader.get();
                };
                line.value = parseJson(std::forward<Text>(text), route);
            } else {
                line.value = parseJson(std::forward<Text>(text));
            }
        } catch (const DecodingError& e) {
            line.error = e.message();
        }
        return line;
    }
};

// MARK: reading

void EngineClient::onStdout(std::uint64_t generation, const char* data, std::size_t size)
{
    if (generation != m_generation) {
        return;
    }
    if (m_longLineBytes > 0 && !m_parsingInBackground) {
        collectLongLine(data, size);
        return;
    }
    m_buffer.append(data, size);
    if (!m_parsingInBackground && !m_linesWaiting) {
        processBuffer();
    }
}

void EngineClient::collectLongLine(const char* data, std::size_t size)
{
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - data) : size;
    m_longLine.emplace_back(data, taken);
    m_longLineBytes += taken;
    if (m_longLineBytes > EngineLimits::current().responseBytes) {
        abandonProcess(responseTooLargeMessage);
        return;
    }
    if (newline == nullptr) {
        return;
    }
    // What follows the line waits in the buffer until the line is parsed.
    m_buffer.assign(newline + 1, size - taken - 1);
    m_head = 0;
    m_scanned = 0;
    auto pieces = std::move(m_longLine);
    m_longLine.clear();
    m_longLineBytes = 0;
    startBackgroundParse(std::move(pieces));
}

void EngineClient::processBuffer()
{
    const std::uint64_t generation = m_generation;
    const std::size_t limit = EngineLimits::current().responseBytes;
    const std::size_t longLine = EngineLimits::current().backgroundParseBytes;
    const gint64 turnEnds = g_get_monotonic_time() + EngineLimits::current().linesTurn.count();
    while (!m_parsingInBackground && generation == m_generation) {
        const char* base = m_buffer.data();
        const void* newline = std::memchr(base + m_scanned, '\n', m_buffer.size() - m_scanned);
        if (newline == nullptr) {
            m_scanned = m_buffer.size();
            break;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - base);
        const std::size_t length = end - m_head;
        if (length > limit) {
            abandonProcess(responseTooLargeMessage);
            return;
        }
        if (length >= longLine) {
            std::vector<std::string> pieces;
            pieces.emplace_back(base + m_head, length);
            m_head = end + 1;
            m_scanned = m_head;
            m_buffer.erase(0, m_head);
            m_head = 0;
            m_scanned = 0;
            startBackgroundParse(std::move(pieces));
            return;
        }
        ParsedLine line = ParsedLine::parse(std::string_view(base + m_head, length), m_resultReaders);
        m_head = end + 1;
        m_scanned = m_head;
        if (!handleLine(std::move(line))) {
            break;
        }
        if (generation == m_generation && m_head < m_buffer.size() && g_get_monotonic_time() >= turnEnds) {
            deferLines();
            break;
        }
    }
    if (generation != m_generation) {
        return;
    }
    if (m_head > 0 && !m_parsingInBackground) {
        m_buffer.erase(0, m_head);
        m_scanned -= m_head;
        m_head = 0;
    }
    if (m_parsingInBackground || m_linesWaiting || m_scanned != m_buffer.size()) {
        return;
    }
    if (m_buffer.size() - m_head > limit) {
        abandonProcess(responseTooLargeMessage);
    } else if (m_buffer.size() - m_head >= longLine) {
        // A long line is on its way: collect the rest in pieces.
        m_longLine.push_back(std::move(m_buffer));
        m_longLineBytes = m_longLine.back().size();
        m_buffer.clear();
        m_head = 0;
        m_scanned = 0;
    }
}

void EngineClient::deferLines()
{
    m_linesWaiting = true;
    pauseOutput();
    struct Later {
        std::weak_ptr<EngineClient> client;
        std::uint64_t generation;
    };
    g_idle_add_full(
        linesLaterPriority,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            if (auto client = later->client.lock()) {
                client->onLinesTurn(later->generation);
            }
            return G_SOURCE_REMOVE;
        },
        new Later{weak_from_this(), m_generation}, [](gpointer data) { delete static_cast<Later*>(data); });
    if (m_linesBackstop != 0) {
        return;
    }
    struct Watch {
        std::weak_ptr<EngineClient> client;
        std::uint64_t generation;
        std::uint64_t turns;
    };
    m_linesBackstop = g_timeout_add_full(
        G_PRIORITY_DEFAULT, linesAtTheLatestMs,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            auto client = watch->client.lock();
            if (!client || watch->generation != client->m_generation) {
                return G_SOURCE_REMOVE;
            }
            if (!client->m_linesWaiting) {
                client->m_linesBackstop = 0;
                return G_SOURCE_REMOVE;
            }
            if (client->m_linesTurns == watch->turns) {
                // No turn came since the last look: the lines take this one.
                client->onLinesTurn(watch->generation);
            }
            watch->turns = client->m_linesTurns;
            return G_SOURCE_CONTINUE;
        },
        new Watch{weak_from_this(), m_generation, m_linesTurns},
        [](gpointer data) { delete static_cast<Watch*>(data); });
}

void EngineClient::forgetHeldLines()
{
    m_linesWaiting = false;
    m_exitWaiting = false;
    stopLinesBackstop();
}

void EngineClient::stopLinesBackstop()
{
    if (m_linesBackstop != 0) {
        g_source_remove(m_linesBackstop);
        m_linesBackstop = 0;
    }
}

void EngineClient::onLinesTurn(std::uint64_t generation)
{
    if (generation != m_generation || !m_linesWaiting) {
        return;
    }
    ++m_linesTurns;
    m_linesWaiting = false;
    processBuffer();
    releaseHeldOutput(generation);
}

bool EngineClient::linesHeld() const
{
    return m_linesWaiting || m_parsingInBackground;
}

void EngineClient::releaseHeldOutput(std::uint64_t generation)
{
    if (generation != m_generation || linesHeld()) {
        return;
    }
    resumeOutput();
    if (m_exitWaiting) {
        m_exitWaiting = false;
        reportExit(generation);
    }
}

void EngineClient::startBackgroundParse(std::vector<std::string> pieces)
{
    // Joining the pieces and parsing them happen on a worker thread; the
    // result comes back to the main context, and lines behind this one wait
    // for it, so answers keep the order in which they arrived.
    struct Work {
        std::weak_ptr<EngineClient> client;
        std::uint64_t generation;
        std::vector<std::string> pieces;
        std::shared_ptr<ResultReaders> readers;
        ParsedLine parsed;
    };
    auto* work = new Work{weak_from_this(), m_generation, std::move(pieces), m_resultReaders, {}};
    m_parsingInBackground = true;
    // The end of the output is not read until this line is handled: an
    // engine that exits right after a long answer must not have its waiter
    // told that the output ended before the answer is given.
    pauseOutput();
    ++m_backgroundParses;

    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            std::unique_ptr<Work> work(static_cast<Work*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
            if (!work) {
                return;
            }
            if (auto client = work->client.lock()) {
                client->onBackgroundParsed(work->generation, std::move(work->parsed));
            }
        },
        nullptr);
    g_task_set_task_data(task, work, nullptr);
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* work = static_cast<Work*>(data);
        // Each piece is freed as soon as the parser has read it.
        work->parsed = ParsedLine::parse(std::move(work->pieces), work->readers);
        g_task_return_pointer(task, work, nullptr);
    });
    g_object_unref(task);
}

void EngineClient::onBackgroundParsed(std::uint64_t generation, ParsedLine line)
{
    if (generation != m_generation || !m_parsingInBackground) {
        return;
    }
    m_parsingInBackground = false;
    if (handleLine(std::move(line)) && generation == m_generation) {
        processBuffer();
        releaseHeldOutput(generation);
    }
}

void EngineClient::abandonProcess(const std::string& message)
{
    // After a line that cannot be framed or understood, nothing more this
    // process writes can be trusted: a new token drops the rest of its
    // output, its end and its exit, so observers hear of it once, and it is
    // ended at once rather than left running beside the next engine.
    ++m_generation;
    if (m_connecting) {
        m_connectCancel.cancel();
        m_connecting.reset();
    }
    closeInput();
    releaseProcess(true);
    std::string().swap(m_buffer);
    std::vector<std::string>().swap(m_longLine);
    m_longLineBytes = 0;
    m_head = 0;
    m_scanned = 0;
    m_parsingInBackground = false;
    forgetHeldLines();
    releaseOutputReader();
    failAll(message, true);
}

bool EngineClient::handleLine(ParsedLine line)
{
    if (line.error) {
        abandonProcess(*line.error);
        return false;
    }
    nlohmann::json& object = line.value;
    const auto version = object.is_object() ? object.find("jsonrpc") : object.end();
    if (!object.is_object() || version == object.end() || !version->is_string() || *version != "2.0") {
        abandonProcess(invalidResponse);
        return false;
    }
    const auto method = object.find("method");
    const auto params = object.find("params");
    const auto id = object.find("id");
    if (method != object.end() && method->is_string() && *method == "event" && id == object.end()
        && params != object.end() && params->is_object()) {
        EngineEvent event;
        try {
            // An answer's chunk may be megabytes: moved, not copied.
            event = EngineEvent::fromJson(std::move(*params));
        } catch (const std::exception& e) {
            abandonProcess(e.what());
            return false;
        }
        dispatchEvent(std::move(event));
        return true;
    }
    if (id == object.end() || !id->is_number_integer()) {
        abandonProcess("Engine response is missing its ID.");
        return false;
    }
    const std::int64_t requestID = id->get<std::int64_t>();
    if (line.readFor && *line.readFor != requestID) {
        // The result went to the reader of another request than the one
        // the line finally names (a repeated "id").
        abandonProcess(invalidResponse);
        return false;
    }
    const auto error = object.find("error");
    if (error != object.end() && error->is_object()) {
        const auto message = error->find("message");
        std::optional<std::string> kind;
        const auto data = error->find("data");
        if (data != error->end() && data->is_object()) {
            const auto found = data->find("kind");
            if (found != data->end() && found->is_string()) {
                kind = found->get<std::string>();
            }
        }
        failPending(requestID,
                    std::make_exception_ptr(EngineFailure(message != error->end() && message->is_string()
                                                              ? message->get<std::string>()
                                                              : "Engine operation failed.",
                                                          std::move(kind))));
        return true;
    }
    const auto result = object.find("result");
    if (result == object.end()) {
        abandonProcess("Engine response has no result or error.");
        return false;
    }
    completePending(requestID, JSONValue(std::move(*result)));
    return true;
}

void EngineClient::dispatchEvent(EngineEvent&& raw)
{
    const auto event = TypedEngineEvent::decode(std::move(raw));
    if (!event) {
        return;
    }
    std::vector<EventCallback> callbacks;
    callbacks.reserve(m_observers.size());
    for (const auto& [token, observer] : m_observers) {
        callbacks.push_back(observer.event);
    }
    for (const auto& callback : callbacks) {
        if (!callback) {
            continue;
        }
        try {
            callback(*event);
        } catch (const std::exception& e) {
            g_warning("An engine event observer failed: %s", e.what());
        }
    }
}

} // namespace quillet
