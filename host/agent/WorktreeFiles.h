#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillet::host {

// ACP "fs/read_text_file" {path, line?, limit?} inside a session's
// worktree. The path must be absolute and, with every link resolved, stay
// inside the worktree; `line` (1-based) and `limit` cut the text. False
// with a ready-to-show `refusal` otherwise.
bool readWorktreeFile(const std::string& worktree, const nlohmann::json& params, std::string& content,
                      std::string& refusal);

// Whether `path`, resolved, lies inside `root` (resolved).
bool isInsideFolder(const std::string& root, const std::string& path);

} // namespace quillet::host
