/*
 * Holds the state behind the submission sheet and posts the review. open() resets that state and
 * copies in the drafts to send, the setters and canSubmit() work on it, and the submit coroutine
 * sends it and records either a result link or an error. Changes end in notify(), after which
 * listeners read the state again. While m_submitting is set, open() and reviewChanged() do
 * nothing, so neither resets the state under a running submission.
 */
#include "discussion/ReviewSubmissionModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/UnicodeText.h"
#include "discussion/HostingLink.h"
#include "engine/DiscussionRequests.h"
#include "review/NewUUID.h"

namespace quillet {

const char* ReviewSubmissionModel::rawValue(Decision decision)
{
    switch (decision) {
    case Decision::comment:
        return "COMMENT";
    case Decision::approve:
        return "APPROVE";
    case Decision::requestChanges:
        return "REQUEST_CHANGES";
    }
    // Reached only by a value outside the enum, which is then sent as a plain comment.
    return "COMMENT";
}

const char* ReviewSubmissionModel::label(Decision decision)
{
    switch (decision) {
    case Decision::comment:
        return "Comment";
    case Decision::approve:
        return "Approve";
    case Decision::requestChanges:
        return "Request changes";
    }
    return "Comment";
}

std::shared_ptr<ReviewSubmissionModel> ReviewSubmissionModel::create(EngineRequest request)
{
    // std::make_shared cannot reach the private constructor. The model must be owned by a
    // shared_ptr, or weak_from_this() would give submitButtonTapped() an empty pointer.
    return std::shared_ptr<ReviewSubmissionModel>(new ReviewSubmissionModel(std::move(request)));
}

ReviewSubmissionModel::ReviewSubmissionModel(EngineRequest request) : m_request(std::move(request))
{
}

void ReviewSubmissionModel::setDecision(Decision decision)
{
    if (m_decision != decision) {
        m_decision = decision;
        notify();
    }
}

void ReviewSubmissionModel::setSummary(std::string summary)
{
    if (m_summary != summary) {
        m_summary = std::move(summary);
        notify();
    }
}

void ReviewSubmissionModel::open(const ReviewScope& scope, std::string title, std::optional<std::string> url,
                                 const std::vector<ReviewDraft>& drafts)
{
    if (m_submitting) {
        return;
    }
    m_decision = Decision::comment;
    m_summary.clear();
    m_error.reset();
    m_uncertain = false;
    m_resultURL.reset();
    // The new id makes two openings compare unequal even when scope, title and drafts are the
    // same.
    ReviewSubmissionPreview preview{newUUID(), scope, std::move(title), std::move(url), {}};
    for (const auto& draft : drafts) {
        // Replies to existing threads are never part of a submitted review.
        if (draft.scopeKey == scope.key && draft.isLocal() && !draft.replyToThreadId) {
            preview.drafts.push_back(draft);
        }
    }
    m_preview = std::move(preview);
    notify();
}

void ReviewSubmissionModel::close()
{
    m_preview.reset();
    notify();
}

void ReviewSubmissionModel::reviewChanged()
{
    if (m_submitting) {
        return;
    }
    // The decision and summary are left as they are; the next open() resets them.
    m_preview.reset();
    m_resultURL.reset();
    m_error.reset();
    m_uncertain = false;
    notify();
}

bool ReviewSubmissionModel::canSubmit() const
{
    if (!m_preview || m_submitting || m_uncertain || m_resultURL) {
        return false;
    }
    // An approval may be bare; the other decisions need a draft or a summary with visible text.
    // With no drafts and a summary of " \n", approve passes while comment and request changes do
    // not.
    return m_decision == Decision::approve || !m_preview->drafts.empty()
        || !unicode::trimWhitespaceAndNewlines(m_summary).empty();
}

struct ReviewSubmissionModel::Submitting {
    static Task<void> submit(std::weak_ptr<ReviewSubmissionModel> weak);
};

Task<void> ReviewSubmissionModel::submitButtonTapped()
{
    return Submitting::submit(weak_from_this());
}

Task<void> ReviewSubmissionModel::Submitting::submit(std::weak_ptr<ReviewSubmissionModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->canSubmit()) {
        co_return;
    }
    // Copied into the coroutine's frame, as the event and body are, because self is handed over
    // for the wait and the model may be gone before the call ends.
    const ReviewSubmissionPreview preview = *self->m_preview;
    self->m_submitting = true;
    self->m_error.reset();
    self->notify();
    EngineRequest request = self->m_request;
    const std::string event = rawValue(self->m_decision);
    const std::string body = self->m_summary;
    auto call = engine::submitReview(request, preview.scope.key, event, body, preview.drafts);
    auto submitted = co_await awaitFor(std::move(self), std::move(call));
    if (!(self = std::move(submitted.self))) {
        co_return;
    }

    std::optional<std::string> link;
    std::exception_ptr failure = submitted.failure;
    try {
        if (submitted.value) {
            const SubmissionResult& result = *submitted.value;
            if (!isHostingWebLink(result.url)) {
                // Thrown to join the path of a failed call: the catch below stores it in failure
                // and link stays empty.
                throw EngineFailure("GitHub may have accepted the review, but its result link was invalid.");
            }
            link = result.url;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (link) {
        self->m_resultURL = link;
        self->notify();
        // A failing hook does not undo the posted review.
        auto hook = self->onSubmitted;
        // Called through a local copy, since a coroutine lambda's captures live in the function
        // object and must outlast the wait even if the model does not. m_submitting is still set
        // here, so a reviewChanged() during the hook returns early and keeps the result link.
        if (hook) {
            auto hooked = co_await awaitFor(std::move(self), hook());
            if (!(self = std::move(hooked.self))) {
                co_return;
            }
        }
    } else {
        // Only a refusal that was not applied is certain; anything else may
        // have reached the hosting service.
        self->m_error = describeError(failure);
        // m_error alone does not block canSubmit(), so a refused review can be changed and sent
        // again; m_uncertain does block it.
        self->m_uncertain = !isValidationFailure(failure);
    }
    self->m_submitting = false;
    self->notify();
}

} // namespace quillet
