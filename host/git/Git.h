#pragma once

#include "core/Task.h"
#include "git/SharedResults.h"
#include "process/ProcessRunner.h"

#include <cstdint>
#include <map>
#include <memory>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// One entry of `git diff --raw -z`, joined with its `--numstat -z` counts.
// Paths are the names requests and records use (PathNames); git's own
// bytes are kept beside a name that differs from them.
struct GitDiffEntry {
    char status = 'M';                  // A, D, M, R, C, T
    std::string path;                   // new path (the old one for a deletion)
    std::optional<std::string> oldPath; // set for renames and copies
    std::string oldBlob;                // all zeros when absent
    std::string newBlob;                // all zeros when absent
    std::string oldMode;
    std::string newMode;
    bool binary = false; // numstat reported "-"
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    std::optional<std::string> rawPath{};    // git's bytes of `path`, when not UTF-8
    std::optional<std::string> rawOldPath{}; // git's bytes of `oldPath`, when not UTF-8

    // What git calls the files: for its command lines and its outputs.
    const std::string& gitPath() const { return rawPath ? *rawPath : path; }
    std::optional<std::string> gitOldPath() const { return rawOldPath ? rawOldPath : oldPath; }
};

// One path's `git diff --numstat`: its line counts, or that it is binary.
struct GitNumstat {
    bool binary = false;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
};

// The file list of git diff --raw (no counts) with the unified patch of
// the same two revisions.
struct GitDiff {
    std::vector<GitDiffEntry> entries;
    std::string patch;
};

// Whether one commit is an ancestor of another, as `merge-base
// --is-ancestor` answers; unknown when git cannot tell (a commit is
// missing).
enum class GitAncestry { ancestor, notAncestor, unknown };

// A commit with its parents, first parent first.
struct GitCommitLinks {
    std::string sha;
    std::vector<std::string> parents;
};

// Commit ids as git lists them, one per line, kept in that one text: a set
// of many thousand ids costs a few allocations, not two per id.
class CommitIdSet {
public:
    explicit CommitIdSet(std::string lines);

    bool contains(std::string_view id) const;
    std::size_t size() const { return m_starts.size(); }

private:
    std::string_view idAt(std::size_t start) const;

    std::string m_text;
    std::vector<std::size_t> m_starts; // where each id starts, in id order
};

// git for the engine: every run takes an argument list, the hardened
// options and a scrubbed environment, so that nothing in a clone's
// configuration or in request input can run code or change the command.
// The user's own ways to reach the remote stay in force (ssh command,
// credential helper, askpass, proxies, URL rewrites): fetching a private
// repository needs them.
//
// Commands that compare or merge contents (diff, merge-tree) read the
// clone's objects through a bare repository of the engine's own, so that
// no attribute file of the clone (its checked-out .gitattributes, its
// info/attributes) and no setting of its configuration can turn files
// binary, name a driver program or change a hunk. Git 2.39 cannot take
// attributes from a commit, so those runs use none: the answer is git's
// own for the two trees.
class Git {
public:
    explicit Git(std::string dataDir);
    Git(const Git&) = delete;
    Git& operator=(const Git&) = delete;

    // A full 40- or 64-digit lower-case hex object id.
    static bool isFullSha(const std::string& text);

    // Runs `git <hardened options> <args>` in `repoPath`. Callers put
    // `--end-of-options` before revisions and paths after `--`.
    // `extraEnv` adds to or overrides the hardened environment.
    Task<ProcessResult> run(std::string repoPath, std::vector<std::string> args,
                            std::optional<std::string> stdinData = std::nullopt,
                            std::size_t stdoutCap = std::size_t(256) << 20,
                            std::map<std::string, std::optional<std::string>> extraEnv = {});
    // As run, but a failed run throws EngineFailure with git's message.
    Task<std::string> capture(std::string repoPath, std::vector<std::string> args);

