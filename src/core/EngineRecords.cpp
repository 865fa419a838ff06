/*
 * Converts the engine's records between JSON and typed structs, and derives two display values
 * from them: a checked pull-request link and a line about the environment. Decoding first requires
 * an object, then reads the members by key; encoding writes the same keys back. The detail record
 * holds a review scope, whose pull-request number is what its link is later checked against.
 */
#include "core/EngineRecords.h"

#include "core/PRLink.h"

#include <glib.h>

#include <memory>

namespace quillet {

EngineEvent EngineEvent::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // The values fill the fields by position, so they must follow the order of the struct's
    // declaration: swapping two of the strings would still compile.
    return EngineEvent{
        required<std::string>(json, "scopeKey"),
        required<std::string>(json, "sessionId"),
        required<std::string>(json, "event"),
        required<JSONValue>(json, "payload"),
    };
}

EngineEvent EngineEvent::fromJson(nlohmann::json&& json)
{
    requireObject(json);
    // The payload stays empty until the three strings are read and its key is found, so an error
    // before that leaves the caller's payload in place.
    EngineEvent event{
        required<std::string>(json, "scopeKey"),
        required<std::string>(json, "sessionId"),
        required<std::string>(json, "event"),
        {},
    };
    const auto payload = json.find("payload");
    if (payload == json.end()) {
        throw JsonKeyError("payload", JsonKeyError::Problem::missing);
    }
    // The iterator is const but its element is not, so this moves. The key stays in `json` with a
    // moved-from value.
    event.payload = JSONValue(std::move(*payload));
    return event;
}

nlohmann::json EngineEvent::toJson() const
{
    // Each inner pair starts with a string, so nlohmann builds an object and not an array of
    // arrays. encoded() writes whole floating numbers as integers, 3.0 as 3.
    return {{"scopeKey", scopeKey}, {"sessionId", sessionId}, {"event", event}, {"payload", payload.encoded()}};
}

EngineRepo EngineRepo::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return EngineRepo{
        required<std::string>(json, "id"),
        required<std::string>(json, "path"),
        required<std::string>(json, "owner"),
        required<std::string>(json, "name"),
    };
}

nlohmann::json EngineRepo::toJson() const
{
    return {{"id", id}, {"path", path}, {"owner", owner}, {"name", name}};
}

EnginePR EnginePR::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return EnginePR{
        required<std::int64_t>(json, "number"),
        required<std::string>(json, "title"),
        required<std::string>(json, "author"),
        required<std::string>(json, "headRefName"),
        required<std::string>(json, "baseRefName"),
        required<bool>(json, "isDraft"),
        required<std::vector<std::string>>(json, "labels"),
        required<std::string>(json, "updatedAt"),
        optional<std::string>(json, "state"),
    };
}

nlohmann::json EnginePR::toJson() const
{
    nlohmann::json json{
        {"number", number},           {"title", title},     {"author", author}, {"headRefName", headRefName},
        {"baseRefName", baseRefName}, {"isDraft", isDraft}, {"labels", labels}, {"updatedAt", updatedAt},
    };
    // A pair in the list above would write its key in any case, so the optional field is added on
    // its own.
    putOptional(json, "state", state);
    return json;
}

ReviewScope ReviewScope::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return ReviewScope{
        required<std::string>(json, "key"),       required<std::string>(json, "repoId"),
        required<std::int64_t>(json, "prNumber"), required<std::string>(json, "baseSha"),
        required<std::string>(json, "headSha"),   required<std::string>(json, "mergeBaseSha"),
    };
}

nlohmann::json ReviewScope::toJson() const
{
    return {
        {"key", key},         {"repoId", repoId},   {"prNumber", prNumber},
        {"baseSha", baseSha}, {"headSha", headSha}, {"mergeBaseSha", mergeBaseSha},
    };
}

EnginePRDetail EnginePRDetail::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return EnginePRDetail{
        required<std::string>(json, "title"),
        required<std::string>(json, "url"),
        required<ReviewScope>(json, "scope"),
        optional<std::string>(json, "author"),
        optional<std::string>(json, "headRefName"),
        optional<std::string>(json, "baseRefName"),
        optional<bool>(json, "isDraft"),
    };
}

nlohmann::json EnginePRDetail::toJson() const
{
    nlohmann::json json = {{"title", title}, {"url", url}, {"scope", scope.toJson()}};
    putOptional(json, "author", author);
    putOptional(json, "headRefName", headRefName);
    putOptional(json, "baseRefName", baseRefName);
    putOptional(json, "isDraft", isDraft);
    return json;
}

// GLib's parsed form decides on scheme, host and user part, PRLink reads the number from the raw
// text, and the result is formed again from the parsed form. With scope.prNumber 12, a link to
// number 13 passes the first checks and is dropped at the number.
std::optional<std::string> EnginePRDetail::githubURL() const
{
    struct UriDeleter {
        void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
    };
    // Kept encoded so the address is formed again exactly as written.
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) {
        return std::nullopt;
    }
    const char* scheme = g_uri_get_scheme(uri.get());
    if (scheme == nullptr || g_ascii_strcasecmp(scheme, "https") != 0) {
        return std::nullopt;
    }
    const char* host = g_uri_get_host(uri.get());
    const std::string webHost(kGitHubWebHost);
    // A URI may have no host, and the comparison needs a text, so null is tested first. The whole
    // name must match, in either case of letters.
    if (host == nullptr || g_ascii_strcasecmp(host, webHost.c_str()) != 0) {
        return std::nullopt;
    }
    if (g_uri_get_userinfo(uri.get()) != nullptr) {
        return std::nullopt;
    }
    const auto link = PRLink::parse(url);
    if (!link || link->number != scope.prNumber) {
        return std::nullopt;
    }
    std::unique_ptr<gchar, decltype(&g_free)> formed(g_uri_to_string(uri.get()), &g_free);
    if (!formed) {
        return std::nullopt;
    }
    return std::string(formed.get());
}

EngineEnvironment EngineEnvironment::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return EngineEnvironment{
        required<bool>(json, "gh"),
        required<bool>(json, "ghAuthed"),
        required<bool>(json, "git"),
    };
}

nlohmann::json EngineEnvironment::toJson() const
{
    return {{"gh", gh}, {"ghAuthed", ghAuthed}, {"git", git}};
}

// The first check that fails gives the text, so with `git` and `gh` both false only the Git line
// shows. `gh` is tested before `ghAuthed` because signing in needs the client.
std::string environmentText(const EngineEnvironment& environment)
{
    if (!environment.git) {
        return "Install Git (sudo apt install git) to open a clone.";
    }
    if (!environment.gh) {
        return "Install the GitHub CLI (gh) to load pull requests.";
    }
    if (!environment.ghAuthed) {
        return "Run gh auth login in a terminal, then reconnect.";
    }
    return "Engine connected \u00b7 Git and GitHub authentication ready";
}

} // namespace quillet
