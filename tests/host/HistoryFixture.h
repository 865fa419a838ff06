#pragma once

#include "HostClient.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// A commit graph drawn by name, written in one `git fast-import` run into a
// fresh clone (no commit-graph file, like a fresh `git clone`). Every commit
// that is not a merge adds the file "<name>.txt" holding its name; a merge's
// tree is the union of its parents' trees, so merges never conflict and the
// tree of a merge equals what `git merge-tree` makes of its parents.
class CommitHistory {
public:
    explicit CommitHistory(std::string repoPath);

    // Adds commit `name` with `parents` (first parent first; none: a root).
    // Commits are dated one minute apart in the order they are added.
    void commit(const std::string& name, const std::vector<std::string>& parents = {});
    // Writes the commits added so far; names then resolve to ids.
    void write();

    const std::string& repoPath() const { return m_repoPath; }
    const std::string& sha(const std::string& name) const { return m_shas.at(name); }
    // The tree id of a named commit.
    std::string tree(const std::string& name) const;
    // The name of an id written by this history, or the id itself.
    std::string nameOf(const std::string& sha) const;
    // The commit time of the `index`-th commit, as git reports it (%aI).
    static std::string isoDate(std::size_t index);

private:
    struct Node {
        std::string name;
        std::vector<std::string> parents;
    };

    std::string m_repoPath;
    std::vector<Node> m_pending;
    std::map<std::string, std::vector<std::string>> m_files; // name -> files of its tree
    std::map<std::string, std::string> m_shas;
    std::size_t m_count = 0;
};

// A temporary folder holding a CommitHistory clone and an engine data folder
// whose store knows the clone as repository "acme/history". Scopes are
// written straight into the store; hosting is a fixture without pull
// requests, so nothing reaches the network.
struct HistoryEngine {
    // `env` is added to the engine's environment.
    explicit HistoryEngine(std::map<std::string, std::string> env = {});
    ~HistoryEngine();
    HistoryEngine(const HistoryEngine&) = delete;
    HistoryEngine& operator=(const HistoryEngine&) = delete;

    // Seeds a scope of pull request 1 (before `start`) and returns its key.
    std::string addScope(const std::string& baseSha, const std::string& headSha, const std::string& mergeBaseSha);
    // Starts the engine on the data folder.
    HostClient& start();

    std::string root;
    std::string dataDir;
    CommitHistory history;
    std::string repoId;
    std::map<std::string, std::string> env;
    std::unique_ptr<HostClient> engine;

private:
    int m_scopes = 0;
};

// Runs git with `args` in `cwd` (argument list, no shell), feeding `input`
// on stdin, and returns its stdout (trailing newlines removed unless
// `exact`); throws std::runtime_error when git fails.
std::string runGit(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = {},
                   bool exact = false);

} // namespace quillet::test