    // The sentence capture throws for a failed run.
    static std::string failureText(const ProcessResult& result);
    // The hardened prefix and the environment edits, exposed for tests.
    static std::vector<std::string> hardenedOptions();
    // Options that go right after the subcommand's name.
    static std::vector<std::string> commandOptions(std::string_view command);
    static std::map<std::string, std::optional<std::string>> hardenedEnvironment();
    // Whether a command runs on the engine's plain view of the clone.
    static bool readsThroughPlainView(std::string_view command);
    // Environment entries (GIT_CONFIG_COUNT and its keys and values) that
    // carry `settings` to git and to every git it starts; unlike -c they
    // take any subsection name as it is.
    static std::map<std::string, std::optional<std::string>>
    configEnvironment(const std::vector<std::pair<std::string, std::string>>& settings);
    // The tree `git merge-tree --write-tree` makes of two commits, or
    // nullopt when git cannot merge them; no merge driver runs.
    Task<std::optional<std::string>> mergeTree(std::string repoPath, std::string ours, std::string theirs);

    // `git --version` answers; false when git is missing.
    Task<bool> available();
    // The work tree top of the clone containing `path`, or nullopt with
    // git's messages saying why there is none.
    struct TopLevel {
        std::optional<std::string> path;
        std::string gitError;
    };
    Task<TopLevel> topLevel(std::string path);
    // The configured URL of remote "origin" (as configured, before insteadOf).
    Task<std::optional<std::string>> originUrl(std::string repoPath);
    // Whether the object is a commit present in the clone.
    Task<bool> hasCommit(std::string repoPath, std::string sha);
    // Those of `shas` that are not commits present in the clone, in their
    // order, from one git run however many there are.
    Task<std::vector<std::string>> missingCommits(std::string repoPath, std::vector<std::string> shas);
    // Those of the asked commits still missing after a fetch, and what
    // git said is wrong with the clone itself when a fetch failed over it
    // (cloneFault), rather than over its remote.
    struct FetchedCommits {
        std::vector<std::string> missing;
        std::optional<std::string> cloneFault;
    };
    // Fetches the pull request's head by number refspec and, when given,
    // extra commits by SHA, under the repository's fetch lock. Failures
    // are not thrown: the answer names those of `shas` still missing.
    Task<FetchedCommits> fetchPull(std::string repoPath, int prNumber, std::vector<std::string> shas);
    Task<std::optional<std::string>> mergeBase(std::string repoPath, std::string a, std::string b);
    Task<bool> isAncestor(std::string repoPath, std::string ancestor, std::string descendant);
    // As isAncestor, telling a missing commit apart from a commit that is
    // not an ancestor, from the same one git run.
    Task<GitAncestry> ancestry(std::string repoPath, std::string ancestor, std::string descendant);
    // The commits reachable from `tip` but not from `base` (`rev-list tip
    // ^base`), from one walk: an ancestor of `tip` is an ancestor of `base`
    // exactly when it is not in this set. Nullopt when git cannot walk them
    // (a commit is missing), as isAncestor answers false then. The last
    // few walks of a clone that is not shallow are kept: full ids name
    // commits whose parents never change.
    Task<std::optional<CommitIdSet>> commitsOnlyIn(std::string repoPath, std::string tip, std::string base);
    // The commits of `range` ("a..b") with their parents, older first, in
    // the order `log --reverse --topo-order` lists them.
    Task<std::vector<GitCommitLinks>> commitLinks(std::string repoPath, std::string range);

