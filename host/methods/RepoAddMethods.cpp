/*
 * Registers a local git clone as a repository after checking that it is usable. The given path is
 * resolved to its real folder, that folder must be the top of a clone, and the clone's origin must
 * point to GitHub; owner and name are taken from that origin. The checks run in this order because
 * each builds on the one before, and the store is written only after the last has passed.
 */
#include "EngineContext.h"
#include "git/CloneFaults.h"
#include "git/Git.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "store/Store.h"

#include "core/EngineRecords.h"

#include <glib.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <regex>

namespace quillet::host {

namespace {

using nlohmann::json;

struct OwnerName {
    std::string owner;
    std::string name;
};

bool validPart(const std::string& part)
{
    // Both "." and ".." consist of allowed characters, so they have to be ruled out by name.
    static const std::regex allowed("[A-Za-z0-9._-]+");
    return !part.empty() && part != "." && part != ".." && std::regex_match(part, allowed);
}

std::optional<OwnerName> fromPath(std::string path)
{
    // Outer slashes go first, so that the suffix test below sees the real end: "/o/n.git/" becomes
    // "o/n.git" and then "o/n".
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".git") == 0)
        path.resize(path.size() - 4);
    // Exactly one slash must remain. Both "o" and "o/n/tree" are turned down.
    auto slash = path.find('/');
    if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos)
        return std::nullopt;
    OwnerName result{path.substr(0, slash), path.substr(slash + 1)};
    if (!validPart(result.owner) || !validPart(result.name))
        return std::nullopt;
    return result;
}

bool gitHubHost(const char* host)
{
    return host && (g_ascii_strcasecmp(host, "github.com") == 0 || g_ascii_strcasecmp(host, "www.github.com") == 0);
}

// Owner and name of a GitHub origin: https://github.com/o/n(.git),
// ssh://git@github.com/o/n(.git) or git@github.com:o/n(.git), with any user
// name (one that picks an account, or a CI clone's token) and the host also
// spelt www.github.com. Nothing else of the URL is kept: the engine's
// fetches read the origin from the clone as it stands.
std::optional<OwnerName> parseOrigin(const std::string& url)
{
    static const std::regex scpLike(R"(^[^@/:]+@([^/:]+):(.+)$)");
    std::smatch match;
    if (std::regex_match(url, match, scpLike)) {
        if (!gitHubHost(match[1].str().c_str()))
            return std::nullopt;
        return fromPath(match[2].str());
    }
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::nullopt;
    std::optional<OwnerName> result;
    const char* scheme = g_uri_get_scheme(uri);
    const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
    const bool ssh = scheme && g_ascii_strcasecmp(scheme, "ssh") == 0;
    // A query or fragment rules the address out, as neither has a place in the accepted forms.
    if ((https || ssh) && gitHubHost(g_uri_get_host(uri)) && !g_uri_get_query(uri) && !g_uri_get_fragment(uri))
        result = fromPath(g_uri_get_path(uri));
    // The host and path pointers belong to the URI, so it is released only after fromPath has
    // taken its own copy.
    g_uri_unref(uri);
    return result;
}

std::optional<std::string> canonical(const std::string& path)
{
    // realpath resolves symbolic links and "..", and fails for a path that does not exist, so an
    // empty result also serves as the existence check.
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

Task<json> addRepo(EngineContext& context, const json& params)
{
    const std::string path = requireString(params, "path");
    // The file system would read the path only up to a NUL: another folder.
    if (path.find('\0') != std::string::npos)
        refuse("A folder path cannot contain a NUL character.");
    if (path.empty() || !g_path_is_absolute(path.c_str()))
        refuse("Choose the folder of a local git clone (a full path).");
    auto real = canonical(path);
    if (!real)
        refuse("The folder " + path + " does not exist.");
    if (!g_file_test(real->c_str(), G_FILE_TEST_IS_DIR))
        refuse(path + " is not a folder.");
    Git::TopLevel top = co_await context.git.topLevel(*real);
    // Git's answer is resolved in the same way as the given path, so the comparison below is not
    // upset by symbolic links.
    std::optional<std::string> realTop = top.path ? canonical(*top.path) : std::nullopt;
    if (!realTop)
        refuse(notACloneReason(top.gitError, path));
    // A subfolder of a clone is refused with the top folder named, so the user can choose that one
    // instead.
    if (*realTop != *real)
        refuse(path + " is not the top folder of a git clone. Choose " + *realTop + " instead.");
    auto origin = co_await context.git.originUrl(*real);
    if (!origin)
        refuse("The clone at " + path + " has no remote named origin.");
    auto ownerName = parseOrigin(*origin);
    if (!ownerName)
        refuse("The clone's origin is not a GitHub repository.");
    // The resolved path is stored, not the one typed, so a clone reached through a link is
    // recorded under its real folder. The messages above quote the path as it was given.
    RepoRow row = context.store.addRepo(*real, ownerName->owner, ownerName->name);
    co_return EngineRepo{row.id, row.path, row.owner, row.name}.toJson();
}

const MethodRegistrar registerAddRepo(EngineMethod::addRepo, &addRepo);

} // namespace

} // namespace quillet::host
