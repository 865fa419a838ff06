#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Rows of the engine's store, one struct per table. Timestamps are UTC
// ISO-8601 texts ("2026-01-31T12:00:00Z"); ids are random UUIDs.
namespace quillet::host {

// A local clone.
struct RepoRow {
    std::string id;
    std::string path; // canonical top folder of the clone
    std::string owner;
    std::string name;
    std::string addedAt;
};

// One reviewed state of a pull request; `key` is derived from the other
// members, so reopening the same head and merge base finds the same row.
struct ScopeRow {
    std::string key;
    std::string repoId;
    int64_t prNumber = 0;
    std::string baseSha;
    std::string headSha;
    std::string mergeBaseSha;
    std::string openedAt; // last time the scope was opened
};

inline constexpr const char* kDraftStateLocal = "local_draft";
inline constexpr const char* kDraftStateSubmitted = "submitted";

struct DraftRow {
    std::string id;
    std::string scopeKey;
    std::string repoId;
    int64_t prNumber = 0;
    std::string path;
    int64_t line = 0;
    std::optional<int64_t> startLine;
    std::string side; // "LEFT" or "RIGHT"
    std::string body;
    std::string authorType = "reviewer"; // "reviewer" or "agent"
    std::string state = kDraftStateLocal;
    std::optional<std::string> replyToThreadId;
    std::string createdAt;
};

struct NoteRow {
    std::string id;
    std::string repoId;
    int64_t prNumber = 0;
    std::string path;
    int64_t line = 0;
    std::optional<int64_t> startLine;
    std::string side;
    std::string body;
    std::string commitSha;    // head the note was written on
    std::string mergeBaseSha; // merge base of that scope (anchors LEFT notes)
    bool done = false;
    std::string createdAt;
    std::optional<std::string> doneAt;
};

// A viewed mark: per pull-request path, with the blob it was marked on so a
// later push that changes the file shows it as changed.
struct ViewedRow {
    std::string repoId;
    int64_t prNumber = 0;
    std::string path;
    std::string blob;
    std::string markedInScope;
};

struct OverviewRow {
    std::string id;
    std::string repoId;
    int64_t prNumber = 0;
    std::string headSha;
    std::string agent;
    std::string createdAt;
    nlohmann::json overview; // opaque to the engine
};

} // namespace quillet::host