    // Changed files between two revisions (renames detected).
    // Without `counts`, additions, deletions and binary are left unset:
    // counting costs a full content diff. Between full ids the list is
    // shared: requests asking at the same time wait for one git run, and
    // the last few lists are kept.
    Task<std::vector<GitDiffEntry>> diffEntries(std::string repoPath, std::string from, std::string to,
                                                bool ignoreWhitespace = false, bool counts = true);
    // The list diffEntries keeps for the range (with or without counts,
    // whitespace counted), or null; starts nothing and copies nothing.
    std::shared_ptr<const std::vector<GitDiffEntry>> keptDiffEntries(const std::string& repoPath,
                                                                     const std::string& from, const std::string& to);
    // The entry diffEntries (without counts) reports for `path`, a new path
    // or the old path of a move, or nullopt; only that path's trees are
    // compared, plus rename detection when it was added or deleted.
    Task<std::optional<GitDiffEntry>> diffEntryOf(std::string repoPath, std::string from, std::string to,
                                                  std::string path);
    // The diff's paths, old paths of renames included: what a draft, note
    // or file request may name.
    Task<std::vector<std::string>> diffPaths(std::string repoPath, std::string from, std::string to);
    // git's numstat of `paths` (git's bytes) between two revisions, by
    // path, each side of a move looked at on its own. A file that only moved
    // or changed mode has no content in the patch to tell whether it is
    // binary, and a file that changed type is counted content against
    // content, not as the deletion and addition its patch shows.
    Task<std::map<std::string, GitNumstat>> numstat(std::string repoPath, std::string from, std::string to,
                                                    std::vector<std::string> paths, bool ignoreWhitespace);
    // The unified patch between two revisions.
    Task<std::string> diffPatch(std::string repoPath, std::string from, std::string to, bool ignoreWhitespace = false);
    // diffEntries without counts and diffPatch together. When the list is
    // neither kept nor being made, one git run writes both (git pairs the
    // files and finds the renames once) and the list is shared as
    // diffEntries shares it.
    Task<GitDiff> diffWithEntries(std::string repoPath, std::string from, std::string to, bool ignoreWhitespace);

    // Partial clones (Git+Promisor.cpp). Every run above that reads blobs
    // first fetches those of its revisions the clone lacks, in one batch
    // from the clone's promisor remotes; git's own fetch of a missing
    // object, which would run programs of the clone's remote settings and
    // one process per object, never runs. Throws EngineFailure with a
    // sentence when the remote cannot give them.
    // Fetches those blobs of `commit`'s tree that the clone lacks.
    Task<void> fetchMissingTreeBlobs(std::string repoPath, std::string commit);

    // Shallow clones (Git+Shallow.cpp).
    Task<bool> isShallow(std::string repoPath);
    // The merge base of two commits of a shallow clone whose history stops
    // short of it: origin's history of both is deepened in growing steps,
    // up to a bound. Nullopt when the whole history holds none; throws
    // EngineFailure saying how to unshallow the clone when the bound is
    // reached or origin cannot be reached.
    Task<std::optional<std::string>> deepenToMergeBase(std::string repoPath, std::string base, std::string head);
    // Makes the pull request's commits (`mergeBase`..`head`) whole in a
    // shallow clone whose history is cut inside them, as when the head
    // merged the base since its shallow end: origin's history of both is
    // deepened as for the merge base. Nullopt when the walk of the range
    // is whole (at once for a clone that is not shallow); otherwise the
    // sentence saying that the list misses commits and how to fix it.
    Task<std::optional<std::string>> deepenPullRequestCommits(std::string repoPath, std::string base, std::string head,
                                                              std::string mergeBase);

    // Writes `commit`'s files into `workTree` as the blobs hold them, every
    // one whatever the clone's sparse patterns, line-end, encoding and
    // filter settings and attributes say, and records them in the index
    // file `indexFile` (Git+Checkout.cpp).
    Task<void> checkoutExactly(std::string repoPath, std::string workTree, std::string indexFile, std::string commit);

