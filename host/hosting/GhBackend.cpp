/*
 * Turns pull request reads and writes into `gh` commands and reshapes the JSON they print into the
 * engine's own types and wire objects. API requests go through graphql() or rest(), which build
 * the command, await m_runner and throw EngineFailure on a failed exit or unreadable answer, so
 * the methods above them handle parsed data only. Queries share field lists, so one converter
 * serves the same shape wherever it comes from. The login is remembered after the first successful
 * lookup; other results are fetched anew on each call. A write's failure gets the kind
 * "validation" only on a clear refusal.
 */
#include "hosting/GhBackend.h"

#include "core/Errors.h"
#include "core/JsonParse.h"

#include <regex>

namespace quillet {

namespace {

using nlohmann::json;

// Spliced into both the list query and the single pull request query, so pullFromNode can read
// either answer. A key it reads must be requested here, or that field quietly keeps its default.
// viewerLatestReview is there for reviewStatuses alone.
constexpr const char* kPullFields = R"(number title author { login } state isDraft
      labels(first: 50) { nodes { name } } updatedAt headRefName baseRefName headRefOid baseRefOid
      viewerLatestReview { commit { oid } state submittedAt }
      viewerLatestReviewRequest { id })";

// Shared by threads() and the reload in reply(), so a refreshed thread has the same shape as a
// listed one. At most 100 comments of a thread are fetched.
constexpr const char* kThreadFields = R"(id path line startLine diffSide isResolved isOutdated
      comments(first: 100) { nodes { id author { login } body createdAt } })";

