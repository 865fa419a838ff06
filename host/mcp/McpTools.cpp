/*
 * Describes a set of review tools to an agent and runs the one it names. McpTools::call finds the
 * function by name in kTools, matches the argument names against the schemas from
 * McpTools::list(), and passes on a ToolCall that holds the session only weakly. The tool
 * functions check argument values, wait for git or the hosting service where they need to, and
 * only then store a row or emit an event. An Error thrown on the way becomes a text result with
 * isError set. A new tool needs the same name in both list() and kTools.
 */
#include "mcp/McpTools.h"

#include "EngineContext.h"
#include "agent/AgentSession.h"
#include "core/Errors.h"
#include "git/PathNames.h"
#include "hosting/HostingBackend.h"
#include "mcp/OverviewShape.h"
#include "mcp/ToolChecks.h"
#include "records/WireRecords.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillet::host {

namespace {

using nlohmann::json;

// The 4 KiB that annotate_line's description promises the agent; the note of a verdict has the
// same bound.
constexpr std::size_t kMaxNoteBytes = 4096;
constexpr std::size_t kMaxDraftBytes = 65536;
// The local drafts agents may keep on one pull request's head. A review of
// more comments is not one a reviewer reads through, and each draft is in
// every list of drafts the window loads; the reviewer's own are not counted.
constexpr std::int64_t kMaxAgentDrafts = 100;
// Bounds the output git.run collects. The cut notice in fileDiff spells this size out as 512 KiB,
// so the two change together.
constexpr std::size_t kMaxFileDiffBytes = 512 * 1024;

// The keys under "properties" are also what unknownArgument reads back as the argument names a
// tool takes.
json schema(json properties, json required)
{
    return {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
}

json tool(const char* name, const char* description, json inputSchema)
{
    return {{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}

// This and the two fragments below are filled in while the program starts, so list() must not be
// called from another file's static initializer.
const json kPath = {{"type", "string"}, {"description", "A file path of the pull request's diff, as git shows it."}};
const json kLine = {{"type", "integer"}, {"minimum", 1}};
const json kSide = {{"type", "string"},
                    {"enum", {"LEFT", "RIGHT"}},
                    {"description", "RIGHT: the pull request's head; LEFT: the base it is compared with."}};

// The verdicts an agent may report, as they travel.
const std::vector<std::string_view>& verdictNames()
{
    // Built once, on first use. The views are kept for the life of the program, so the texts
    // rawValue returns must live as long.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto verdict : FeedbackVerdict::allVerdicts) {
            out.emplace_back(FeedbackVerdict::rawValue(verdict));
        }
        return out;
    }();
    return names;
}

// The extra braces around the two pairs make "content" an array with one object in it; without
// them nlohmann would build the object itself.
json textResult(std::string text, bool isError = false)
{
    return {{"content", {{{"type", "text"}, {"text", std::move(text)}}}}, {"isError", isError}};
}

std::string range(std::int64_t start, std::int64_t end)
{
    return start == end ? "line " + std::to_string(start)
                        : "lines " + std::to_string(start) + "-" + std::to_string(end);
}

// ToolChecks took the side as one of its two names.
LineSelection::Side lineSide(const ToolChecks::Lines& lines)
{
    return LineSelection::sideFromName(lines.side).value_or(LineSelection::Side::right);
}

// Everything a tool needs, taken from the session before the first await.
struct ToolCall {
    // A reference: the engine context must outlive the tool's coroutine, its waits included.
    EngineContext& context;
    // Weak, so a tool waiting for git or the hosting service does not keep an ended session alive.
    // Whoever needs the session locks it again after the wait.
    std::weak_ptr<AgentSession> session;
    // Held by value, so it can still be read once the session is gone.
    SessionScope scope;
    std::string agentName;
    json args;

    // Sends the event while the session still runs; a stopped session's
    // tool calls show nothing.
    template <typename Record>
    void emit(const Record& record) const
    {
        // A session can still exist after it has stopped, so both tests are needed. The locked
        // pointer keeps it alive until the event is handed over.
        if (auto running = session.lock(); running && running->running()) {
            running->emit(record);
        }
    }
};

// Like the other tool functions it takes the ToolCall by value: the coroutine's frame then owns it
// across every wait.
Task<std::string> focusLines(ToolCall call)
{
    const ToolChecks::Lines lines = ToolChecks::lines(call.scope, call.args, "startLine", "endLine");
    // Must come before the event: a range past the end of the file ends the call here and leaves
    // the window as it was.
    co_await ToolChecks::requireLinesExist(call.context.git, call.scope, lines);
    call.emit(AgentFocusPayload{{lines.file.path, lines.start, lines.end, lineSide(lines)}});
    co_return "The reviewer's window now shows " + lines.file.path + ", " + range(lines.start, lines.end) + " ("
        + lines.side + " side).";
}

Task<std::string> openFile(ToolCall call)
{
    const GitDiffEntry& file = ToolChecks::file(call.scope, requireString(call.args, "path"));
    // Sends the entry's path rather than the argument. An agent that names the old path of a moved
    // file gets the file opened under its current one.
    call.emit(AgentNavigatePayload{.filePath = file.path});
    co_return "Opened " + file.path + " in the reviewer's window.";
}

// The review threads of the pull request, from the hosting service.
Task<json> threadsOf(ToolCall& call)
{
    // Named, not a temporary in the await: GCC 12 destroys such a temporary
    // twice.
    HostingRepo repo{call.scope.repo.owner, call.scope.repo.name};
    json threads = co_await call.context.hosting.threads(repo, call.scope.scope.prNumber);
    co_return threads;
}

// Returns the id only when the hosting service lists it for this pull request. The threads are
// fetched anew on each call. The reference is to a ToolCall in the waiting tool's frame, which
// stays alive until this coroutine is done.
Task<std::string> requireThread(ToolCall& call)
{
    const std::string threadId = requireString(call.args, "threadId");
    const json threads = co_await threadsOf(call);
    for (const auto& thread : threads) {
        // The type test comes first because value() throws on anything but an object.
        if (thread.is_object() && thread.value("id", "") == threadId) {
            co_return threadId;
        }
    }
    refuse("\"" + threadId + "\" is not a review thread of this pull request.");
}

Task<std::string> showThread(ToolCall call)
{
    const std::string threadId = co_await requireThread(call);
    call.emit(AgentNavigatePayload{.threadId = threadId});
    co_return "Showed thread " + threadId + " in the reviewer's window.";
}

Task<std::string> annotateLine(ToolCall call)
{
    // The same key twice makes a range of one line: {"line": 12} gives start 12 and end 12.
    const ToolChecks::Lines lines = ToolChecks::lines(call.scope, call.args, "line", "line");
    const std::string note = ToolChecks::text(call.args, "note", kMaxNoteBytes);
    co_await ToolChecks::requireLinesExist(call.context.git, call.scope, lines);
    // Counted after the checks above, so a note refused for its text or its line does not use up
    // one of the session's notes.
    if (auto running = call.session.lock(); running && running->running() && !running->countAnnotation()) {
        refuse("This session has attached " + std::to_string(AgentAnnotationPayload::maximumPerSession)
               + " notes, as many as it may; put further remarks in your answer instead.");
    }
    call.emit(AgentAnnotationPayload{lines.file.path, lines.end, lineSide(lines), note});
    co_return "Annotated " + lines.file.path + " " + range(lines.end, lines.end) + ".";
}

Task<std::string> reportVerdict(ToolCall call)
{
    const std::string verdict = requireEnum(call.args, "verdict", verdictNames());
    // The last argument allows a blank note with a verdict.
    const std::string note = ToolChecks::text(call.args, "note", kMaxNoteBytes, true);
    // The only check here that asks the hosting service, so it runs last: a bad verdict or note is
    // refused without a request.
    const std::string threadId = co_await requireThread(call);
    // The dereference relies on requireEnum above: it took one of verdictNames(), which are the
    // raw values of this same enum.
    call.emit(AgentFeedbackPayload{{call.scope.scope.key, threadId, *FeedbackVerdict::fromRawValue(verdict), note}});
    co_return "Recorded \"" + verdict + "\" for thread " + threadId + ".";
}

Task<std::string> publishOverview(ToolCall call)
{
    // Without this test, operator[] below would add a null member, and the agent would read that
    // the overview must be an object, not that it is missing.
    if (!call.args.contains("overview")) {
        refuse("publish_overview needs \"overview\".");
    }
    // Current paths only. ToolChecks::file also takes the old path of a moved file, but an
    // overview that uses one is refused.
    std::set<std::string> paths;
    for (const auto& file : call.scope.files) {
        paths.insert(file.path);
    }
    OverviewRow row;
    row.repoId = call.scope.scope.repoId;
    row.prNumber = call.scope.scope.prNumber;
    row.headSha = call.scope.scope.headSha;
    row.agent = call.agentName;
    row.overview = validateOverview(call.args["overview"], paths);
    if (!call.session.lock()) {
        refuse("The agent session has ended.");
    }
    // Saved before the event goes out, so whoever reads the overview on that event finds the new
    // row.
    call.context.store.insertOverview(std::move(row));
    call.emit(OverviewChangedPayload{});
    co_return "The overview is saved and shown to the reviewer.";
}

Task<std::string> createDraftComment(ToolCall call)
{
    const ToolChecks::Lines lines = ToolChecks::lines(call.scope, call.args, "startLine", "line");
    const std::string body = ToolChecks::text(call.args, "body", kMaxDraftBytes);
    co_await ToolChecks::requireLinesExist(call.context.git, call.scope, lines);
    // Locked only now, as the session may have stopped while git counted the lines. The pointer is
    // then kept to the end, so the session that passed this test is the one that gets the event.
    auto running = call.session.lock();
    if (!running || !running->running()) {
        refuse("The agent session has ended.");
    }
    // With 99 agent drafts stored this one is saved as the hundredth; with 100 it is refused. No
    // await stands between the count and the insert, so the coroutine does not give way between
    // them.
    if (call.context.store.agentDraftCount(call.scope.scope.key) >= kMaxAgentDrafts) {
        refuse("This pull request already has " + std::to_string(kMaxAgentDrafts)
               + " local drafts written by agents, as many as they may keep; the reviewer must submit or delete "
                 "some first. Put further remarks in your answer instead.");
    }
    DraftRow draft;
    draft.scopeKey = call.scope.scope.key;
    draft.repoId = call.scope.scope.repoId;
    draft.prNumber = call.scope.scope.prNumber;
    draft.path = lines.file.path;
    draft.line = lines.end;
    // A draft on one line leaves startLine unset, so a set startLine always means a range of two
    // or more lines.
    if (lines.start != lines.end) {
        draft.startLine = lines.start;
    }
    draft.side = lines.side;
    draft.body = body;
    draft.authorType = "agent";
    const DraftRow stored = call.context.store.insertDraft(std::move(draft));
    running->emit(DraftsChangedPayload{});
    co_return "Saved a local draft comment (id " + stored.id
        + ") for the reviewer to edit or discard; nothing was posted.";
}

// Answers from the scope taken at the start of the call and the view state in memory, without
// asking git or the hosting service.
Task<std::string> reviewContext(ToolCall call)
{
    json files = json::array();
    for (const auto& file : call.scope.files) {
        // The status is one character. Given to nlohmann as it is, it would be written as a
        // number, 'M' as 77, so it is made a string first.
        json entry = {{"path", file.path}, {"status", std::string(1, file.status)}};
        if (file.oldPath) {
            entry["oldPath"] = *file.oldPath;
        }
        files.push_back(std::move(entry));
    }
    json context = {{"repository", call.scope.repo.owner + "/" + call.scope.repo.name},
                    {"pullRequest", call.scope.scope.prNumber},
                    {"headSha", call.scope.scope.headSha},
                    {"mergeBaseSha", call.scope.scope.mergeBaseSha},
                    {"files", std::move(files)}};
    // The window may have no state for this pull request; "currentFile" and "selection" are then
    // left out rather than sent as null.
    const auto view = call.context.viewStates.find(call.scope.scope.key);
    if (view != call.context.viewStates.end()) {
        if (view->second.recentFile) {
            context["currentFile"] = *view->second.recentFile;
        }
        if (view->second.selection) {
            context["selection"] = *view->second.selection;
        }
    }
    co_return context.dump(2);
}

Task<std::string> fileDiff(ToolCall call)
{
    const GitDiffEntry file = ToolChecks::file(call.scope, requireString(call.args, "path"));
    // --literal-pathspecs makes git take characters such as * and [ in a file name as they are.
    // --end-of-options keeps the commit ids from being read as options, and -- keeps the path from
    // being read as a revision.
    std::vector<std::string> args{
        "--literal-pathspecs",    "diff", "-M",          "--end-of-options", call.scope.scope.mergeBaseSha,
        call.scope.scope.headSha, "--",   file.gitPath()};
    // A moved file needs both paths. Limited to the new one, git cannot pair the two sides and
    // shows the whole file as added.
    if (auto oldPath = file.gitOldPath()) {
        args.push_back(std::move(*oldPath));
    }
    std::optional<std::string> noInput;
    ProcessResult result
        = co_await call.context.git.run(call.scope.repo.path, std::move(args), std::move(noInput), kMaxFileDiffBytes);
    // Done before the cut notice is appended, so the rewriting works on git's output alone.
    if (file.rawPath || file.rawOldPath) {
        result.out = PathNames::patchWithShownNames(result.out, file);
    }
    if (result.outTruncated) {
        co_return result.out + "\n[The diff is longer than 512 KiB and was cut here.]";
    }
    co_return result.out;
}

Task<std::string> listThreads(ToolCall call)
{
    json out = json::array();
    for (const auto& thread : co_await threadsOf(call)) {
        if (!thread.is_object()) {
            continue;
        }
        // Copies selected members only. A missing one becomes an empty string or false, so the
        // agent finds these four in every entry.
        json entry = {{"threadId", thread.value("id", "")},
                      {"path", thread.value("path", "")},
                      {"resolved", thread.value("isResolved", false)},
                      {"comments", json::array()}};
        // Passed on as it came, null included; a thread without the member gets no "line" at all.
        if (thread.contains("line")) {
            entry["line"] = thread["line"];
        }
        for (const auto& comment : thread.value("comments", json::array())) {
            if (comment.is_object()) {
                entry["comments"].push_back(
                    {{"author", comment.value("author", "")}, {"body", comment.value("body", "")}});
            }
        }
        out.push_back(std::move(entry));
    }
    co_return out.dump(2);
}

Task<std::string> previousFeedback(ToolCall call)
{
    // Runs the engine's own handler in process, so the tool gives the same answer as that method.
    // The method must be registered before a tool call gets here, since the handler is used as
    // found.
    const MethodHandler* handler = findMethod(EngineMethod::getReviewFeedback);
    json params = json::object();
    params["scopeKey"] = call.scope.scope.key;
    json feedback = co_await (*handler)(call.context, params);
    co_return feedback.dump(2);
}

using ToolFunction = Task<std::string> (*)(ToolCall);

struct ToolEntry {
    const char* name;
    ToolFunction run;
};

// Names must match those in list(). One listed there but absent here is answered as an unknown
// tool; one present only here makes names.at() in unknownArgument throw.
constexpr ToolEntry kTools[] = {
    {"focus_lines", &focusLines},
    {"open_file", &openFile},
    {"show_thread", &showThread},
    {"annotate_line", &annotateLine},
    {"report_feedback_verdict", &reportVerdict},
    {"publish_overview", &publishOverview},
    {"create_draft_comment", &createDraftComment},
    {"get_review_context", &reviewContext},
    {"get_file_diff", &fileDiff},
    {"list_threads", &listThreads},
    {"get_previous_feedback", &previousFeedback},
};

// Every schema says "additionalProperties": false: an argument it does not
// name is refused, not ignored, so that a misspelt optional argument is not
// silently left out. The refusal as a sentence, or nothing.
std::optional<std::string> unknownArgument(const std::string& tool, const json& arguments)
{
    // Read from list() once, so the schemas are the one place that says what a tool takes.
    // nlohmann keeps object members sorted, so the names come out in alphabetical order, not in
    // the order the schema was written.
    static const std::map<std::string, std::vector<std::string>> names = [] {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& entry : McpTools::list()) {
            auto& list = out[entry["name"].get<std::string>()];
            for (const auto& [property, schema] : entry["inputSchema"]["properties"].items()) {
                list.push_back(property);
            }
        }
        return out;
    }();
    // at() throws for an unknown name, so the caller must have found the tool in kTools first.
    const auto& known = names.at(tool);
    // Looks at names only and reports the first unknown one. Missing arguments and wrong types are
    // left to the tool functions.
    for (const auto& [argument, value] : arguments.items()) {
        if (std::find(known.begin(), known.end(), argument) != known.end()) {
            continue;
        }
        std::string sentence = tool + " takes no argument \"" + argument + "\"";
        if (known.empty()) {
            return sentence + "; it takes none.";
        }
        // For focus_lines called with "lines" the sentence reads: focus_lines takes no argument
        // "lines"; it takes "endLine", "path", "side" and "startLine".
        sentence += "; it takes ";
        for (std::size_t index = 0; index < known.size(); ++index) {
            sentence += (index == 0 ? "" : index + 1 == known.size() ? " and " : ", ") + ("\"" + known[index] + "\"");
        }
        return sentence + ".";
    }
    return std::nullopt;
}

} // namespace

