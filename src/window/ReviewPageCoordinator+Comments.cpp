// The page's comment cards and composer: opening a card, new drafts, notes
// and questions on selected lines, and edits of draft and note cards.

#include "window/ReviewPageCoordinator.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "window/PagePush.h"

#include <algorithm>

namespace quillet {

namespace {

// A write ends cancelled only when the engine had already answered it and
// the review changed before the answer was taken in, or when the review was
// gone: it may well be saved, and "cancelled" would invite a duplicate.
std::string writeFailure(std::exception_ptr error, const std::string& kind)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return kind == "note" ? ReviewPageCoordinator::kNoteMayBeSaved : ReviewPageCoordinator::kDraftMayBeSaved;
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
        const bool write = *message.action == PageAction::draft || *message.action == PageAction::note;
        Task<void> action = self->m_model->performInlineAction(message.scopeKey, *message.selection,
                                                               rawValue(*message.action), *message.body);
        self.reset();
        try {
            co_await action;
        } catch (...) {
            error = write ? writeFailure(std::current_exception(), rawValue(*message.action))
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
    ReviewModel& model = *self->m_model;
    bool editable = message.isComplete() && message.scopeKey == model.displayedScopeKey();
    if (editable) {
        const auto cards = model.displayedComments();
        const auto card = std::find_if(cards.begin(), cards.end(), [&](const ReviewCommentCard& candidate) {
            return candidate.id == *message.id && candidate.kind == *message.kind;
        });
        editable = card != cards.end() && model.allowsLineActions(card->selection);
    }
    std::optional<std::string> error;
    if (!editable) {
        error = PagePush::kItemNotEditable;
    } else {
        Task<void> mutation = model.details()->mutateArtifact(*message.kind, *message.id, rawValue(*message.action),
                                                              message.body, message.done);
        self.reset();
        try {
            co_await mutation;
        } catch (...) {
            error = writeFailure(std::current_exception(), *message.kind);
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

} // namespace quillet
