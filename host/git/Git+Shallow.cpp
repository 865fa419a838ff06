// Shallow clones: a pull request whose merge base lies beyond the clone's
// history gets that history from origin, a growing step at a time.

#include "git/Git.h"

#include "core/Errors.h"

#include <exception>

namespace quillet {

namespace {

// The first step, and the most commits the engine adds past the clone's
// history for one pull request: a clone made with --depth reaches a long
// way back after a few steps, and one that needs more is better made whole
// by the reviewer, who sees the cost.
constexpr int kFirstDeepening = 100;
constexpr int kMostDeepening = 10000;

std::string unshallowAdvice(const std::string& repoPath)
{
    return " Run git fetch --unshallow in " + repoPath + ", then open the pull request again.";
}

} // namespace

Task<bool> Git::isShallow(std::string repoPath)
{
    std::vector<std::string> args{"rev-parse", "--is-shallow-repository"};
    ProcessResult answered = co_await run(std::move(repoPath), std::move(args));
    co_return answered.ok() && answered.out.starts_with("true");
}

Task<std::optional<std::string>> Git::deepenToMergeBase(std::string repoPath, std::string base, std::string head)
{
    if (!isFullSha(base) || !isFullSha(head))
        co_return std::nullopt;
    co_await lockRepo(repoPath);
    std::optional<std::string> mergeBaseFound;
    bool unreachable = false;
    bool whole = false;
    std::exception_ptr failure;
    try {
        int added = 0;
        for (int step = kFirstDeepening; added < kMostDeepening; step *= 2) {
            // Both ids are in the clone already; asking for them names
            // what to deepen. Only ids reach the command line.
            std::vector<std::string> args{
                "fetch",  "--quiet", "--no-tags", "--deepen=" + std::to_string(step), "--end-of-options",
                "origin", base,      head};
            ProcessResult fetched = co_await run(repoPath, std::move(args));
            if (!fetched.ok()) {
                unreachable = true;
                break;
            }
            added += step;
            mergeBaseFound = co_await mergeBase(repoPath, base, head);
            if (mergeBaseFound)
                break;
            if (!co_await isShallow(repoPath)) {
                whole = true; // the whole history holds no merge base
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    unlockRepo(repoPath);
    if (failure)
        std::rethrow_exception(failure);
    if (mergeBaseFound || whole)
        co_return mergeBaseFound;
    const std::string lead
        = "The merge base of this pull request lies beyond the history of the shallow clone at " + repoPath;
    if (unreachable)
        throw EngineFailure(lead + ", and the engine could not fetch more of it from origin."
                            + unshallowAdvice(repoPath));
    throw EngineFailure(lead + ", more than " + std::to_string(kMostDeepening) + " commits back."
                        + unshallowAdvice(repoPath));
}

} // namespace quillet
