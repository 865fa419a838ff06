#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillet::host {

// What an "fs/read_text_file" request gave back: the text, or a refusal
// ready to show.
struct WorktreeRead {
    bool ok = false;
    std::string content;
    std::string refusal;
};

// ACP "fs/read_text_file" {path, line?, limit?} inside a session's
// worktree. The path must be absolute and name a regular file that, with
// every link resolved, stays inside the worktree; the kernel checks that
// while it opens the file, so a link swapped meanwhile cannot lead out.
// `line` (1-based) and `limit` cut the text. Blocks on the disk: run it off
// the main loop.
WorktreeRead readWorktreeFile(const std::string& worktree, const nlohmann::json& params);

} // namespace quillet::host
