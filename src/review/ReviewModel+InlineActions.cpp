// The diff page's inline composer (drafts, notes and questions on selected
// lines) and its card actions, and the agent panel's question field with its
// copy and send.

#include "review/ReviewModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "core/UnicodeText.h"
#include "engine/DiffRequests.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr const char* kNotActionable = "These lines are no longer actionable in the current review.";
constexpr const char* kUnknownAction = "Unknown inline action.";
constexpr const char* kQuestionNotSent = "The question could not be sent. Check the Agent panel.";
constexpr const char* kQuestionCopied = "Copied question and selected code. Paste it into your agent.";

} // namespace

struct ReviewModel::InlineActions {
    static Task<void> perform(std::weak_ptr<ReviewModel> weak, std::string scopeKey, LineSelection selection,
                              PageAction action, std::string body);
    static Task<void> copyQuestion(std::weak_ptr<ReviewModel> weak, ClipboardWriter putOnClipboard);
    static Task<void> sendQuestion(std::weak_ptr<ReviewModel> weak);
    // A card action's refusal, thrown when it is awaited.
    static Task<void> refuseCard()
    {
        throw EngineFailure(kCardNotEditable);
        // Not reached, but it makes this function a coroutine. Without it the throw would leave
        // the call itself instead of waiting in the task.
        co_return;
    }
};

void ReviewModel::setQuestion(std::string question)
{
    // Writing the same text back raises no notice.
    if (m_question != question) {
        m_question = std::move(question);
        notify(ReviewConcern::question);
    }
}

Task<void> ReviewModel::performInlineAction(std::string scopeKey, LineSelection selection, PageAction action,
                                            std::string body)
{
    return InlineActions::perform(weak_from_this(), std::move(scopeKey), std::move(selection), action, std::move(body));
}

// Drafts and notes go to the details model, questions to the agent. A refusal is thrown as an
// EngineFailure with a text to show, and a model that is gone as a cancellation.
Task<void> ReviewModel::InlineActions::perform(std::weak_ptr<ReviewModel> weak, std::string scopeKey,
                                               LineSelection selection, PageAction action, std::string body)
{
    auto self = weak.lock();
    if (!self) {
        throw CancellationError();
    }
    // These refusals share one text. A body of only spaces and line breaks counts as blank.
    if (!self->m_live || self->m_windowIsClosing || self->m_busy || scopeKey != self->displayedScopeKey()
        || !self->allowsLineActions(selection) || unicode::trimWhitespaceAndNewlines(body).empty()) {
        throw EngineFailure(kNotActionable);
    }
    if (action == PageAction::draft || action == PageAction::note) {
        // The body goes out as typed; only the blank test trims it.
        auto details = self->m_details;
        // Creating the comment needs only the details model, so this frame lets go of the review
        // model before it waits.
        self.reset();
        co_await details->createInlineComment(action, std::move(selection), std::move(body));
        co_return;
    }
    // Save, remove and done belong to cards, not to selected lines, and are refused here along
    // with unknown names.
    if (action != PageAction::ask) {
        throw EngineFailure(kUnknownAction);
    }

    // Starting a session takes a wait in which the diff can change. The revision also catches new
    // content under an unchanged scope key, so a question is not sent about lines that have since
    // become different.
    const std::string revision = self->m_snapshotRevision;
    auto agent = self->m_agent;
    auto prepare = agent->prepareInlineSession();
    auto prepared = co_await awaitFor(std::move(self), std::move(prepare), [&](const ReviewModel& model) {
        return !model.m_windowIsClosing && model.m_snapshotRevision == revision && scopeKey == model.displayedScopeKey()
            && model.allowsLineActions(selection);
    });
    prepared.rethrowFailure();
    if (!(self = std::move(prepared.self))) {
        throw CancellationError();
    }
    const std::string promptID = newUUID();
    // Entered before the send, because displayedQuestions shows only messages whose id is in this
    // set. The question can then appear as a card as soon as it is in the transcript.
    self->m_inlineQuestionIDs.insert(promptID);
    self->notify(ReviewConcern::question);

    auto send = agent->send(body, selection, promptID, EngineMethod::sendAgentMessage);
    // No view check here: once the question is on its way, its outcome counts even if the reviewer
    // has moved on.
    auto sent = co_await awaitFor(std::move(self), std::move(send));
    sent.rethrowFailure();
    // True keeps the id in the set, and the card with it.
    if (*sent.value) {
        co_return;
    }
    // The card of a refused question is withdrawn, and the exception below carries the reason. It
    // is thrown even when the model is gone.
    if ((self = std::move(sent.self))) {
        self->m_inlineQuestionIDs.erase(promptID);
        self->notify(ReviewConcern::question);
    }
    const auto& messages = agent->messages();
    auto message
        = std::find_if(messages.begin(), messages.end(), [&](const AgentMessage& m) { return m.id == promptID; });
    if (message != messages.end()) {
        throw EngineFailure(message->status);
    }
    throw EngineFailure(kQuestionNotSent);
}

Task<void> ReviewModel::performCardAction(std::string scopeKey, std::string kind, std::string id, PageAction action,
                                          std::optional<std::string> body, std::optional<bool> done)
{
    // The request is tested against the cards the model would show now, so one from an older view
    // is refused. Id and kind must both match, and the card's lines must still allow actions.
    bool editable = scopeKey == displayedScopeKey();
    if (editable) {
        const auto cards = displayedComments();
        const auto card = std::find_if(cards.begin(), cards.end(), [&](const ReviewCommentCard& candidate) {
            return candidate.id == id && candidate.kind == kind;
        });
        editable = card != cards.end() && allowsLineActions(card->selection);
    }
    if (!editable) {
        // The refusal comes back as a task, so the caller meets it while awaiting, as it would a
        // failure of the change itself.
        return InlineActions::refuseCard();
    }
    return m_details->mutateArtifact(std::move(kind), std::move(id), action, std::move(body), done);
}

