#pragma once

#include "agent/AgentSession.h"
#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quillet {
class Git;
}

namespace quillet::host {

// Checks of an agent's tool arguments against its session's pull request.
// Each refuses (EngineFailure, kind "validation") with a sentence the agent
// can act on.
class ToolChecks {
public:
    // Lines of one side of one file of the diff.
    struct Lines {
        GitDiffEntry file;
        std::string side; // "LEFT" or "RIGHT"
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    // The diff's entry for `path` (its current path, or the old path of a
    // move).
    static const GitDiffEntry& file(const SessionScope& scope, const std::string& path);
    // "path", "side" and the two line members (the same key twice for a
    // single line; a missing start means the end line alone).
    static Lines lines(const SessionScope& scope, const nlohmann::json& args, const char* startKey, const char* endKey);
    // The side exists for the file, is text, and has at least `end` lines.
    static Task<void> requireLinesExist(Git& git, SessionScope scope, Lines lines);
    // Text of at most `maxBytes`; blank only when `mayBeBlank`.
    static std::string text(const nlohmann::json& args, const char* key, std::size_t maxBytes, bool mayBeBlank = false);
};

} // namespace quillet::host
