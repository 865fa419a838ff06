// History walks: which commits a clone has, merge bases, ancestry and the
// commits of a range.

#include "git/Git.h"
#include "git/SplitText.h"

#include "core/Errors.h"

#include <algorithm>

namespace quillet {

namespace {

// git could not walk the commits asked for: the answer is "unknown", and
// nothing of it is kept.
struct WalkFailed {};

} // namespace

CommitIdSet::CommitIdSet(std::string lines) : m_text(std::move(lines))
{
    std::size_t pos = 0;
    while (pos < m_text.size()) {
        std::size_t end = m_text.find('\n', pos);
        if (end == std::string::npos)
            end = m_text.size();
        if (end > pos)
            m_starts.push_back(pos);
        pos = end + 1;
    }
    std::sort(m_starts.begin(), m_starts.end(), [this](std::size_t a, std::size_t b) { return idAt(a) < idAt(b); });
}

std::string_view CommitIdSet::idAt(std::size_t start) const
{
    std::string_view text(m_text);
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool CommitIdSet::contains(std::string_view id) const
{
    auto it = std::lower_bound(m_starts.begin(), m_starts.end(), id,
                               [this](std::size_t start, std::string_view wanted) { return idAt(start) < wanted; });
    return it != m_starts.end() && idAt(*it) == id;
}

Task<bool> Git::hasCommit(std::string repoPath, std::string sha)
{
    if (!isFullSha(sha))
        co_return false;
    std::vector<std::string> args{"cat-file", "-e", "--end-of-options", sha + "^{commit}"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    co_return result.ok();
}

Task<std::vector<std::string>> Git::missingCommits(std::string repoPath, std::vector<std::string> shas)
{
    std::string input;
    for (const auto& sha : shas)
        if (isFullSha(sha))
            input += sha + "^{commit}\n";
    if (input.empty())
        co_return shas;
    // One line per asked id, in order: "commit" when it names one, else the
    // name followed by " missing" (a tree or blob does not peel to one).
    std::vector<std::string> args{"cat-file", "--batch-check=%(objecttype)"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args), std::move(input));
    std::vector<std::string_view> lines;
    std::string_view rest(result.out);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::vector<std::string> missing;
    std::size_t line = 0;
    for (auto& sha : shas) {
        if (!isFullSha(sha)) {
            missing.push_back(std::move(sha));
            continue;
        }
        // A failed run tells nothing: every asked commit counts as missing.
        const bool present = result.ok() && line < lines.size() && lines[line] == "commit";
        ++line;
        if (!present)
            missing.push_back(std::move(sha));
    }
    co_return missing;
}

Task<std::optional<std::string>> Git::mergeBase(std::string repoPath, std::string a, std::string b)
{
    if (!isFullSha(a) || !isFullSha(b))
        co_return std::nullopt;
    std::vector<std::string> args{"merge-base", "--end-of-options", a, b};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    if (!result.ok())
        co_return std::nullopt;
    std::string sha = firstLine(result.out);
    if (!isFullSha(sha))
        co_return std::nullopt;
    co_return sha;
}

Task<bool> Git::isAncestor(std::string repoPath, std::string ancestor, std::string descendant)
{
    Task<GitAncestry> asking = ancestry(std::move(repoPath), std::move(ancestor), std::move(descendant));
    co_return co_await std::move(asking) == GitAncestry::ancestor;
}

Task<GitAncestry> Git::ancestry(std::string repoPath, std::string ancestor, std::string descendant)
{
    if (!isFullSha(ancestor) || !isFullSha(descendant))
        co_return GitAncestry::unknown;
    std::vector<std::string> args{"merge-base", "--is-ancestor", "--end-of-options", ancestor, descendant};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    // 1 is git's "no"; any other failure (128 for a missing commit) is not
    // an answer.
    if (result.exited && result.exitStatus == 0)
        co_return GitAncestry::ancestor;
    if (result.exited && result.exitStatus == 1)
        co_return GitAncestry::notAncestor;
    co_return GitAncestry::unknown;
}

Task<std::optional<CommitIdSet>> Git::commitsOnlyIn(std::string repoPath, std::string tip, std::string base)
{
    if (!isFullSha(tip) || !isFullSha(base))
        co_return std::nullopt;
    // A shallow clone's history ends where its shallow file says, and a
    // fetch may move that end: its walks are not kept.
    bool keep = false;
    try {
        const PlainView view = co_await plainView(repoPath);
        keep = !g_file_test(view.shallow.c_str(), G_FILE_TEST_EXISTS);
    } catch (const EngineFailure&) {
        // Not a clone git can read: the walk fails as well.
    }
    try {
        if (!keep) {
            Task<CommitIdSet> walking = walkCommitsOnlyIn(std::move(repoPath), std::move(tip), std::move(base));
            co_return co_await std::move(walking);
        }
        std::string key = repoPath + '\0' + tip + '\0' + base;
        const std::function<Task<CommitIdSet>()> walk = [&] {
            return walkCommitsOnlyIn(std::move(repoPath), std::move(tip), std::move(base));
        };
        Task<CommitIdSet> shared = m_commitsOnlyIn.get(std::move(key), walk);
        co_return co_await std::move(shared);
    } catch (const WalkFailed&) {
        // A commit is missing; a later fetch may bring it, so nothing is kept.
        co_return std::nullopt;
    }
}

Task<CommitIdSet> Git::walkCommitsOnlyIn(std::string repoPath, std::string tip, std::string base)
{
    std::vector<std::string> args{"rev-list", "--end-of-options", tip, "^" + base, "--"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    if (!result.ok())
        throw WalkFailed();
    co_return CommitIdSet(std::move(result.out));
}

Task<std::vector<GitCommitLinks>> Git::commitLinks(std::string repoPath, std::string range)
{
    std::vector<std::string> args{"rev-list",       "--parents", "--topo-order", "--reverse", "--end-of-options",
                                  std::move(range), "--"};
    std::string out = co_await capture(std::move(repoPath), std::move(args));
    std::vector<GitCommitLinks> commits;
    commits.reserve(std::size_t(std::count(out.begin(), out.end(), '\n')) + 1);
    std::string_view rest(out);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        GitCommitLinks commit;
        while (!line.empty()) {
            std::size_t space = line.find(' ');
            std::string_view id = line.substr(0, space);
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            if (id.empty())
                continue;
            if (commit.sha.empty())
                commit.sha = id;
            else
                commit.parents.emplace_back(id);
        }
        if (!commit.sha.empty())
            commits.push_back(std::move(commit));
    }
    co_return commits;
}

} // namespace quillet
