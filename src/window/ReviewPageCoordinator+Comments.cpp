// The page's comment cards and composer: opening a card, new drafts, notes
// and questions on selected lines, and edits of draft and note cards.

#include "window/ReviewPageCoordinator.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "window/PagePush.h"

namespace quillet {

namespace {

// A write ends cancelled only when the engine had already answered it and
// the review changed before the answer was taken in, or when the review was
// gone: it may well be saved, and "cancelled" would invite a duplicate.
std::string writeFailure(std::exception_ptr error, bool note)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return note ? ReviewPageCoordinator::kNoteMayBeSaved : ReviewPageCoordinator::kDraftMayBeSaved;
    } catch (...) {
        return describeError(std::current_exception());
    }
}

} // namespace

Task<void> ReviewPageCoordinator::runActivateComment(std::weak_ptr<ReviewPageCoordinator> weak,
                                                     ActivateCommentMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    Task<void> activation = self->m_model->activateComment(message.scopeKey, message.kind, message.id);
    self.reset();
    co_await activation;
    self = weak.lock();
    if (self && message.reply && message.kind == "thread") {
        self->m_model->replyButtonTapped(message.id);
    }
}

Task<void> ReviewPageCoordinator::runInlineAction(std::weak_ptr<ReviewPageCoordinator> weak,
                                                  InlineActionMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::optional<std::string> error;
    if (!message.isComplete()) {
        error = PagePush::kInvalidInlineRequest;
    } else {
        const PageAction action = *message.action;
        const bool write = action == PageAction::draft || action == PageAction::note;
        Task<void> performing
            = self->m_model->performInlineAction(message.scopeKey, *message.selection, action, *message.body);
        self.reset();
        try {
            co_await performing;
        } catch (...) {
            error = write ? writeFailure(std::current_exception(), action == PageAction::note)
                          : describeError(std::current_exception());
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

Task<void> ReviewPageCoordinator::runArtifactAction(std::weak_ptr<ReviewPageCoordinator> weak,
                                                    ArtifactActionMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::optional<std::string> error;
    if (!message.isComplete()) {
        error = PagePush::kItemNotEditable;
    } else {
        const bool note = *message.kind == "note";
        Task<void> mutation = self->m_model->performCardAction(message.scopeKey, *message.kind, *message.id,
                                                               *message.action, message.body, message.done);
        self.reset();
        try {
            co_await mutation;
        } catch (...) {
            error = writeFailure(std::current_exception(), note);
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

} // namespace quillet
