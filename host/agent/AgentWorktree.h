#pragma once

#include "core/Task.h"

#include <string>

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
    static Task<void> remove(Git& git, std::string repoPath, std::string path);
    // Folders of worktrees whose engine process is gone, from a crash:
    // deleted and pruned from their clones at start-up.
    static void removeLeftovers(const std::string& dataDir);
    // Whether `path` is a worktree folder this data folder may delete.
    static bool isOwnFolder(const std::string& dataDir, const std::string& path);
};

} // namespace quillet::host
