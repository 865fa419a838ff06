#pragma once

#include "core/Task.h"

#include <string>
#include <vector>

namespace quillet {
class Git;
}

namespace quillet::host {

// The checkout an agent session works in: a detached git worktree of the
// pull request's head under "<data>/worktrees/tessary-<engine id>". Folder
// names are made by the engine alone; the application's code-reference
// resolver strips everything up to "/worktrees/tessary-<id>/" from the paths
// agents mention.
class AgentWorktree {
public:
    // Adds the worktree; throws EngineFailure with git's message.
    static Task<std::string> create(Git& git, std::string repoPath, std::string headSha);
    // Removes it (`git worktree remove --force`, then the folder itself when
    // git left it), never touching anything outside "<data>/worktrees/".
    // Never throws: a clone that is gone keeps only its record of it.
    static Task<void> remove(Git& git, std::string repoPath, std::string path);
    // Folders of worktrees whose engine process is gone, from a crash:
    // deleted at start-up. Returns the git folders of the clones they
    // belonged to, whose worktree entries now point at nothing.
    static std::vector<std::string> removeLeftovers(const std::string& dataDir);
    // Drops the records of the engine's own gone worktrees from those of
    // `repoPaths` (clones the engine knows) whose git folder is one of
    // `gitDirs`; the clone's other worktree records stay.
    static Task<void> pruneClones(Git& git, std::vector<std::string> repoPaths, std::vector<std::string> gitDirs);
    // Whether `path` is a worktree folder this data folder may delete.
    static bool isOwnFolder(const std::string& dataDir, const std::string& path);
};

} // namespace quillet::host
