/*
 * Plays a code hosting service from a JSON file. Every call first passes through before(), which
 * can delay, hold or fail it as the fixture's "inject" object says, and then reads the file anew
 * through load(), so an edit to the fixture counts from the next call on. Replies and submitted
 * reviews never change the fixture: they are added to a journal beside it, which load() lays over
 * the data. Those two writes also end in after(), which can report a failure once the journal is
 * already saved.
 */
#include "hosting/FixtureBackend.h"

#include "core/EngineProtocol.h"
#include "core/Errors.h"
#include "core/JsonParse.h"
#include "core/MainLoop.h"
#include "core/UtcTimestamp.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

using nlohmann::json;

// GLib hands over ownership of the string, so it is copied and freed here. The ids are random and
// differ from run to run.
std::string newId(const char* prefix)
{
    gchar* uuid = g_uuid_string_random();
    std::string id = std::string(prefix) + uuid;
    g_free(uuid);
    return id;
}

// nullopt stands for any failure to read, not only for a missing file.
std::optional<std::string> readFile(const std::string& path)
{
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    // The length is passed along so that a NUL byte does not cut the text short.
    std::string text(contents, length);
    g_free(contents);
    return text;
}

// A missing key and a value of another type both give an empty string, where json's value() would
// throw on the wrong type.
std::string text(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real JSON true counts: 1 or "true" gives false.
bool flag(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

HostingPR toPR(const json& p)
{
    HostingPR pr;
    pr.number = p.value("number", std::int64_t(0));
    pr.title = text(p, "title");
    pr.author = text(p, "author");
    // Only an absent state means "open". One that is present but no string becomes empty, and then
    // matches no listing except "all" or an empty state.
    pr.state = p.contains("state") ? text(p, "state") : "open";
    pr.isDraft = flag(p, "isDraft");
    if (auto it = p.find("labels"); it != p.end() && it->is_array())
        for (const auto& label : *it)
            if (label.is_string())
                pr.labels.push_back(label.get<std::string>());
    pr.updatedAt = text(p, "updatedAt");
    pr.headRefName = text(p, "headRefName");
    pr.baseRefName = text(p, "baseRefName");
    pr.headSha = text(p, "headSha");
    pr.baseSha = text(p, "baseSha");
    pr.reviewRequested = flag(p, "reviewRequested");
    return pr;
}

HostingReview toReview(const json& r)
{
    // The values are matched to the fields by position, so their order must follow the declaration
    // of HostingReview.
    return HostingReview{text(r, "id"), text(r, "author"), text(r, "state"), text(r, "commitSha"),
                         text(r, "submittedAt")};
}

// The pointer leads into `data`, so load() can add to the pull request in place. It holds only
// while `data` lives and its list of pulls is not changed. Any missing level gives null, and of
// two pulls with the same number the first wins.
json* findPull(json& data, const std::string& slug, std::int64_t number)
{
    auto repos = data.find("repos");
    if (repos == data.end() || !repos->is_object())
        return nullptr;
    auto repo = repos->find(slug);
    if (repo == repos->end())
        return nullptr;
    auto pulls = repo->find("pulls");
    if (pulls == repo->end() || !pulls->is_array())
        return nullptr;
    for (auto& p : *pulls)
        if (p.value("number", std::int64_t(0)) == number)
            return &p;
    return nullptr;
}

} // namespace

// The journal's name is built from m_file, as `file` has been moved from by then. This needs
// m_file to be declared before m_journal. For pulls.json the journal is pulls.json.state.json.
FixtureBackend::FixtureBackend(std::string file) : m_file(std::move(file)), m_journal(m_file + ".state.json")
{
}

json FixtureBackend::loadJournal() const
{
    auto raw = readFile(m_journal);
    if (!raw)
        return json{{"replies", json::array()}, {"reviews", json::array()}};
    json journal;
    try {
        journal = parseJson(*raw);
    } catch (const DecodingError&) {
        // Null is no object, so text that does not parse and JSON of the wrong shape fail in the
        // same check below. Failing here also keeps a later save from replacing a damaged journal
        // with a nearly empty one.
        journal = nullptr;
    }
    if (!journal.is_object())
        throw EngineFailure("The hosting fixture journal is damaged.");
    // Callers index and append to both lists without asking whether they exist.
    if (!journal.contains("replies"))
        journal["replies"] = json::array();
    if (!journal.contains("reviews"))
        journal["reviews"] = json::array();
    return journal;
}

void FixtureBackend::saveJournal(const json& journal) const
{
    // Temp file, fsync, rename: a crash leaves the old or the new journal,
    // never a torn one.
    const std::string temp = m_journal + ".tmp";
    const std::string body = journal.dump(2);
    // The temp file lies in the journal's own folder, since rename() replaces a file in one step
    // only within a file system. O_TRUNC drops what an interrupted save may have left, and 0600
    // keeps the file to its owner.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EngineFailure("The hosting fixture journal could not be written.");
    std::size_t written = 0;
    while (written < body.size()) {
        ssize_t n = ::write(fd, body.data() + written, body.size() - written);
        // A signal that interrupts the write before any byte is written is no failure, so the same
        // part is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, otherwise the loop could spin without getting anywhere.
        if (n <= 0) {
            ::close(fd);
            throw EngineFailure("The hosting fixture journal could not be written.");
        }
        written += std::size_t(n);
    }
    // The order matters: the data must be on disk before the name points to it. The chain stops at
    // the first failure, which leaves the old journal under its name.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), m_journal.c_str()) != 0)
        throw EngineFailure("The hosting fixture journal could not be written.");
    // The rename is an entry in the folder, so the folder is flushed as well to make it last.
    // Errors are ignored here because the new journal is already in place.
    gchar* dir = g_path_get_dirname(m_journal.c_str());
    int dirFd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    g_free(dir);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

json FixtureBackend::load() const
{
    auto raw = readFile(m_file);
    if (!raw)
        throw EngineFailure("The hosting fixture file could not be read.");
    json data;
    try {
        data = parseJson(*raw);
    } catch (const DecodingError&) {
        data = nullptr;
    }
    // The type is tested first because value() throws on anything but an object. A fixture without
    // a version counts as version 1.
    if (!data.is_object() || data.value("version", 1) != 1)
        throw EngineFailure("The hosting fixture file is not a version 1 fixture.");
    json journal = loadJournal();
    for (const auto& entry : journal["replies"]) {
        // A journal entry may name a pull request the fixture does not have, for instance after
        // the fixture was edited. It is skipped and the load goes on.
        json* p = findPull(data, text(entry, "repo"), entry.value("number", std::int64_t(0)));
        if (!p || !p->contains("threads"))
            continue;
        for (auto& thread : (*p)["threads"])
            if (text(thread, "id") == text(entry, "threadId"))
                thread["comments"].push_back(entry["comment"]);
    }
    // Journal reviews go after the fixture's own, in the order they were submitted.
    // reviewStatuses() relies on that order to find the latest one.
    for (const auto& entry : journal["reviews"]) {
        json* p = findPull(data, text(entry, "repo"), entry.value("number", std::int64_t(0)));
        if (!p)
            continue;
        if (!p->contains("reviews"))
            (*p)["reviews"] = json::array();
        (*p)["reviews"].push_back(entry["review"]);
        if (!p->contains("threads"))
            (*p)["threads"] = json::array();
        // Threads opened by a review become threads of the pull request, so threads() returns them
        // with the others.
        for (const auto& thread : entry.value("threads", json::array()))
            (*p)["threads"].push_back(thread);
    }
    return data;
}

// Applies the rule injected for a call: first the delay, then the gate file, then the failure. The
// strings are taken by value so that the coroutine owns them across its waits.
Task<void> FixtureBackend::before(std::string method, std::string alias)
{
    json data = load();
    const json* rule = nullptr;
    // A rule under the backend's own method name wins over one under the engine's name for the
    // request. An empty alias means there is no second name to look up.
    if (auto inject = data.find("inject"); inject != data.end() && inject->is_object()) {
        if (auto it = inject->find(method); it != inject->end() && it->is_object())
            rule = &*it;
        else if (auto it2 = inject->find(alias); !alias.empty() && it2 != inject->end() && it2->is_object())
            rule = &*it2;
    }
    if (!rule)
        co_return;
    json copy = *rule;
    if (auto delay = copy.value("delayMs", std::int64_t(0)); delay > 0)
        co_await sleepFor(std::chrono::milliseconds(delay));
    // A test holds the call until it has done what must come first, however
    // slow the machine; a minute at most, so a forgotten gate cannot hang.
    if (auto gate = copy.find("untilFile"); gate != copy.end() && gate->is_string()) {
        const std::string path = gate->get<std::string>();
        // 6000 waits of 10 ms make 60 seconds. After that the call goes on even if the file never
        // appeared.
        for (int tries = 0; tries < 6000 && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++tries)
            co_await sleepFor(std::chrono::milliseconds(10));
    }
    // An uncertain failure is left to after(), which runs once the write is done. Calls that only
    // read never get there, so for them such a message has no effect.
    if (copy.contains("message") && copy["message"].is_string() && !flag(copy, "uncertain")) {
        std::optional<std::string> kind;
        if (copy.contains("kind") && copy["kind"].is_string())
            kind = copy["kind"].get<std::string>();
        throw EngineFailure(copy["message"].get<std::string>(), kind);
    }
}

// Must be called after saveJournal(), as it stands for a write that went through although its
// answer was lost. The error carries no kind, even when the rule names one.
void FixtureBackend::after(const std::string& method, const std::string& alias) const
{
    json data = load();
    auto inject = data.find("inject");
    if (inject == data.end() || !inject->is_object())
        return;
    const json* rule = nullptr;
    if (auto it = inject->find(method); it != inject->end() && it->is_object())
        rule = &*it;
    else if (auto it2 = inject->find(alias); it2 != inject->end() && it2->is_object())
        rule = &*it2;
    // The write happened; whatever the fixture says, this is not a refusal.
    if (rule && flag(*rule, "uncertain") && rule->contains("message") && (*rule)["message"].is_string())
        throw EngineFailure((*rule)["message"].get<std::string>());
}

const json& FixtureBackend::pull(const json& data, const HostingRepo& repo, std::int64_t number)
{
    // The cast only lets findPull() be shared with load(), and nothing is changed through it here.
    // The returned reference points into `data`, which the caller must keep alive while using it.
    json* p = findPull(const_cast<json&>(data), repo.slug(), number);
    if (!p)
        throw EngineFailure("Pull request #" + std::to_string(number) + " was not found in " + repo.slug() + ".",
                            "validation");
    return *p;
}

Task<HostingEnvironment> FixtureBackend::environment()
{
    co_await before("environment", EngineMethod::checkEnvironment);
    json data = load();
    // Both default to true, so a fixture has to say so when the tool is to be missing or signed
    // out.
    co_return HostingEnvironment{data.value("gh", true), data.value("ghAuthed", true)};
}

Task<std::string> FixtureBackend::viewer()
{
    co_await before("viewer", "");
    json data = load();
    // The same default is used wherever this class needs the viewer, so reviews submitted through
    // it count as the viewer's own in reviewStatuses().
    co_return data.value("viewer", std::string("reviewer"));
}

Task<std::vector<HostingPR>> FixtureBackend::listPRs(HostingRepo repo, std::string state)
{
    co_await before("listPRs", EngineMethod::listPRs);
    // One repository's listing may fail on its own ("listPRs:owner/name").
    co_await before("listPRs:" + repo.slug(), "");
    json data = load();
    std::vector<HostingPR> result;
    auto repos = data.find("repos");
    // A repository the fixture does not know has an empty listing. Calls for a single pull request
    // fail instead, through pull().
    if (repos == data.end() || !repos->contains(repo.slug()))
        co_return result;
    // value() returns a copy, which the loop keeps alive until it ends.
    for (const auto& p : (*repos)[repo.slug()].value("pulls", json::array())) {
        HostingPR pr = toPR(p);
        if (state == "all" || pr.state == state)
            result.push_back(std::move(pr));
    }
    co_return result;
}

Task<std::vector<HostingReviewStatus>> FixtureBackend::reviewStatuses(HostingRepo repo, std::string state)
{
    co_await before("reviewStatuses", EngineMethod::reviewStatuses);
    json data = load();
    const std::string me = data.value("viewer", std::string("reviewer"));
    std::vector<HostingReviewStatus> result;
    auto repos = data.find("repos");
    if (repos == data.end() || !repos->contains(repo.slug()))
        co_return result;
    for (const auto& p : (*repos)[repo.slug()].value("pulls", json::array())) {
        HostingPR pr = toPR(p);
        if (state != "all" && pr.state != state)
            continue;
        HostingReviewStatus status;
        status.prNumber = pr.number;
        status.headSha = pr.headSha;
        status.reviewRequested = pr.reviewRequested;
        for (const auto& r : p.value("reviews", json::array())) {
            HostingReview review = toReview(r);
            // Later reviews overwrite earlier ones: if the viewer reviewed commit A and then B, B
            // remains. Pending reviews are not submitted yet and do not count, nor do those
            // without a commit.
            if (review.author == me && review.state != "PENDING" && !review.commitSha.empty())
                status.yourReviewCommit = review.commitSha;
        }
        result.push_back(std::move(status));
    }
    co_return result;
}

Task<HostingPR> FixtureBackend::prDetail(HostingRepo repo, std::int64_t number)
{
    co_await before("prDetail", EngineMethod::openPR);
    json data = load();
    co_return toPR(pull(data, repo, number));
}

Task<std::vector<HostingReview>> FixtureBackend::reviews(HostingRepo repo, std::int64_t number)
{
    co_await before("reviews", "");
    json data = load();
    std::vector<HostingReview> result;
    // pull() throws for an unknown pull request, so an empty list means that it exists and has no
    // reviews.
    for (const auto& r : pull(data, repo, number).value("reviews", json::array()))
        result.push_back(toReview(r));
    co_return result;
}

Task<nlohmann::json> FixtureBackend::threads(HostingRepo repo, std::int64_t number)
{
    co_await before("threads", EngineMethod::getThreads);
    json data = load();
    co_return pull(data, repo, number).value("threads", json::array());
}

// The last parameter has no name because it is not used: the checks listed for the pull request
// are returned whatever the caller passes.
Task<nlohmann::json> FixtureBackend::checks(HostingRepo repo, std::int64_t number, std::string)
{
    co_await before("checks", EngineMethod::getChecks);
    json data = load();
    co_return pull(data, repo, number).value("checks", json::array());
}

Task<nlohmann::json> FixtureBackend::reply(HostingRepo repo, std::int64_t number, std::string threadId,
                                           std::string body)
{
    co_await before("reply", EngineMethod::replyToThread);
    json data = load();
    const json& p = pull(data, repo, number);
    // Points into `data`, which must stay unchanged until the thread is copied below.
    const json* thread = nullptr;
    if (auto threads = p.find("threads"); threads != p.end() && threads->is_array())
        for (const auto& t : *threads)
            if (text(t, "id") == threadId)
                thread = &t;
    // Checked before the journal is touched, so a refused reply leaves nothing behind.
    if (!thread)
        throw EngineFailure("This thread is not part of the pull request.", "validation");
    json comment{{"id", newId("FC_")},
                 {"author", data.value("viewer", std::string("reviewer"))},
                 {"body", body},
                 {"createdAt", utcTimestampNow()}};
    // saveJournal() writes the whole file, so the earlier entries have to be read in first or they
    // would be lost.
    json journal = loadJournal();
    journal["replies"].push_back(
        json{{"repo", repo.slug()}, {"number", number}, {"threadId", threadId}, {"comment", comment}});
    saveJournal(journal);
    after("reply", EngineMethod::replyToThread);
    // The answer is a copy of the thread with the very comment that went into the journal, so its
    // id and time agree with what was saved.
    json updated = *thread;
    updated["comments"].push_back(comment);
    co_return updated;
}

Task<std::string> FixtureBackend::submitReview(HostingRepo repo, std::int64_t number, HostingReviewSubmission review)
{
    co_await before("submitReview", EngineMethod::submitReview);
    json data = load();
    // Called for its check: an unknown pull request throws here, before anything is written.
    const json& p = pull(data, repo, number);
    const std::string me = data.value("viewer", std::string("reviewer"));
    const std::string now = utcTimestampNow();
    json journal = loadJournal();
    // Counts the reviews in the journal across all repositories, before this one is added. With
    // two already there, the new one gets 3, which ends the returned address.
    const std::size_t sequence = journal["reviews"].size() + 1;
    // Maps the event a client submits to the state the finished review shows. An event not listed
    // here is recorded as COMMENTED.
    static const std::map<std::string, std::string> states{
        {"COMMENT", "COMMENTED"}, {"APPROVE", "APPROVED"}, {"REQUEST_CHANGES", "CHANGES_REQUESTED"}};
    auto state = states.find(review.event);
    json record{{"id", newId("FR_")},
                {"author", me},
                {"state", state != states.end() ? state->second : "COMMENTED"},
                {"commitSha", review.commitSha},
                {"submittedAt", now},
                {"body", review.body}};
    json newThreads = json::array();
    for (const auto& c : review.comments) {
        // Each comment of the review opens a thread of its own, with that comment as its first.
        // All of them share the review's time stamp.
        json thread{{"id", newId("FT_")},
                    {"path", c.path},
                    {"line", c.line},
                    {"side", c.side},
                    {"isResolved", false},
                    {"isOutdated", false},
                    {"comments",
                     json::array({json{{"id", newId("FC_")}, {"author", me}, {"body", c.body}, {"createdAt", now}}})}};
        // For a comment on a single line the key is left out, not set to null.
        if (c.startLine)
            thread["startLine"] = *c.startLine;
        newThreads.push_back(std::move(thread));
    }
    // The review and its threads form one entry, so a single save stores both or neither.
    journal["reviews"].push_back(
        json{{"repo", repo.slug()}, {"number", number}, {"review", record}, {"threads", newThreads}});
    saveJournal(journal);
    after("submitReview", EngineMethod::submitReview);
    (void)p;
    co_return "https://github.com/" + repo.slug() + "/pull/" + std::to_string(number) + "#pullrequestreview-"
        + std::to_string(sequence);
}

Task<std::map<std::string, bool>> FixtureBackend::viewedState(HostingRepo repo, std::int64_t number)
{
    co_await before("viewedState", EngineMethod::syncViewed);
    json data = load();
    std::map<std::string, bool> result;
    const json& p = pull(data, repo, number);
    // Values that are not booleans are skipped. A path the fixture does not list is absent from
    // the result, which is not the same as false.
    if (auto it = p.find("viewed"); it != p.end() && it->is_object())
        for (auto& [path, value] : it->items())
            if (value.is_boolean())
                result[path] = value.get<bool>();
    co_return result;
}

} // namespace quillet
