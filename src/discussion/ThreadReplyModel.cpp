/*
 * Holds the state of one reply composer and posts its text to a thread. open() starts from a clean
 * state, setBody() follows the editor, and postButtonTapped() runs the request as a coroutine that
 * brings its outcome back into the same flags. Listeners learn of changes through one signal and
 * read the fields themselves. Only one post runs at a time, since m_submitting blocks canPost()
 * and open() until it ends.
 */
#include "discussion/ThreadReplyModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/UnicodeText.h"
#include "engine/DiscussionRequests.h"
#include "review/NewUUID.h"

namespace quillet {

std::shared_ptr<ThreadReplyModel> ThreadReplyModel::create(EngineRequest request)
{
    return std::shared_ptr<ThreadReplyModel>(new ThreadReplyModel(std::move(request)));
}

ThreadReplyModel::ThreadReplyModel(EngineRequest request) : m_generation(newUUID()), m_request(std::move(request))
{
}

void ThreadReplyModel::setBody(std::string body)
{
    if (m_body != body) {
        m_body = std::move(body);
        notify();
    }
}

void ThreadReplyModel::open(ThreadReplyPreview preview)
{
    if (m_submitting) {
        return;
    }
    m_body.clear();
    m_posted = false;
    m_uncertain = false;
    m_error.reset();
    m_preview = std::move(preview);
    notify();
}

void ThreadReplyModel::close()
{
    // A post still running finds no preview when it ends, so its result is dropped.
    m_preview.reset();
    notify();
}

void ThreadReplyModel::reviewChanged()
{
    // m_submitting is left alone: a running post clears it itself, and open() stays blocked until
    // then.
    m_generation = newUUID();
    m_preview.reset();
    m_body.clear();
    m_posted = false;
    m_uncertain = false;
    m_error.reset();
    notify();
}

bool ThreadReplyModel::canPost() const
{
    return m_preview && m_preview->live && !m_submitting && !m_posted && !m_uncertain
        && !unicode::trimWhitespaceAndNewlines(m_body).empty();
}

struct ThreadReplyModel::Posting {
    static Task<void> post(std::weak_ptr<ThreadReplyModel> weak);
};

Task<void> ThreadReplyModel::postButtonTapped()
{
    return Posting::post(weak_from_this());
}

Task<void> ThreadReplyModel::Posting::post(std::weak_ptr<ThreadReplyModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->canPost()) {
        co_return;
    }
    // Copied before the wait, because the model's preview and generation may be replaced during
    // it; the copies tell below whether the result still belongs.
    const ThreadReplyPreview preview = *self->m_preview;
    const std::string generation = self->m_generation;
    self->m_submitting = true;
    self->m_error.reset();
    self->notify();
    EngineRequest request = self->m_request;
    auto call = engine::replyToThread(request, preview.scope.key, preview.thread.id, self->m_body);
    auto replied = co_await awaitFor(std::move(self), std::move(call));
    if (!(self = std::move(replied.self))) {
        co_return;
    }

    std::optional<ReviewThread> thread;
    std::exception_ptr failure = replied.failure;
    try {
        if (replied.value) {
            thread = std::move(replied.value);
            if (thread->id != preview.thread.id) {
                thread.reset();
                throw EngineFailure("The reply result did not match this thread. Check GitHub before trying again.");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const bool current = self->m_generation == generation && self->m_preview && self->m_preview->id == preview.id;
    if (current && thread) {
        // Set while m_submitting is still true, so canPost() does not turn true between the two
        // signals.
        self->m_posted = true;
        self->notify();
        if (self->onReplied) {
            self->onReplied(*thread);
        }
    } else if (current) {
        // Only a refusal that was not applied is certain; anything else may
        // have reached the hosting service.
        self->m_error = describeError(failure);
        // After a refusal this stays false, so canPost() allows another try with the text as it is
        // or corrected.
        self->m_uncertain = !isValidationFailure(failure);
    }
    self->m_submitting = false;
    self->notify();
}

} // namespace quillet