void ReviewModel::composeInlineDraft(const std::string& scopeKey, const LineSelection& selection, std::string body)
{
    if (!m_live || scopeKey != displayedScopeKey() || !allowsLineActions(selection)) {
        return;
    }
    // The window's selection moves to the composer's lines first, so it agrees with the editor
    // opened next.
    selectionChanged(selection);
    m_details->composeButtonTapped(selection, std::move(body));
    // There may be no editor after the call, and then nothing is recorded. Otherwise the editor's
    // id is kept with its lines.
    if (const auto& editor = m_details->editor()) {
        m_composerEditor = ComposerEditor{editor->id, selection};
    }
}

bool ReviewModel::canCopyQuestion() const
{
    // Does not ask for a live review: a question about a snapshot can be copied too.
    return m_selection && allowsLineActions(*m_selection) && !unicode::trimWhitespaceAndNewlines(m_question).empty();
}

Task<void> ReviewModel::copyQuestionButtonTapped(ClipboardWriter putOnClipboard)
{
    return InlineActions::copyQuestion(weak_from_this(), std::move(putOnClipboard));
}

Task<void> ReviewModel::InlineActions::copyQuestion(std::weak_ptr<ReviewModel> weak, ClipboardWriter putOnClipboard)
{
    auto self = weak.lock();
    if (!self || !self->m_selection || !self->canCopyQuestion()) {
        co_return;
    }
    // Copied, since the reviewer may select other lines during the wait. Key and revision are kept
    // to compare against afterwards.
    const LineSelection selection = *self->m_selection;
    const std::string key = self->m_snapshot.scope.key;
    const std::string revision = self->m_snapshotRevision;

    if (self->m_live) {
        // The full texts let the copy number the lines and catch a selection
        // that runs past the end of the file.
        Task<FileContents> request = engine::getFileContents(self->engineRequest(), key, selection.path);
        // The request names no range, in keeping with the snapshot it is stored in, even while a
        // range is displayed.
        auto contents = co_await awaitFor(std::move(self), std::move(request));
        if (!(self = std::move(contents.self))) {
            co_return;
        }
        // A failed load is shown as the window's error and not thrown; the clipboard is left
        // untouched.
        if (contents.failure) {
            self->m_error = describeError(contents.failure);
            self->notify(ReviewConcern::status);
            co_return;
        }
        // Under another key the snapshot belongs to a different view, and these texts must not be
        // mixed into it.
        if (self->m_snapshot.scope.key != key) {
            co_return;
        }
        // In place: the shown content is the same, only better known.
        self->m_snapshot.contents[selection.path] = std::move(*contents.value);
    }

    // Stricter than the test above: the key can be the same while the revision is new. Texts may
    // already have been stored, so the snapshot notice goes out even when the copy is given up.
    if (self->m_snapshot.scope.key != key || self->m_snapshotRevision != revision
        || !self->allowsLineActions(selection)) {
        self->notify(ReviewConcern::snapshot | ReviewConcern::status);
        co_return;
    }
    // The question is read only now, so edits made during the wait are included. The status
    // reports a copy only if the writer returned true.
    if (putOnClipboard(self->m_snapshot.questionContext(selection, self->m_question))) {
        self->m_status = kQuestionCopied;
    }
    self->notify(ReviewConcern::snapshot | ReviewConcern::status);
}

Task<void> ReviewModel::sendQuestionButtonTapped()
{
    return InlineActions::sendQuestion(weak_from_this());
}

Task<void> ReviewModel::InlineActions::sendQuestion(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::string question = self->m_question;
    const std::string key = self->m_snapshot.scope.key;
    // The field is emptied before the send, leaving it free for the next question; the local copy
    // is for putting the text back.
    self->m_question.clear();
    std::optional<LineSelection> selection;
    // Lines that no longer allow actions are left out, and the question goes without a selection.
    if (self->m_selection && self->allowsLineActions(*self->m_selection)) {
        selection = self->m_selection;
    }
    self->notify(ReviewConcern::question);
    auto agent = self->m_agent;

    // A blank question is the agent model's to refuse.
    auto send = agent->send(question, std::move(selection), newUUID(), EngineMethod::sendAgentMessage);
    auto sent = co_await awaitFor(std::move(self), std::move(send));
    sent.rethrowFailure();
    if (*sent.value) {
        co_return;
    }
    // Only a send that returned false gets here. The text goes back only under the same scope key,
    // so it does not turn up in another review.
    self = std::move(sent.self);
    // Whatever the reviewer typed meanwhile wins over the restored text.
    if (self && self->m_question.empty() && self->m_snapshot.scope.key == key) {
        self->m_question = std::move(question);
        self->notify(ReviewConcern::question);
    }
}

// Built anew from the transcript on each call, in its order, so answers and statuses are as
// current as the messages.
std::vector<InlineQuestion> ReviewModel::displayedQuestions() const
{
    std::vector<InlineQuestion> questions;
    for (const auto& message : m_agent->messages()) {
        // Questions from the panel's field and overview prompts are not in the set and get no
        // card. One whose lines the current view does not allow is only skipped, and appears again
        // once they are allowed.
        if (!m_inlineQuestionIDs.count(message.id) || !message.selection || !allowsLineActions(*message.selection)) {
            continue;
        }
        InlineQuestion question;
        question.id = message.id;
        question.selection = *message.selection;
        question.question = message.question;
        question.answer = message.answer;
        question.status = message.status;
        questions.push_back(std::move(question));
    }
    return questions;
}

} // namespace quillet
