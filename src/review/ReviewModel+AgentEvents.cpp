// What the window's coding agent may do to the view (show lines, open a file
// or a thread, attach notes), code references from its answers and from the
// overview, and asking it for an overview.

#include "review/ReviewModel.h"

#include "core/ModelAwait.h"
#include "core/EngineEvents.h"
#include "engine/EngineMethods.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr const char* kOverviewPrompt = "Generate a PR overview";
constexpr const char* kOverviewCancelled = "The overview request was cancelled.";
constexpr const char* kOverviewNotSent = "The overview request could not be sent. Check the Agent tab.";

} // namespace

// A nested type has the model's own access to its members. The coroutines are static and take a
// weak pointer, so they have to lock it and cope with a model that is already gone.
struct ReviewModel::AgentEvents {
    static Task<void> openCodeReference(std::weak_ptr<ReviewModel> weak, CodeReference reference);
    static Task<void> overviewReference(std::weak_ptr<ReviewModel> weak, CodeReference reference);
    static Task<void> generateOverview(std::weak_ptr<ReviewModel> weak);
    static void focus(ReviewModel& model, const AgentFocusPayload& focus);
    static void navigate(ReviewModel& model, const AgentNavigatePayload& target);
    static void annotate(ReviewModel& model, const AgentAnnotationPayload& annotation);
};

// Looks in the pull request's own diff, even while a range or a whitespace variant is displayed,
// and compares paths exactly.
bool ReviewModel::fileOfPullRequest(const std::string& path) const
{
    const auto& files = m_snapshot.diff.files;
    return std::any_of(files.begin(), files.end(), [&](const DiffFile& f) { return f.path == path; });
}

std::vector<std::string> ReviewModel::changedPaths() const
{
    std::vector<std::string> paths;
    paths.reserve(m_snapshot.diff.files.size());
    for (const auto& file : m_snapshot.diff.files) {
        paths.push_back(file.path);
    }
    return paths;
}

// Picks the handler by payload type; a payload of another type has no effect. Feedback is passed
// on as the whole event, together with the id of the agent's current session.
void ReviewModel::receiveAgentReviewEvent(const TypedEngineEvent& event)
{
    if (const auto* focus = std::get_if<AgentFocusPayload>(&event.payload)) {
        AgentEvents::focus(*this, *focus);
    } else if (const auto* target = std::get_if<AgentNavigatePayload>(&event.payload)) {
        AgentEvents::navigate(*this, *target);
    } else if (const auto* annotation = std::get_if<AgentAnnotationPayload>(&event.payload)) {
        AgentEvents::annotate(*this, *annotation);
    } else if (std::holds_alternative<AgentFeedbackPayload>(event.payload)) {
        m_feedback->receive(event, m_agent->sessionID());
    }
}

void ReviewModel::AgentEvents::focus(ReviewModel& model, const AgentFocusPayload& focus)
{
    // Lines the snapshot does not accept are dropped silently, and the reviewer's view stays where
    // it was.
    if (model.m_snapshot.accepts(focus.selection)) {
        model.focus(focus.selection);
    }
}

void ReviewModel::AgentEvents::navigate(ReviewModel& model, const AgentNavigatePayload& target)
{
    // The path was checked against the full diff, so an active range is left before the file is
    // selected; the range might not contain it.
    if (target.filePath && model.fileOfPullRequest(*target.filePath)) {
        model.m_overview->setVisible(false);
        model.m_ranges->showAllChanges();
        model.setSelectedPath(*target.filePath);
        return;
    }
    // A file outside the diff falls through to the same target's thread.
    if (target.threadId) {
        // This handler is not a coroutine and cannot await the thread, so the task is started on
        // its own.
        spawn(model.showThread(*target.threadId));
    }
}

void ReviewModel::AgentEvents::annotate(ReviewModel& model, const AgentAnnotationPayload& annotation)
{
    // Start and end are the same line, because an annotation belongs to one line.
    LineSelection selection{annotation.path, annotation.line, annotation.line, annotation.side};
    if (!model.m_snapshot.accepts(selection)) {
        return;
    }
    // The newest are kept: the engine bounds each session's notes, and a
    // window outlives its sessions.
    auto& notes = model.m_notes;
    // Makes room for one more note. If the maximum were 3 and 3 notes were held, the erase would
    // stop 2 from the end and remove 1, and the push below would bring the count back to 3.
    if (notes.size() >= AgentAnnotationPayload::maximumPerSession) {
        notes.erase(notes.begin(), notes.end() - (AgentAnnotationPayload::maximumPerSession - 1));
    }
    notes.push_back(PreviewNote{newUUID(), std::move(selection), "Agent: " + annotation.note});
    model.notify(ReviewConcern::notes);
}

Task<void> ReviewModel::openCodeReference(CodeReference reference)
{
    return AgentEvents::openCodeReference(weak_from_this(), std::move(reference));
}

