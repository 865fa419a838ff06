// Fetches of a pull request's commits from origin, one at a time per clone.

#include "git/Git.h"

#include "git/CloneFaults.h"

#include "core/Errors.h"
#include "core/OneShot.h"

#include <deque>
#include <functional>
#include <memory>

namespace quillet {

Task<void> Git::lockRepo(std::string repoPath)
{
    auto it = m_repoLocks.find(repoPath);
    if (it == m_repoLocks.end()) {
        m_repoLocks.emplace(repoPath, std::deque<std::function<void()>>{});
        co_return;
    }
    auto shot = std::make_shared<OneShot<void>>();
    it->second.push_back([shot] { shot->setValue(); });
    Task<void> waiting = shot->wait();
    co_await std::move(waiting);
}

void Git::unlockRepo(const std::string& repoPath)
{
    auto it = m_repoLocks.find(repoPath);
    if (it == m_repoLocks.end())
        return;
    if (it->second.empty()) {
        m_repoLocks.erase(it);
        return;
    }
    auto next = std::move(it->second.front());
    it->second.pop_front();
    next(); // the lock passes to the next waiter
}

Task<Git::FetchedCommits> Git::fetchPull(std::string repoPath, int prNumber, std::vector<std::string> shas)
{
    co_await lockRepo(repoPath);
    FetchedCommits fetched;
    std::optional<std::vector<std::string>> missing;
    // The first failed fetch tells whether the clone itself is at fault.
    const auto note = [&fetched](const ProcessResult& result) {
        if (!result.ok() && !fetched.cloneFault)
            fetched.cloneFault = cloneFault(result.err);
    };
    try {
        // Only a number refspec and SHAs reach the command line: branch
        // names come from the hosting service and are not trusted.
        const std::string n = std::to_string(prNumber);
        std::vector<std::string> args{"fetch", "--no-tags", "--quiet", "origin",
                                      "+refs/pull/" + n + "/head:refs/quillet/pull/" + n + "/head"};
        const ProcessResult byNumber = co_await run(repoPath, std::move(args));
        note(byNumber);
        std::vector<std::string> left = co_await missingCommits(repoPath, shas);
        bool fetchedAny = false;
        for (const auto& sha : left) {
            if (!isFullSha(sha))
                continue;
            std::vector<std::string> args{"fetch", "--no-tags", "--quiet", "origin", sha};
            const ProcessResult bySha = co_await run(repoPath, std::move(args));
            note(bySha);
            fetchedAny = true;
        }
        if (fetchedAny)
            left = co_await missingCommits(repoPath, std::move(left));
        missing = std::move(left);
    } catch (...) {
        // A failed fetch shows up as a missing commit.
    }
    unlockRepo(repoPath);
    if (!missing)
        missing = co_await missingCommits(std::move(repoPath), std::move(shas));
    fetched.missing = std::move(*missing);
    co_return fetched;
}

} // namespace quillet
