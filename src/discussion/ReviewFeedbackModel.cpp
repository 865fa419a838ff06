/*
 * Fetches the reviewer's earlier threads from the engine, narrows them by the chosen filter and
 * gathers an agent's verdicts on them. reviewChanged() resets the review's state and decides
 * whether requests may go out; a load then fills m_data, which both asking and receiving verdicts
 * need. The two coroutines remember m_revision before they wait and compare it afterwards, so an
 * answer that belongs to an earlier review changes nothing.
 */
#include "discussion/ReviewFeedbackModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "agent/AgentModel.h"
#include "core/EngineEvents.h"
#include "engine/DiscussionRequests.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

const char* ReviewFeedbackModel::rawValue(Filter filter)
{
    switch (filter) {
    case Filter::all:
        return "All";
    case Filter::open:
        return "Open";
    case Filter::attention:
        return "Needs attention";
    case Filter::resolved:
        return "Resolved";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new filter has no label.
    return "Open";
}

std::shared_ptr<ReviewFeedbackModel> ReviewFeedbackModel::create(std::string scopeKey, EngineRequest request)
{
    // The constructor is private, so std::make_shared cannot call it. A shared_ptr has to own the
    // object because weak_from_this() feeds both coroutines.
    return std::shared_ptr<ReviewFeedbackModel>(new ReviewFeedbackModel(std::move(scopeKey), std::move(request)));
}

ReviewFeedbackModel::ReviewFeedbackModel(std::string scopeKey, EngineRequest request)
    : m_revision(newUUID())
    , m_scopeKey(std::move(scopeKey))
    , m_requestToken(newUUID())
    , m_request(std::move(request))
{
}

void ReviewFeedbackModel::setFilter(Filter filter)
{
    if (m_filter != filter) {
        m_filter = filter;
        notify();
    }
}

// Renewing both tokens orphans a load or ask that is still waiting, which is why the busy flags
// can be cleared here. The chosen filter survives, and no load is started.
void ReviewFeedbackModel::reviewChanged(std::string scopeKey, bool live)
{
    m_revision = newUUID();
    m_requestToken = newUUID();
    m_scopeKey = std::move(scopeKey);
    m_live = live;
    m_data.reset();
    m_verdicts.clear();
    m_loading = false;
    m_error.reset();
    m_asking = false;
    m_askError.reset();
    notify();
}

struct ReviewFeedbackModel::Requests {
    static Task<void> load(std::weak_ptr<ReviewFeedbackModel> weak);
    static Task<bool> ask(std::weak_ptr<ReviewFeedbackModel> weak, bool summary, std::shared_ptr<AgentModel> agent,
                          std::function<bool()> isCurrent);
};

Task<void> ReviewFeedbackModel::refreshButtonTapped()
{
    return Requests::load(weak_from_this());
}

Task<void> ReviewFeedbackModel::Requests::load(std::weak_ptr<ReviewFeedbackModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_live) {
        co_return;
    }
    const std::string revision = self->m_revision;
    const std::string token = newUUID();
    // Taking over the token makes a load still in flight fail its check. If load A is waiting when
    // B starts, A's reply is dropped even when it arrives last, and B clears m_loading.
    self->m_requestToken = token;
    self->m_loading = true;
    self->m_error.reset();
    self->notify();
    EngineRequest request = self->m_request;
    // Built in its own statement because the next one moves self away, and the order in which
    // arguments are evaluated is unspecified.
    auto call = engine::getReviewFeedback(request, self->m_scopeKey);
    auto loaded = co_await awaitFor(std::move(self), std::move(call), [&](const ReviewFeedbackModel& model) {
        return model.m_revision == revision && model.m_requestToken == token;
    });
    if (!(self = std::move(loaded.self))) {
        co_return;
    }
    if (loaded.value) {
        auto& data = *loaded.value;
        // Keeps verdicts only for threads in the new list, so every key of m_verdicts is also in
        // m_data. erase() returns the next iterator, so an invalidated one is never advanced.
        for (auto it = self->m_verdicts.begin(); it != self->m_verdicts.end();) {
            const bool listed = std::any_of(data.threads.begin(), data.threads.end(),
                                            [&](const FeedbackThread& t) { return t.threadId == it->first; });
            it = listed ? std::next(it) : self->m_verdicts.erase(it);
        }
        self->m_data = std::move(data);
    } else {
        // A failed load leaves the earlier threads and verdicts in place beside the error.
        self->m_error = describeError(loaded.failure);
    }
    self->m_loading = false;
    self->notify();
}