// Decides what call() lets through as well: a tool function that reads an argument its schema does
// not name can never be given it, since unknownArgument refuses the call first.
json McpTools::list()
{
    // Empty braces would give null here, so the empty object and the empty array are spelt out.
    const json none = schema(json::object(), json::array());
    return json::array({
        tool("focus_lines", "Scroll the reviewer's diff to these lines and select them.",
             schema({{"path", kPath}, {"startLine", kLine}, {"endLine", kLine}, {"side", kSide}},
                    {"path", "startLine", "endLine", "side"})),
        tool("open_file", "Show this file of the diff in the reviewer's window.", schema({{"path", kPath}}, {"path"})),
        tool("show_thread", "Show an existing review thread in the reviewer's window.",
             schema({{"threadId", {{"type", "string"}}}}, {"threadId"})),
        tool("annotate_line", "Attach a short note (at most 4 KiB) to one line of the diff for the reviewer.",
             schema({{"path", kPath}, {"line", kLine}, {"side", kSide}, {"note", {{"type", "string"}}}},
                    {"path", "line", "side", "note"})),
        tool("report_feedback_verdict",
             "Say whether the reviewer's earlier feedback in one thread was addressed by the new commits.",
             schema({{"threadId", {{"type", "string"}}},
                     {"verdict", {{"type", "string"}, {"enum", json(verdictNames())}}},
                     {"note", {{"type", "string"}}}},
                    {"threadId", "verdict", "note"})),
        tool("publish_overview",
             "Publish the pull request's overview: {summary, sections:[{title, body, files:[{path, startLine?, "
             "endLine?}]}], readingOrder:[{path, startLine?, endLine?, why}]}. Paths must be files of the diff.",
             schema({{"overview", {{"type", "object"}}}}, {"overview"})),
        tool("create_draft_comment",
             "Save a local draft review comment the reviewer may edit, submit or discard. Nothing is posted.",
             schema({{"path", kPath},
                     {"line", kLine},
                     {"startLine", kLine},
                     {"side", kSide},
                     {"body", {{"type", "string"}}}},
                    {"path", "line", "side", "body"})),
        tool("get_review_context",
             "The pull request under review: repository, number, commits, changed files and what the reviewer is "
             "looking at.",
             none),
        tool("get_file_diff", "The unified diff of one file of the pull request.", schema({{"path", kPath}}, {"path"})),
        tool("list_threads", "The pull request's review threads with their comments.", none),
        tool("get_previous_feedback",
             "The threads of the reviewer's earlier review, with whether the code around them changed since.", none),
    });
}