std::string lastLine(std::string text)
{
    // Trailing breaks go first, or text ending in a newline would yield an empty last line. A
    // warning line followed by "gh: Not Found (HTTP 404)" and a newline gives just the second
    // line; blank text gives an empty string.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    auto pos = text.rfind('\n');
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

// Missing, null and non-string values all give an empty string. GraphQL sends null for absent
// values, and json::value() with a string default would throw on those.
std::string str(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string login(const json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return "ghost"; // GitHub's name for a deleted account
    return str(*it, "login");
}

std::string lower(std::string text)
{
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // holding a non-ASCII byte can be.
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

HostingPR pullFromNode(const json& node)
{
    HostingPR pr;
    pr.number = node.value("number", std::int64_t(0));
    pr.title = str(node, "title");
    pr.author = login(node, "author");
    // GraphQL spells the state in capitals, while HostingPR carries it in lower case: OPEN becomes
    // "open".
    pr.state = lower(str(node, "state"));
    pr.isDraft = node.value("isDraft", false);
    if (node.contains("labels") && node["labels"].is_object())
        for (const auto& label : node["labels"].value("nodes", json::array()))
            pr.labels.push_back(str(label, "name"));
    pr.updatedAt = str(node, "updatedAt");
    pr.headRefName = str(node, "headRefName");
    pr.baseRefName = str(node, "baseRefName");
    pr.headSha = str(node, "headRefOid");
    pr.baseSha = str(node, "baseRefOid");
    // Only the presence of the request object counts: null or a missing key means no review is
    // asked of the viewer.
    pr.reviewRequested = node.contains("viewerLatestReviewRequest") && node["viewerLatestReviewRequest"].is_object();
    return pr;
}

json threadFromNode(const json& node)
{
    json thread{{"id", str(node, "id")},
                {"path", str(node, "path")},
                {"side", str(node, "diffSide") == "LEFT" ? "LEFT" : "RIGHT"},
                {"isResolved", node.value("isResolved", false)},
                {"isOutdated", node.value("isOutdated", false)},
                {"comments", json::array()}};
    // line and startLine are left out rather than passed on as null, so a reader must test for the
    // key. GitHub sends a null startLine for a comment on a single line, and line can be null once
    // a thread is outdated.
    if (node.contains("line") && node["line"].is_number_integer())
        thread["line"] = node["line"];
    if (node.contains("startLine") && node["startLine"].is_number_integer())
        thread["startLine"] = node["startLine"];
    if (node.contains("comments") && node["comments"].is_object())
        for (const auto& c : node["comments"].value("nodes", json::array()))
            thread["comments"].push_back(json{{"id", str(c, "id")},
                                              {"author", login(c, "author")},
                                              {"body", str(c, "body")},
                                              {"createdAt", str(c, "createdAt")}});
    return thread;
}

json statesFor(const std::string& state)
{
    if (state == "open")
        return json::array({"OPEN"});
    if (state == "closed")
        return json::array({"CLOSED"});
    if (state == "merged")
        return json::array({"MERGED"});
    // "all" ends here, and so does any state not named above: an unknown word widens the listing
    // instead of failing.
    return json::array({"OPEN", "CLOSED", "MERGED"});
}

// A write that GitHub answered with a 4xx status was refused and not
// applied; any other failure may have reached GitHub.
EngineFailure failure(const ProcessResult& result, bool write)
{
    // gh reports the HTTP status in its error text on stderr, so the last line serves both as the
    // message shown and as the text matched below.
    std::string reason = lastLine(result.err);
    if (reason.empty())
        reason = "gh exited with status " + std::to_string(result.exitStatus) + ".";
    static const std::regex refused(R"(\(HTTP 4\d\d\))");
    // For a write, "(HTTP 422)" gives the kind "validation", while "(HTTP 502)" or a dropped
    // connection gives none, so the caller must assume the change may exist. A read stays without
    // a kind whatever its status.
    if (write && std::regex_search(reason, refused))
        return EngineFailure("GitHub refused the request: " + reason, "validation");
    return EngineFailure("The GitHub request failed: " + reason);
}

json parse(const std::string& out)
{
    // A clone's remote or a proxy may answer anything: read with the bound.
    try {
        return parseJson(out);
    } catch (const DecodingError&) {
        // This carries no kind, which matters for writes: gh had already succeeded when its output
        // proved unreadable, so the change may well have been applied.
        throw EngineFailure("GitHub answered with data the engine cannot read.");
    }
}

} // namespace

GhBackend::GhBackend(std::string dataDir, Runner runner) : m_dataDir(std::move(dataDir)), m_runner(std::move(runner))
{
    if (!m_runner) {
        m_processes = std::make_unique<ProcessRunner>(4);
        // The lambda holds a plain pointer and its own copy of the folder rather than `this`.
        // m_processes owns the process runner, so the lambda may be called only while this object
        // lives.
        ProcessRunner* processes = m_processes.get();
        std::string cwd = m_dataDir;
        m_runner = [processes, cwd](std::vector<std::string> argv, std::optional<std::string> stdinData) {
            ProcessRequest request;
            request.argv = std::move(argv);
            request.cwd = cwd;
            request.env = environmentEdits();
            request.stdinData = std::move(stdinData);
            // Bounds the output of one command: 64 << 20 is 67,108,864 bytes, or 64 MiB.
            request.stdoutCap = std::size_t(64) << 20;
            return processes->run(std::move(request));
        };
    }
}

std::map<std::string, std::optional<std::string>> GhBackend::environmentEdits()
{
    // Nobody can answer a prompt or page through output here, and colour codes would end up in the
    // stderr line that failure() matches and quotes.
    return {{"GH_PROMPT_DISABLED", "1"}, {"GH_PAGER", "cat"}, {"NO_COLOR", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}};
}

Task<nlohmann::json> GhBackend::graphql(std::string query, nlohmann::json variables, bool write)
{
    std::vector<std::string> argv{"gh", "api", "graphql", "--input", "-"};
    json body{{"query", std::move(query)}, {"variables", std::move(variables)}};
    ProcessResult result = co_await m_runner(std::move(argv), body.dump());
    // The exit status is checked before the output is parsed, because after a failure the useful
    // text is on stderr.
    if (!result.ok())
        throw failure(result, write);
    json value = parse(result.out);
    // GraphQL can report errors inside an otherwise successful answer, even beside partial data,
    // so this comes before "data" is used. Any error fails the whole request, and the first one
    // supplies the message. No kind is set, even for a write.
    if (value.contains("errors") && value["errors"].is_array() && !value["errors"].empty()) {
        std::string message = value["errors"][0].is_object() ? str(value["errors"][0], "message") : "";
        throw EngineFailure("The GitHub request failed: " + message);
    }
    if (!value.contains("data") || !value["data"].is_object())
        throw EngineFailure("GitHub answered with data the engine cannot read.");
    co_return value["data"];
}

Task<nlohmann::json> GhBackend::rest(std::string method, std::string endpoint, std::optional<nlohmann::json> body,
                                     bool write)
{
    std::vector<std::string> argv{"gh", "api", "--method", std::move(method), std::move(endpoint)};
    std::optional<std::string> input;
    // Without a body neither `--input` nor stdin is given. The method is always passed explicitly,
    // so it does not depend on what gh would pick for a request with or without input.
    if (body) {
        argv.push_back("--input");
        argv.push_back("-");
        input = body->dump();
    }
    ProcessResult result = co_await m_runner(std::move(argv), std::move(input));
    if (!result.ok())
        throw failure(result, write);
    co_return parse(result.out);
}

Task<HostingEnvironment> GhBackend::environment()
{
    HostingEnvironment env;
    try {
        std::vector<std::string> version{"gh", "--version"};
        ProcessResult result = co_await m_runner(std::move(version), std::nullopt);
        env.gh = result.ok();
    } catch (const EngineFailure&) {
        env.gh = false;
    }
    // The sign-in check needs a working gh, so ghAuthed keeps its default of false when the first
    // command failed. It asks about github.com alone, so a login to another host does not count.
    if (env.gh) {
        std::vector<std::string> auth{"gh", "auth", "status", "-h", "github.com"};
        ProcessResult result = co_await m_runner(std::move(auth), std::nullopt);
        env.ghAuthed = result.ok();
    }
    co_return env;
}

Task<std::string> GhBackend::viewer()
{
    // The cached name lasts as long as this object. Only a non-empty login is stored, so a failed
    // lookup is tried again on the next call.
    if (m_viewer)
        co_return *m_viewer;
    json user = co_await rest("GET", "user", std::nullopt);
    std::string name = str(user, "login");
    if (name.empty())
        throw EngineFailure("GitHub did not name the signed-in account.");
    m_viewer = name;
    co_return name;
}

Task<std::vector<nlohmann::json>> GhBackend::pullNodes(HostingRepo repo, std::string state)
{
    const std::string query
        = std::string(R"(query($owner: String!, $name: String!, $states: [PullRequestState!], $after: String) {
  repository(owner: $owner, name: $name) {
    pullRequests(first: 100, after: $after, states: $states, orderBy: {field: UPDATED_AT, direction: DESC}) {
      pageInfo { hasNextPage endCursor }
      nodes { )")
        + kPullFields + R"( }
    }
  }
})";
    std::vector<json> nodes;
    json after = nullptr;
    // At most 5 pages of 100 are read, newest update first, so beyond 500 pull requests the least
    // recently updated ones are left out. With 230 matches, three requests bring 100, 100 and 30
    // nodes, and the third ends the loop through hasNextPage.
    for (int page = 0; page < 5; ++page) {
        // `state` and `repo` are copied, not moved, because each page needs them again. `after` is
        // null for the first page and then holds the previous page's cursor.
        json variables{{"owner", repo.owner}, {"name", repo.name}, {"states", statesFor(state)}, {"after", after}};
        json data = co_await graphql(query, std::move(variables));
        const json& repository = data["repository"];
        // Indexing a mutable json object inserts null for a missing key, so this one test covers
        // both an absent and a null repository.
        if (!repository.is_object())
            throw EngineFailure("GitHub does not know the repository " + repo.slug() + ".");
        const json& prs = repository["pullRequests"];
        // The nodes are copied because `data`, which owns them, is gone at the end of this round.
        for (const auto& node : prs.value("nodes", json::array()))
            nodes.push_back(node);
        const json& info = prs.value("pageInfo", json::object());
        if (!info.value("hasNextPage", false))
            break;
        after = info.value("endCursor", json(nullptr));
    }
    co_return nodes;
}

Task<std::vector<HostingPR>> GhBackend::listPRs(HostingRepo repo, std::string state)
{
    std::vector<json> nodes = co_await pullNodes(std::move(repo), std::move(state));
    std::vector<HostingPR> result;
    for (const auto& node : nodes)
        result.push_back(pullFromNode(node));
    co_return result;
}

Task<std::vector<HostingReviewStatus>> GhBackend::reviewStatuses(HostingRepo repo, std::string state)
{
    std::vector<json> nodes = co_await pullNodes(std::move(repo), std::move(state));
    std::vector<HostingReviewStatus> result;
    for (const auto& node : nodes) {
        HostingPR pr = pullFromNode(node);
        // Starts with no review commit, which is also the answer when the viewer has never
        // reviewed or the reviewed commit is gone.
        HostingReviewStatus status{pr.number, pr.headSha, std::nullopt, pr.reviewRequested};
        const json& latest = node.value("viewerLatestReview", json(nullptr));
        // A PENDING review is a draft not yet submitted, so it must not count as the viewer's
        // review. A caller can compare the commit set here with headSha to see whether the head
        // has moved since.
        if (latest.is_object() && latest.contains("commit") && latest["commit"].is_object()
            && str(latest, "state") != "PENDING")
            status.yourReviewCommit = str(latest["commit"], "oid");
        result.push_back(std::move(status));
    }
    co_return result;
}

Task<HostingPR> GhBackend::prDetail(HostingRepo repo, std::int64_t number)
{
    const std::string query = std::string(R"(query($owner: String!, $name: String!, $number: Int!) {
  repository(owner: $owner, name: $name) { pullRequest(number: $number) { )")
        + kPullFields + R"( } }
})";
    json variables{{"owner", repo.owner}, {"name", repo.name}, {"number", number}};
    json data = co_await graphql(query, std::move(variables));
    const json& repository = data["repository"];
    // The repository is tested first, since indexing into a value that is neither null nor an
    // object with a string key would throw a JSON error instead of this message.
    if (!repository.is_object() || !repository["pullRequest"].is_object())
        throw EngineFailure("Pull request #" + std::to_string(number) + " was not found in " + repo.slug() + ".",
                            "validation");
    co_return pullFromNode(repository["pullRequest"]);
}

Task<std::vector<HostingReview>> GhBackend::reviews(HostingRepo repo, std::int64_t number)
{
    const std::string query = R"(query($owner: String!, $name: String!, $number: Int!) {
  repository(owner: $owner, name: $name) { pullRequest(number: $number) {
    reviews(first: 100) { nodes { id author { login } state commit { oid } submittedAt } }
  } }
})";
    json variables{{"owner", repo.owner}, {"name", repo.name}, {"number", number}};
    json data = co_await graphql(query, std::move(variables));
    std::vector<HostingReview> result;
    // One branch is an lvalue and the other a temporary, so `pr` is bound to a copy whose life the
    // reference extends, not to a part of `data`. threads() and viewedState() do the same.
    const json& pr = data["repository"].is_object() ? data["repository"]["pullRequest"] : json(nullptr);
    if (!pr.is_object())
        throw EngineFailure("Pull request #" + std::to_string(number) + " was not found in " + repo.slug() + ".",
                            "validation");
    for (const auto& node : pr["reviews"].value("nodes", json::array())) {
        HostingReview review{str(node, "id"), login(node, "author"), str(node, "state"), "", str(node, "submittedAt")};
        // commitSha stays empty when GitHub names no commit, and lastReview() passes over such
        // reviews.
        if (node.contains("commit") && node["commit"].is_object())
            review.commitSha = str(node["commit"], "oid");
        result.push_back(std::move(review));
    }
    co_return result;
}

