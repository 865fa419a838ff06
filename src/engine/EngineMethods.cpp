#include "engine/EngineMethods.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr bool when = true; // marks a conditional parameter

std::vector<EngineParam> promptParams(bool withSelection)
{
    std::vector<EngineParam> params{{"sessionId", "text"}, {"promptId", "text"}, {"text", "text"}};
    if (withSelection) {
        params.push_back({"selection", "object", when});
    }
    return params;
}

std::vector<EngineParam> commentParams()
{
    return {{"scopeKey", "text"}, {"path", "text"},        {"line", "integer"},
            {"side", "text"},     {"body", "text"},        {"startLine", "integer", when}};
}

std::vector<EngineMethodInfo> buildTable()
{
    namespace M = EngineMethod;
    return {
        {M::hello, {{"protocolVersion", "integer"}}, "Hello"},
        {M::listViewed, {{"scopeKey", "text"}}, "list of text"},
        {M::checkEnvironment, {}, "EngineEnvironment"},
        {M::listRepos, {}, "list of EngineRepo"},
        {M::openPR, {{"repoId", "text"}, {"prNumber", "integer"}}, "EnginePRDetail"},
        {M::getDiff, {{"scopeKey", "text"}, {"ignoreWhitespace", "Bool", when}}, "DiffPayload"},
        {M::syncViewed, {{"scopeKey", "text"}}, "ViewedSync"},
        {M::setViewed, {{"scopeKey", "text"}, {"path", "text"}, {"viewed", "Bool"}}, "Bool or null, ignored"},
        {M::getFileContents, {{"scopeKey", "text"}, {"path", "text"}, {"range", "object", when}}, "FileContents"},
        {M::reportViewState,
         {{"scopeKey", "text"}, {"recentFile", "text", when}, {"selection", "object", when}},
         "Bool or null, ignored"},
        {M::getOverview, {{"scopeKey", "text"}}, "PROverviewRecord or null"},
        {M::listCommits, {{"scopeKey", "text"}}, "CommitCatalog"},
        {M::getRangeDiff,
         {{"scopeKey", "text"},
          {"from", "text"},
          {"to", "text"},
          {"includeBaseMerges", "Bool"},
          {"ignoreWhitespace", "Bool"}},
         "CommitRangeDiff"},
        {M::addRepo, {{"path", "text"}}, "EngineRepo"},
        {M::removeRepo, {{"repoId", "text"}}, "ignored"},
        {M::listPRs, {{"repoId", "text"}, {"state", "text"}}, "list of EnginePR"},
        {M::reviewStatuses, {{"repoId", "text"}, {"state", "text"}}, "list of PRReviewStatus"},
        {M::draftCounts, {{"repoId", "text"}}, "list of PRDraftCount"},
        {M::getThreads, {{"repoId", "text"}, {"prNumber", "integer"}}, "list of ReviewThread"},
        {M::getChecks, {{"repoId", "text"}, {"prNumber", "integer"}}, "list of ReviewCheck"},
        {M::listDrafts, {{"scopeKey", "text"}}, "list of ReviewDraft"},
        {M::listOutdatedDrafts, {{"scopeKey", "text"}}, "list of ReviewDraft"},
        {M::listNotes, {{"scopeKey", "text"}}, "list of PrivateReviewNote"},
        {M::createDraft, commentParams(), "ReviewDraft"},
        {M::createNote, commentParams(), "PrivateReviewNote"},
        {M::updateDraft, {{"id", "text"}, {"body", "text"}}, "ReviewDraft"},
        {M::updateNote, {{"id", "text"}, {"body", "text"}}, "PrivateReviewNote"},
        {M::deleteDraft, {{"id", "text"}}, "ignored"},
        {M::deleteNote, {{"id", "text"}}, "ignored"},
        {M::setNoteDone, {{"id", "text"}, {"done", "Bool"}}, "PrivateReviewNote"},
        {M::replyToThread, {{"scopeKey", "text"}, {"threadId", "text"}, {"body", "text"}}, "ReviewThread"},
        {M::submitReview,
         {{"scopeKey", "text"}, {"event", "text"}, {"body", "text"}, {"expectedDrafts", "list"}},
         "SubmissionResult"},
        {M::getReviewFeedback, {{"scopeKey", "text"}}, "PreviousFeedback"},
        {M::discoverAgents, {}, "list of NativeAgent"},
        {M::installAgent, {{"agentId", "text"}}, "NativeAgent"},
        {M::startAgentSession,
         {{"scopeKey", "text"}, {"agentId", "text"}, {"sessionId", "text"}, {"config", "list"}},
         "Started"},
        {M::stopAgentSession, {{"sessionId", "text"}}, "Bool or null, ignored"},
        {M::cancelAgentTurn, {{"sessionId", "text"}}, "Bool or null, ignored"},
        {M::sendAgentMessage, promptParams(true), "Sent"},
        {M::generateOverview, promptParams(false), "Sent"},
        {M::summarizeRereview, promptParams(false), "Sent"},
        {M::checkFeedback, promptParams(false), "Sent"},
        {M::dequeueAgentMessage, {{"sessionId", "text"}, {"promptId", "text"}}, "Bool"},
        {M::respondPermission, {{"requestId", "text"}, {"optionId", "text"}}, "Bool or null, ignored"},
        {M::setAgentConfig,
         {{"sessionId", "text"}, {"configId", "text"}, {"value", "text"}},
         "Bool or null, ignored"},
    };
}

} // namespace

const std::vector<EngineMethodInfo>& engineMethodTable()
{
    static const std::vector<EngineMethodInfo> table = buildTable();
    return table;
}

const EngineMethodInfo* findEngineMethod(std::string_view name)
{
    const auto& table = engineMethodTable();
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& info) { return name == info.name; });
    return found == table.end() ? nullptr : &*found;
}

EngineTimeouts& EngineTimeouts::current()
{
    static EngineTimeouts table;
    return table;
}

std::optional<std::chrono::milliseconds> engineTimeout(EngineRequestPath path, std::string_view method)
{
    const EngineTimeouts& t = EngineTimeouts::current();
    switch (path) {
    case EngineRequestPath::handshake:
        return t.handshake;
    case EngineRequestPath::reviewModel:
        if (method == EngineMethod::openPR || method == EngineMethod::syncViewed) {
            return t.longRunning;
        }
        if (method == EngineMethod::setViewed) {
            return std::nullopt;
        }
        return t.standard;
    case EngineRequestPath::reviewData:
        if (method == EngineMethod::replyToThread) {
            return std::nullopt;
        }
        return t.standard;
    case EngineRequestPath::submission:
        return std::nullopt;
    case EngineRequestPath::feedback:
        return t.feedback;
    case EngineRequestPath::commitRange:
        return t.longRunning;
    case EngineRequestPath::agent:
        if (method == EngineMethod::startAgentSession) {
            return t.agentSession;
        }
        if (method == EngineMethod::installAgent) {
            return t.longRunning;
        }
        return t.standard;
    case EngineRequestPath::overview:
    case EngineRequestPath::browser:
    case EngineRequestPath::pendingLinks:
    case EngineRequestPath::selfCheck:
        return t.standard;
    }
    return t.standard;
}

} // namespace quillet