Task<json> McpTools::call(EngineContext& context, std::weak_ptr<AgentSession> session, std::string name, json arguments)
{
    auto running = session.lock();
    if (!running || !running->running()) {
        co_return textResult("The agent session has ended.", true);
    }
    ToolFunction function = nullptr;
    for (const auto& entry : kTools) {
        if (name == entry.name) {
            function = entry.run;
        }
    }
    if (function == nullptr) {
        co_return textResult("There is no review tool named \"" + name + "\".", true);
    }
    // Must come before unknownArgument: items() on an array would yield its indexes as if they
    // were argument names.
    if (!arguments.is_object()) {
        co_return textResult("The tool's arguments must be an object.", true);
    }
    if (auto unknown = unknownArgument(name, arguments)) {
        co_return textResult(std::move(*unknown), true);
    }
    ToolCall call{context, session, running->scope(), running->agentName(), std::move(arguments)};
    // Gives up the strong pointer before the tool runs; held on, it would keep the session alive
    // through every wait.
    running.reset();
    try {
        co_return textResult(co_await function(std::move(call)));
    } catch (const Error& error) {
        // Only Error becomes a result the agent can read. Other exceptions, such as nlohmann's
        // own, pass on to whoever awaits this call.
        co_return textResult(error.message(), true);
    }
}

} // namespace quillet::host