Task<nlohmann::json> GhBackend::threads(HostingRepo repo, std::int64_t number)
{
    const std::string query = std::string(R"(query($owner: String!, $name: String!, $number: Int!) {
  repository(owner: $owner, name: $name) { pullRequest(number: $number) {
    reviewThreads(first: 100) { nodes { )")
        + kThreadFields + R"( } }
  } }
})";
    json variables{{"owner", repo.owner}, {"name", repo.name}, {"number", number}};
    json data = co_await graphql(query, std::move(variables));
    const json& pr = data["repository"].is_object() ? data["repository"]["pullRequest"] : json(nullptr);
    if (!pr.is_object())
        throw EngineFailure("Pull request #" + std::to_string(number) + " was not found in " + repo.slug() + ".",
                            "validation");
    json result = json::array();
    // Up to 100 threads come back, resolved and outdated ones included; the flags on each let the
    // caller filter.
    for (const auto& node : pr["reviewThreads"].value("nodes", json::array()))
        result.push_back(threadFromNode(node));
    co_return result;
}

Task<nlohmann::json> GhBackend::checks(HostingRepo repo, std::int64_t, std::string headSha)
{
    const std::string base = "repos/" + repo.owner + "/" + repo.name + "/commits/" + headSha;
    // GitHub keeps check runs and the older commit statuses apart, so both are fetched for the
    // commit and joined into one list, runs first. The pull request number plays no part. If
    // either request fails, the whole call fails.
    json runs = co_await rest("GET", base + "/check-runs?per_page=100", std::nullopt);
    json statuses = co_await rest("GET", base + "/status", std::nullopt);
    json result = json::array();
    for (const auto& run : runs.value("check_runs", json::array())) {
        json check{{"name", str(run, "name")}, {"status", str(run, "status")}};
        // A run that has not finished has a null conclusion, so the key is left out until there is
        // a result.
        if (run.contains("conclusion") && run["conclusion"].is_string())
            check["conclusion"] = run["conclusion"];
        if (run.contains("html_url") && run["html_url"].is_string())
            check["url"] = run["html_url"];
        result.push_back(std::move(check));
    }
    for (const auto& status : statuses.value("statuses", json::array())) {
        const std::string state = str(status, "state");
        // A commit status has one state where a check run has two fields, so it is split:
        // "failure" becomes status "completed" with conclusion "failure", while "pending" stays
        // the status and gets no conclusion.
        json check{{"name", str(status, "context")}, {"status", state == "pending" ? "pending" : "completed"}};
        if (state != "pending")
            check["conclusion"] = state;
        if (status.contains("target_url") && status["target_url"].is_string())
            check["url"] = status["target_url"];
        result.push_back(std::move(check));
    }
    co_return result;
}

