// What the window's coding agent may do to the view (show lines, open a file
// or a thread, attach notes), code references from its answers and from the
// overview, and asking it for an overview.

#include "review/ReviewModel.h"

#include "core/JsonDecode.h"
#include "core/ModelAwait.h"
#include "engine/EngineEvents.h"
#include "engine/EngineMethods.h"
#include "review/NewUUID.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr const char* kOverviewPrompt = "Generate a PR overview";
constexpr const char* kOverviewCancelled = "The overview request was cancelled.";
constexpr const char* kOverviewNotSent = "The overview request could not be sent. Check the Agent tab.";

// "agent://annotation": a note the agent attaches to one line. Members the
// payload carries besides these are ignored.
struct Annotation {
    std::string path;
    std::int64_t line = 0;
    LineSelection::Side side = LineSelection::Side::right;
    std::string note;

    static Annotation fromJson(const nlohmann::json& json)
    {
        requireObject(json);
        return Annotation{
            required<std::string>(json, "path"),
            required<std::int64_t>(json, "line"),
            required<LineSelection::Side>(json, "side"),
            required<std::string>(json, "note"),
        };
    }
};

} // namespace

struct ReviewModel::AgentEvents {
    static Task<void> openCodeReference(std::weak_ptr<ReviewModel> weak, CodeReference reference);
    static Task<void> overviewReference(std::weak_ptr<ReviewModel> weak, CodeReference reference);
    static Task<void> generateOverview(std::weak_ptr<ReviewModel> weak);
};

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

void ReviewModel::receiveAgentReviewEvent(const EngineEvent& event)
{
    if (event.event == EngineEventName::agentFocus) {
        LineSelection selection;
        try {
            selection = event.payload.decode<LineSelection>();
        } catch (const std::exception&) {
            return;
        }
        if (m_snapshot.accepts(selection)) {
            focus(selection);
        }
        return;
    }
    if (event.event == EngineEventName::agentNavigate) {
        const JSONValue target = event.payload["target"];
        if (!target.isObject()) {
            return;
        }
        const auto type = target["type"].stringValue();
        const auto path = target["path"].stringValue();
        if (type && *type == "file" && path && fileOfPullRequest(*path)) {
            m_overview->setVisible(false);
            m_ranges->showAllChanges();
            setSelectedPath(*path);
            return;
        }
        // A file outside the diff falls through to the same target's thread.
        if (const auto threadID = target["threadId"].stringValue()) {
            spawn(showThread(*threadID));
        }
        return;
    }
    if (event.event == EngineEventName::agentAnnotation) {
        Annotation annotation;
        try {
            annotation = Annotation::fromJson(event.payload.json());
        } catch (const std::exception&) {
            return;
        }
        LineSelection selection{annotation.path, annotation.line, annotation.line, annotation.side};
        if (!m_snapshot.accepts(selection)) {
            return;
        }
        m_notes.push_back(PreviewNote{newUUID(), std::move(selection), "Agent: " + annotation.note});
        notify(ReviewConcern::snapshot);
        return;
    }
    if (event.event == EngineEventName::agentFeedback) {
        m_feedback->receive(event, m_agent->sessionID());
    }
}

Task<void> ReviewModel::openCodeReference(CodeReference reference)
{
    return AgentEvents::openCodeReference(weak_from_this(), std::move(reference));
}

Task<void> ReviewModel::AgentEvents::openCodeReference(std::weak_ptr<ReviewModel> weak, CodeReference reference)
{
    auto self = weak.lock();
    if (!self || !self->fileOfPullRequest(reference.path)) {
        co_return;
    }
    self->m_overview->setVisible(false);
    const std::string generation = self->m_reviewGeneration;
    self->m_ranges->showAllChanges();
    if (self->whitespaceHidden()) {
        // The reference's lines are those of the full diff: show whitespace
        // again and wait until that diff is back.
        self->setHideWhitespace(false);
        if (auto task = self->m_whitespaceTask) {
            // The reload reports its own failures.
            auto reload = task->wait();
            auto reloaded = co_await awaitFor(std::move(self), std::move(reload));
            if (!(self = std::move(reloaded.self))) {
                co_return;
            }
        }
    }
    if (self->m_reviewGeneration != generation) {
        co_return;
    }
    self->setSelectedPath(reference.path);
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
    if (!self->fileOfPullRequest(reference.path)) {
        self->m_status = reference.path + " is not in this PR\u2019s diff.";
        self->notify(ReviewConcern::status);
        co_return;
    }
    self.reset();
    co_await openCodeReference(weak, std::move(reference));
}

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
    const auto sameReview = [&](const ReviewModel& model) {
        return model.m_reviewGeneration == generation;
    };
    const std::string promptID = newUUID();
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

    auto send = agent->send(kOverviewPrompt, std::nullopt, promptID, EngineMethod::generateOverview);
    auto sent = co_await awaitFor(std::move(self), std::move(send), sameReview);
    sent.rethrowFailure();
    if (*sent.value || !(self = std::move(sent.self))) {
        co_return;
    }
    const auto& messages = agent->messages();
    auto message
        = std::find_if(messages.begin(), messages.end(), [&](const AgentMessage& m) { return m.id == promptID; });
    overview->sendFailed(message != messages.end() ? message->status : std::string(kOverviewNotSent));
}

} // namespace quillet