std::vector<FeedbackThread> ReviewFeedbackModel::visible() const
{
    std::vector<FeedbackThread> threads;
    if (!m_data) {
        return threads;
    }
    for (const auto& thread : m_data->threads) {
        bool keep = true;
        switch (m_filter) {
        case Filter::all:
            break;
        case Filter::open:
            keep = !thread.resolved;
            break;
        case Filter::attention:
            // An unset codeChanged counts as unchanged: an unresolved thread without an author
            // reply then shows under Open but not here.
            keep = !thread.resolved && (thread.authorReplied || thread.codeChanged.value_or(false));
            break;
        case Filter::resolved:
            keep = thread.resolved;
            break;
        }
        if (keep) {
            threads.push_back(thread);
        }
    }
    return threads;
}

// Accepts a verdict only from the session the caller names, for this scope and for a loaded
// thread; anything else is dropped without a signal. A later verdict on the same thread replaces
// the earlier one.
void ReviewFeedbackModel::receive(const TypedEngineEvent& event, const std::optional<std::string>& sessionID)
{
    const auto* feedback = std::get_if<AgentFeedbackPayload>(&event.payload);
    if (!feedback || event.scopeKey != m_scopeKey || !sessionID || *sessionID != event.sessionId) {
        return;
    }
    const FeedbackVerdict& verdict = feedback->verdict;
    if (verdict.scopeKey != m_scopeKey || !m_data) {
        return;
    }
    const bool listed = std::any_of(m_data->threads.begin(), m_data->threads.end(),
                                    [&](const FeedbackThread& t) { return t.threadId == verdict.threadId; });
    if (!listed) {
        return;
    }
    m_verdicts[verdict.threadId] = verdict;
    notify();
}

Task<bool> ReviewFeedbackModel::askButtonTapped(bool summary, std::shared_ptr<AgentModel> agent,
                                                std::function<bool()> isCurrent)
{
    return Requests::ask(weak_from_this(), summary, std::move(agent), std::move(isCurrent));
}

Task<bool> ReviewFeedbackModel::Requests::ask(std::weak_ptr<ReviewFeedbackModel> weak, bool summary,
                                              std::shared_ptr<AgentModel> agent, std::function<bool()> isCurrent)
{
    auto self = weak.lock();
    // An empty isCurrent adds no condition. m_asking turns away a second ask while one is running,
    // and a refusal here leaves askError untouched.
    if (!self || !agent || !self->m_live || self->m_asking || agent->activePrompt() || agent->changing()
        || (isCurrent && !isCurrent()) || !self->m_data) {
        co_return false;
    }
    if (summary && !self->m_data->sinceCommit) {
        co_return false;
    }
    if (!summary
        && std::none_of(self->m_data->threads.begin(), self->m_data->threads.end(),
                        [](const FeedbackThread& t) { return !t.resolved; })) {
        co_return false;
    }
    const std::string revision = self->m_revision;
    const auto sameReview = [&](const ReviewFeedbackModel& model) {
        return model.m_revision == revision;
    };
    self->m_asking = true;
    self->m_askError.reset();
    self->notify();

    auto prepare = agent->prepareInlineSession();
    auto prepared = co_await awaitFor(std::move(self), std::move(prepare));
    std::exception_ptr failure = prepared.failure;
    self = std::move(prepared.self);
    // The review may have changed, or the model gone, while the session was prepared, and then
    // nothing may be sent. CancellationError lets this case share the failure path below.
    if (!failure && (!self || !sameReview(*self) || (isCurrent && !isCurrent()))) {
        failure = std::make_exception_ptr(CancellationError());
    }
    if (!failure) {
        if (!summary) {
            // A check starts without verdicts, so old ones cannot pass for its answers; a summary
            // keeps them.
            self->m_verdicts.clear();
            self->notify();
        }
        const std::string method = summary ? EngineMethod::summarizeRereview : EngineMethod::checkFeedback;
        const std::string text
            = summary ? "Summarize changes since my review" : "Check whether my feedback was addressed";
        auto send = agent->send(text, std::nullopt, newUUID(), method);
        auto sent = co_await awaitFor(std::move(self), std::move(send), sameReview);
        failure = sent.failure;
        if (!failure) {
            if (!(self = std::move(sent.self))) {
                co_return false;
            }
            // A false answer is a failure without an exception, so the last message's status
            // supplies the error text.
            if (*sent.value) {
                self->m_asking = false;
                self->notify();
                co_return true;
            }
            const auto& messages = agent->messages();
            failure = std::make_exception_ptr(
                EngineFailure(messages.empty() ? "Could not send feedback request" : messages.back().status));
        }
    }
    // self may have been moved into the await, so the model is locked afresh. After a review
    // change m_asking may already belong to a newer ask, hence the check before writing.
    self = weak.lock();
    if (self && sameReview(*self)) {
        self->m_askError = describeError(failure);
        self->m_asking = false;
        self->notify();
    }
    co_return false;
}

} // namespace quillet
