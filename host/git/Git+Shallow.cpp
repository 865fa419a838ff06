// Shallow clones: a pull request whose merge base lies beyond the clone's
// history, whose commits the history stops inside of, or whose base's
// history stops above commits its head brought in, gets that history from
// origin, a growing step at a time.

#include "git/Git.h"

#include "git/SplitText.h"

#include "core/Errors.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

namespace quillet {

namespace {

// The first step, and the most commits the engine adds past the clone's
// history for one pull request: a clone made with --depth reaches a long
// way back after a few steps, and one that needs more is better made whole
// by the reviewer, who sees the cost.
constexpr int kFirstDeepening = 100;
constexpr int kMostDeepening = 10000;

std::string unshallowAdvice(const std::string& repoPath, const std::string& then = "open the pull request again")
{
    return " Run git fetch --unshallow in " + repoPath + ", then " + then + ".";
}

} // namespace

Task<bool> Git::isShallow(std::string repoPath)
{
    std::vector<std::string> args{"rev-parse", "--is-shallow-repository"};
    ProcessResult answered = co_await run(std::move(repoPath), std::move(args));
    co_return answered.ok() && answered.out.starts_with("true");
}

Task<Git::Deepening> Git::deepenUntil(std::string repoPath, std::string base, std::string head,
                                      std::function<Task<bool>()> reached)
{
    co_await lockRepo(repoPath);
    Deepening outcome = Deepening::bounded;
    std::exception_ptr failure;
    try {
        // A request that held the lock before this one may have deepened
        // the history enough.
        if (co_await reached())
            outcome = Deepening::reached;
        int added = 0;
        for (int step = kFirstDeepening; outcome == Deepening::bounded && added < kMostDeepening; step *= 2) {
            // Both ids are in the clone already; asking for them names
            // what to deepen. Only ids reach the command line.
            std::vector<std::string> args{
                "fetch",  "--quiet", "--no-tags", "--deepen=" + std::to_string(step), "--end-of-options",
                "origin", base,      head};
            ProcessResult fetched = co_await run(repoPath, std::move(args));
            if (!fetched.ok()) {
                outcome = Deepening::unreachable;
                break;
            }
            added += step;
            if (co_await reached())
                outcome = Deepening::reached;
            else if (!co_await isShallow(repoPath))
                outcome = Deepening::whole;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    unlockRepo(repoPath);
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

Task<std::optional<std::string>> Git::deepenToMergeBase(std::string repoPath, std::string base, std::string head)
{
    if (!isFullSha(base) || !isFullSha(head))
        co_return std::nullopt;
    std::optional<std::string> mergeBaseFound;
    const std::function<Task<bool>()> found = [&]() -> Task<bool> {
        mergeBaseFound = co_await mergeBase(repoPath, base, head);
        co_return mergeBaseFound.has_value();
    };
    const Deepening outcome = co_await deepenUntil(repoPath, base, head, found);
    // Once the clone is whole, its whole history holds no merge base.
    if (outcome == Deepening::reached || outcome == Deepening::whole)
        co_return mergeBaseFound;
    const std::string lead
        = "The merge base of this pull request lies beyond the history of the shallow clone at " + repoPath;
    if (outcome == Deepening::unreachable)
        throw EngineFailure(lead + ", and the engine could not fetch more of it from origin."
                            + unshallowAdvice(repoPath));
    throw EngineFailure(lead + ", more than " + std::to_string(kMostDeepening) + " commits back."
                        + unshallowAdvice(repoPath));
}

Task<bool> Git::walkReachesShallowEnd(std::string repoPath, std::string head, std::string mergeBase)
{
    const PlainView view = co_await plainView(repoPath);
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(view.shallow.c_str(), &text, &size, nullptr))
        co_return false; // not shallow (any more)
    const CommitIdSet ends(std::string(text, size));
    g_free(text);
    // The range's commits, not the clone's: a fetch moves the shallow end.
    std::vector<std::string> args{"rev-list", "--end-of-options", head, "^" + mergeBase, "--"};
    ProcessResult walked = co_await run(repoPath, std::move(args));
    if (!walked.ok())
        co_return false; // a commit is missing: nothing to deepen towards
    for (std::string_view id : splitAt(walked.out, '\n'))
        if (ends.contains(id))
            co_return true;
    co_return false;
}

// Where the base's history is cut, the walk cannot leave out the commits
// beyond the cut: a head that merged the base after forking behind it
// brought its fork point and all below it with its fetch, and they would be
// listed as the pull request's. Such commits are found where they show: a
// first commit of the whole history, or one no newer than the base's cut.
Task<bool> Git::walkMayHoldBaseHistory(std::string repoPath, std::string head, std::string mergeBase)
{
    const PlainView view = co_await plainView(repoPath);
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(view.shallow.c_str(), &text, &size, nullptr))
        co_return false;
    const CommitIdSet ends(std::string(text, size));
    g_free(text);
    // "<committer time> <id> <parent>…" of each commit.
    struct Listed {
        gint64 time = 0;
        std::string_view id;
        bool first = false; // no parents
    };
    const auto parse = [](std::string_view line) {
        const auto fields = splitAt(line, ' ');
        Listed listed;
        if (fields.size() >= 2) {
            listed.time = g_ascii_strtoll(std::string(fields[0]).c_str(), nullptr, 10);
            listed.id = fields[1];
            listed.first = fields.size() == 2;
        }
        return listed;
    };
    std::vector<std::string> baseArgs{"rev-list", "--timestamp", "--end-of-options", mergeBase, "--"};
    ProcessResult based = co_await run(repoPath, std::move(baseArgs));
    if (!based.ok())
        co_return false;
    std::optional<gint64> cut;
    for (std::string_view line : splitAt(based.out, '\n')) {
        const Listed listed = parse(line);
        if (!listed.id.empty() && ends.contains(listed.id))
            cut = std::max(cut.value_or(listed.time), listed.time);
    }
    if (!cut)
        co_return false; // the base's history is whole
    std::vector<std::string> args{"rev-list", "--timestamp",   "--parents", "--end-of-options",
                                  head,       "^" + mergeBase, "--"};
    ProcessResult walked = co_await run(repoPath, std::move(args));
    if (!walked.ok())
        co_return false;
    for (std::string_view line : splitAt(walked.out, '\n')) {
        const Listed listed = parse(line);
        if (listed.id.empty())
            continue;
        if ((listed.first && !ends.contains(listed.id)) || listed.time <= *cut)
            co_return true;
    }
    co_return false;
}

Task<std::optional<std::string>> Git::deepenPullRequestCommits(std::string repoPath, std::string base, std::string head,
                                                               std::string mergeBase)
{
    if (!isFullSha(base) || !isFullSha(head) || !isFullSha(mergeBase))
        co_return std::nullopt;
    // A clone that is not shallow costs no git run here.
    const PlainView view = co_await plainView(repoPath);
    if (!g_file_test(view.shallow.c_str(), G_FILE_TEST_EXISTS))
        co_return std::nullopt;
    const std::function<Task<bool>()> cut = [&]() -> Task<bool> {
        if (co_await walkReachesShallowEnd(repoPath, head, mergeBase))
            co_return true;
        co_return co_await walkMayHoldBaseHistory(repoPath, head, mergeBase);
    };
    if (!co_await cut())
        co_return std::nullopt; // the fetch lock is taken only to deepen
    const std::function<Task<bool>()> whole = [&]() -> Task<bool> {
        const bool stillCut = co_await cut();
        co_return !stillCut;
    };
    const Deepening outcome = co_await deepenUntil(repoPath, base, head, whole);
    if (outcome == Deepening::reached || outcome == Deepening::whole)
        co_return std::nullopt;
    const std::string lead
        = "This list misses commits of the pull request: the shallow clone at " + repoPath + " holds only part of them";
    const std::string advice = unshallowAdvice(repoPath, "refresh the commits");
    if (outcome == Deepening::unreachable)
        co_return lead + ", and the engine could not fetch more of its history from origin." + advice;
    co_return lead + ", and " + std::to_string(kMostDeepening) + " more commits of its history from origin did not "
        + "complete them." + advice;
}

} // namespace quillet
