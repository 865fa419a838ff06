#pragma once

// The typed results of the engine's repository, pull-request and environment
// requests, and the events it sends.

#include "core/JSONValue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// An engine notification: the review scope and agent session it concerns,
// its name ("drafts://changed") and its payload. A null payload is accepted;
// a missing one is not.
struct EngineEvent {
    std::string scopeKey;
    std::string sessionId;
    std::string event;
    JSONValue payload;

    static EngineEvent fromJson(const nlohmann::json& json);
    // The same, the payload moved out of `json` rather than copied.
    static EngineEvent fromJson(nlohmann::json&& json);
    nlohmann::json toJson() const;
    bool operator==(const EngineEvent&) const = default;
};

// A local clone known to the engine. Identity: `id`; equality and hash
// cover all four fields.
struct EngineRepo {
    std::string id;
    std::string path;
    std::string owner;
    std::string name;

    static EngineRepo fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const EngineRepo&) const = default;
};

// A pull request in a list. Identity: `number`.
struct EnginePR {
    std::int64_t number = 0;
    std::string title;
    std::string author;
    std::string headRefName;
    std::string baseRefName;
    bool isDraft = false;
    std::vector<std::string> labels;
    // Kept as the engine's text; never parsed as a date here.
    std::string updatedAt;
    // "open", "closed" or "merged"; none when the engine did not say (an
    // older engine's list), which marks nothing.
    std::optional<std::string> state;

    static EnginePR fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const EnginePR&) const = default;
};

// What one review shows: the engine's opaque scope key (sent as "scopeKey"
// with the review's requests) and the commits of both sides.
struct ReviewScope {
    std::string key;
    std::string repoId;
    std::int64_t prNumber = 0;
    std::string baseSha;
    // The commit of the right (new) side.
    std::string headSha;
    // The commit of the left (old) side.
    std::string mergeBaseSha;

    static ReviewScope fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const ReviewScope&) const = default;
};

// The result of opening a pull request.
struct EnginePRDetail {
    std::string title;
    // The pull request's web link as the engine reports it; see githubURL().
    std::string url;
    ReviewScope scope;
    std::optional<std::string> author;
    std::optional<std::string> headRefName;
    std::optional<std::string> baseRefName;
    std::optional<bool> isDraft;

    static EnginePRDetail fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const EnginePRDetail&) const = default;

    // `url` when it is an https link on the hosting service's web host,
    // without user or password, that parses as a pull-request link whose
    // number is `scope.prNumber`; nothing otherwise.
    std::optional<std::string> githubURL() const;
};

// The result of the environment check.
struct EngineEnvironment {
    // The GitHub command-line client is installed.
    bool gh = false;
    // It is signed in.
    bool ghAuthed = false;
    bool git = false;

    static EngineEnvironment fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const EngineEnvironment&) const = default;
};

// The environment line the browser and the review window show: what is
// missing first, with the command that installs it, else the ready line.
std::string environmentText(const EngineEnvironment& environment);

} // namespace quillet

template <>
struct std::hash<quillet::EngineRepo> {
    std::size_t operator()(const quillet::EngineRepo& repo) const noexcept
    {
        std::size_t seed = 0;
        for (const std::string* field : {&repo.id, &repo.path, &repo.owner, &repo.name}) {
            seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};