Task<void> ReviewModel::AgentEvents::openCodeReference(std::weak_ptr<ReviewModel> weak, CodeReference reference)
{
    auto self = weak.lock();
    // A file outside the diff ends the call without a word. Callers that owe the reviewer an
    // explanation, such as overviewReference, test the path first.
    if (!self || !self->fileOfPullRequest(reference.path)) {
        co_return;
    }
    self->m_overview->setVisible(false);
    // Remembered before the wait below, to notice a review that was replaced in the meantime.
    const std::string generation = self->m_reviewGeneration;
    self->m_ranges->showAllChanges();
    if (self->whitespaceHidden()) {
        // The reference's lines are those of the full diff: show whitespace
        // again and wait until that diff is back.
        self->setHideWhitespace(false);
        if (auto task = self->m_whitespaceTask) {
            // The reload reports its own failures.
            auto reload = task->wait();
            // The strong reference is handed over for the wait and taken back from the result. A
            // failure in the result is ignored, and the file is still opened.
            auto reloaded = co_await awaitFor(std::move(self), std::move(reload));
            if (!(self = std::move(reloaded.self))) {
                co_return;
            }
        }
    }
    // The path was checked against the earlier review, so it must not be selected in a new one.
    if (self->m_reviewGeneration != generation) {
        co_return;
    }
    self->setSelectedPath(reference.path);
    // A reference without a start line only opens the file, even if it has an end line. A start
    // without an end means one line: 12 alone focuses 12 to 12. Lines count on the right side.
    if (reference.startLine) {
        self->focus(LineSelection{reference.path, *reference.startLine,
                                  reference.endLine.value_or(*reference.startLine), LineSelection::Side::right});
    }
}

Task<void> ReviewModel::overviewReferenceTapped(CodeReference reference)
{
    return AgentEvents::overviewReference(weak_from_this(), std::move(reference));
}

Task<void> ReviewModel::AgentEvents::overviewReference(std::weak_ptr<ReviewModel> weak, CodeReference reference)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // Unlike openCodeReference, this tells the reviewer why nothing opens.
    if (!self->fileOfPullRequest(reference.path)) {
        self->m_status = reference.path + " is not in this PR\u2019s diff.";
        self->notify(ReviewConcern::status);
        co_return;
    }
    // The callee locks the weak pointer itself, so this frame gives up its strong reference
    // instead of holding the model through the whole wait.
    self.reset();
    co_await openCodeReference(weak, std::move(reference));
}

// An agent without a session is enough if one can be started. The coroutine asks this again when
// it begins, so a press that comes too late does nothing.
bool ReviewModel::canGenerateOverview() const
{
    return m_live && !m_windowIsClosing && !m_overview->generating() && !m_agent->changing() && !m_agent->activePrompt()
        && (m_agent->sessionID() || m_agent->canStart());
}

Task<void> ReviewModel::generateOverviewButtonTapped()
{
    return AgentEvents::generateOverview(weak_from_this());
}

Task<void> ReviewModel::AgentEvents::generateOverview(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->canGenerateOverview()) {
        co_return;
    }
    const std::string generation = self->m_reviewGeneration;
    // Captures the generation by reference, which works because both live in the coroutine frame
    // and outlast the waits below.
    const auto sameReview = [&](const ReviewModel& model) {
        return model.m_reviewGeneration == generation;
    };
    // The same id marks the overview as started and names the prompt in the transcript, where a
    // refused send is looked up at the end.
    const std::string promptID = newUUID();
    // Both are held separately because `self` is moved into the waits, while the calls after them
    // still need these two models.
    auto overview = self->m_overview;
    auto agent = self->m_agent;
    overview->started(promptID);

    auto prepare = agent->prepareInlineSession();
    auto prepared = co_await awaitFor(std::move(self), std::move(prepare), sameReview);
    if (!(self = std::move(prepared.self))) {
        co_return;
    }
    if (prepared.failure) {
        std::string message;
        // Rethrown only to sort it by type: a cancellation gets a fixed text, anything else is
        // described from the exception. The failure ends up in the overview and is not passed to
        // the caller.
        try {
            std::rethrow_exception(prepared.failure);
        } catch (const CancellationError&) {
            message = kOverviewCancelled;
        } catch (...) {
            message = describeError(std::current_exception());
        }
        overview->sendFailed(std::move(message));
        co_return;
    }

    // The prompt carries no selection and uses the overview's own engine method, not the one for
    // ordinary messages.
    auto send = agent->send(kOverviewPrompt, std::nullopt, promptID, EngineMethod::generateOverview);
    auto sent = co_await awaitFor(std::move(self), std::move(send), sameReview);
    // Has to come before the value is read, since a failed wait has none.
    sent.rethrowFailure();
    // True means there is nothing left to do. The lines below handle a send that returned false.
    if (*sent.value || !(self = std::move(sent.self))) {
        co_return;
    }
    const auto& messages = agent->messages();
    auto message
        = std::find_if(messages.begin(), messages.end(), [&](const AgentMessage& m) { return m.id == promptID; });
    // The prompt's own status in the transcript gives the more exact reason; the general text
    // serves when no message has this id.
    overview->sendFailed(message != messages.end() ? message->status : std::string(kOverviewNotSent));
}

} // namespace quillet