    const std::string& dataDir() const { return m_dataDir; }
    ProcessRunner& runner() { return m_runner; }

private:
    // Where a clone keeps what the plain view needs.
    struct PlainView {
        std::string gitDir;   // the engine's bare repository for the clone's object format
        std::string objects;  // the clone's object folder
        std::string shallow;  // the clone's shallow file (absent when not shallow)
        bool partial = false; // objects came from a promisor remote: some may be missing
        std::string format;   // sha1 or sha256
    };
    // What a range's blob fetch leaves: all of them in the clone.
    struct BlobsPresent {};
    Task<PlainView> plainView(std::string repoPath);
    Task<PlainView> findPlainView(std::string repoPath);
    Task<std::string> makePlainRepository(std::string format);

    Task<std::vector<GitDiffEntry>> listDiffEntries(std::string repoPath, std::string from, std::string to,
                                                    bool ignoreWhitespace, bool counts);
    Task<std::vector<GitDiffEntry>> listDiffEntriesWithPatch(std::string repoPath, std::string from, std::string to,
                                                             bool ignoreWhitespace,
                                                             std::shared_ptr<OneShot<std::string>> patch);
    Task<CommitIdSet> walkCommitsOnlyIn(std::string repoPath, std::string tip, std::string base);
    Task<void> lockRepo(std::string repoPath);
    void unlockRepo(const std::string& repoPath);

    // run without fetching blobs first.
    Task<ProcessResult> runHardened(std::string repoPath, std::vector<std::string> args,
                                    std::optional<std::string> stdinData, std::size_t stdoutCap,
                                    std::map<std::string, std::optional<std::string>> extraEnv);
    // Git+Promisor.cpp
    static bool hasPromisorPacks(const std::string& objects);
    Task<void> fetchBlobsFor(std::string repoPath, const std::vector<std::string>& args);
    Task<void> fetchBlobsNamed(std::string repoPath, const std::vector<std::string>& args, std::size_t command,
                               bool literal);
    Task<void> fetchBlobsOfRange(std::string repoPath, std::string from, std::string to, std::vector<std::string> paths,
                                 bool literalPaths);
    Task<BlobsPresent> listAndFetchBlobs(std::string repoPath, std::vector<std::string> diffTreeArgs);
    Task<std::vector<std::string>> missingObjects(const PlainView& view, std::string repoPath,
                                                  std::vector<std::string> ids);
    Task<void> fetchBlobs(std::string repoPath, std::vector<std::string> ids);
    Task<std::vector<std::string>> promisorRemotes(std::string repoPath);
    // Git+Checkout.cpp
    Task<std::string> makeCheckoutRepository(std::string format);
    // Git+Shallow.cpp
    enum class Deepening { reached, whole, unreachable, bounded };
    // Deepens origin's history of `base` and `head` a growing step at a
    // time until `reached` holds, under the clone's fetch lock.
    Task<Deepening> deepenUntil(std::string repoPath, std::string base, std::string head,
                                std::function<Task<bool>()> reached);
    Task<bool> walkReachesShallowEnd(std::string repoPath, std::string head, std::string mergeBase);
    Task<bool> walkMayHoldBaseHistory(std::string repoPath, std::string head, std::string mergeBase);

    std::string m_dataDir;
    ProcessRunner m_runner{4};
    // A few open pull requests' worth, each with and without whitespace.
    SharedResults<std::vector<GitDiffEntry>> m_diffEntries{8};
    // The last few commitsOnlyIn walks.
    SharedResults<CommitIdSet> m_commitsOnlyIn{4};
    // Clones seen lately; the folders they name do not change.
    SharedResults<PlainView> m_plainViews{32};
    // One bare repository per object format.
    SharedResults<std::string> m_plainRepositories{2};
    // One bare repository per object format whose attributes turn every
    // checkout conversion off.
    SharedResults<std::string> m_checkoutRepositories{2};
    // Ranges (and paths) of partial clones whose blobs were all there lately.
    SharedResults<BlobsPresent> m_blobsPresent{32};
    // per-repository fetch lock: holders plus waiters to resume in order
    std::map<std::string, std::deque<std::function<void()>>> m_repoLocks;
};

} // namespace quillet