Task<nlohmann::json> GhBackend::reply(HostingRepo, std::int64_t, std::string threadId, std::string body)
{
    const std::string mutation = R"(mutation($thread: ID!, $body: String!) {
  addPullRequestReviewThreadReply(input: {pullRequestReviewThreadId: $thread, body: $body}) { comment { id } }
})";
    json variables{{"thread", threadId}, {"body", body}};
    // The thread id alone identifies the target, so repo and number are unused. The mutation's own
    // answer is dropped, as it holds only the new comment's id and the caller needs the whole
    // thread.
    co_await graphql(mutation, std::move(variables), true);
    const std::string query = std::string(R"(query($id: ID!) {
  node(id: $id) { ... on PullRequestReviewThread { )")
        + kThreadFields + R"( } }
})";
    json idVariables{{"id", threadId}};
    // This is sent as a read on purpose of its kind: the reply already exists, so even a 4xx here
    // must not come out as "validation", which would claim that nothing was applied.
    json data = co_await graphql(query, std::move(idVariables));
    if (!data["node"].is_object())
        throw EngineFailure("The reply was posted, but the thread could not be reloaded.");
    co_return threadFromNode(data["node"]);
}

Task<std::string> GhBackend::submitReview(HostingRepo repo, std::int64_t number, HostingReviewSubmission review)
{
    json comments = json::array();
    for (const auto& c : review.comments) {
        json comment{{"path", c.path}, {"line", c.line}, {"side", c.side}, {"body", c.body}};
        if (c.startLine) {
            comment["start_line"] = *c.startLine;
            comment["start_side"] = c.startSide.value_or(c.side);
        }
        comments.push_back(std::move(comment));
    }
    // The inline comments travel in the same request as the verdict, so one POST creates the whole
    // review. commit_id ties it to the given commit even if the branch has moved on.
    json body{{"commit_id", review.commitSha},
              {"event", review.event},
              {"body", review.body},
              {"comments", std::move(comments)}};
    const std::string endpoint
        = "repos/" + repo.owner + "/" + repo.name + "/pulls/" + std::to_string(number) + "/reviews";
    json answer = co_await rest("POST", endpoint, std::move(body), true);
    std::string url = str(answer, "html_url");
    // The review is already posted at this point, so the failure has no kind and must not be read
    // as a refusal.
    if (url.empty())
        throw EngineFailure("GitHub accepted the review but sent no link to it.");
    co_return url;
}

Task<std::map<std::string, bool>> GhBackend::viewedState(HostingRepo repo, std::int64_t number)
{
    const std::string query = R"(query($owner: String!, $name: String!, $number: Int!) {
  repository(owner: $owner, name: $name) { pullRequest(number: $number) {
    files(first: 100) { nodes { path viewerViewedState } }
  } }
})";
    json variables{{"owner", repo.owner}, {"name", repo.name}, {"number", number}};
    json data = co_await graphql(query, std::move(variables));
    std::map<std::string, bool> result;
    const json& pr = data["repository"].is_object() ? data["repository"]["pullRequest"] : json(nullptr);
    // A pull request that cannot be found gives an empty map here, where the other lookups throw.
    if (!pr.is_object())
        co_return result;
    for (const auto& node : pr["files"].value("nodes", json::array()))
        result[str(node, "path")] = str(node, "viewerViewedState") == "VIEWED";
    co_return result;
}

} // namespace quillet
