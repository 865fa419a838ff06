// Partial clones: the blobs a run reads are fetched before it, in one batch
// per promisor remote, the way git's own fetch of missing objects asks for
// them, and through the engine's hardened fetch.

#include "git/Git.h"
#include "git/CloneFaults.h"
#include "git/SplitText.h"

#include "core/Errors.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace quillet {

namespace {

using GitEnv = std::map<std::string, std::optional<std::string>>;

// git could not list a range's files (a commit is missing): the run that
// asked fails alike, as it would have without this clone being partial.
struct ListingFailed {};

// The revisions a command names after --end-of-options, and the paths
// after "--".
struct NamedRevisions {
    std::vector<std::string> revisions;
    std::vector<std::string> paths;
};

NamedRevisions namedRevisions(const std::vector<std::string>& args, std::size_t command)
{
    NamedRevisions named;
    auto at = std::find(args.begin() + std::ptrdiff_t(command), args.end(), "--end-of-options");
    if (at == args.end())
        return named;
    for (++at; at != args.end() && *at != "--"; ++at)
        named.revisions.push_back(*at);
    if (at != args.end())
        named.paths.assign(at + 1, args.end());
    return named;
}

bool isNullId(std::string_view id)
{
    return std::all_of(id.begin(), id.end(), [](char c) { return c == '0'; });
}

// The blob ids of `git diff-tree -r -z --raw --no-renames` output, both
// sides; a submodule's commit is no blob of this clone.
std::vector<std::string> blobsOfRawDiff(const std::string& out)
{
    std::vector<std::string> blobs;
    for (std::string_view record : splitAt(out, '\0')) {
        if (record.empty() || record[0] != ':')
            continue; // the path that follows its record
        // ":oldmode newmode oldid newid status"
        const std::vector<std::string_view> fields = splitAt(record.substr(1), ' ');
        if (fields.size() < 4)
            continue;
        for (std::size_t side = 0; side < 2; ++side) {
            if (fields[side] != "160000" && !isNullId(fields[side + 2]))
                blobs.emplace_back(fields[side + 2]);
        }
    }
    return blobs;
}

// The blob ids of `git ls-tree -r -z` output: "mode type id\tpath".
std::vector<std::string> blobsOfTree(const std::string& out)
{
    std::vector<std::string> blobs;
    for (std::string_view entry : splitAt(out, '\0')) {
        const std::vector<std::string_view> fields = splitAt(entry.substr(0, entry.find('\t')), ' ');
        if (fields.size() == 3 && fields[1] == "blob")
            blobs.emplace_back(fields[2]);
    }
    return blobs;
}

std::vector<std::string> idLines(const std::string& out)
{
    std::vector<std::string> found;
    for (std::string_view line : splitAt(out, '\n'))
        if (!line.empty())
            found.emplace_back(line);
    return found;
}

bool configTrue(std::string_view value)
{
    for (std::string_view yes : {"true", "yes", "on", "1"})
        if (value.size() == yes.size() && g_ascii_strncasecmp(value.data(), yes.data(), yes.size()) == 0)
            return true;
    return false;
}

} // namespace

bool Git::hasPromisorPacks(const std::string& objects)
{
    // Every pack a promisor remote sent carries a ".promisor" file beside
    // it, and no object can be missing without one.
    GDir* dir = g_dir_open((objects + "/pack").c_str(), 0, nullptr);
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_suffix(name, ".promisor")) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

Task<void> Git::fetchBlobsFor(std::string repoPath, const std::vector<std::string>& args)
{
    std::size_t command = 0;
    bool literal = false;
    while (command < args.size() && args[command].starts_with("-"))
        literal = literal || args[command++] == "--literal-pathspecs";
    if (command >= args.size())
        co_return;
    const std::string& name = args[command];
    const bool catBlob = name == "cat-file" && command + 1 < args.size() && args[command + 1] == "blob";
    if (name != "diff" && name != "diff-tree" && name != "show" && name != "merge-tree" && !catBlob)
        co_return;
    if (!catBlob && namedRevisions(args, command).revisions.empty())
        co_return;
    bool partial = false;
    try {
        partial = (co_await plainView(repoPath)).partial;
    } catch (const EngineFailure&) {
        // Not a clone git can read: the run itself says so.
    }
    if (!partial)
        co_return;
    try {
        Task<void> fetching = fetchBlobsNamed(std::move(repoPath), args, command, literal);
        co_await std::move(fetching);
    } catch (const ListingFailed&) {
        // the run itself says what is missing
    }
}

Task<void> Git::fetchBlobsNamed(std::string repoPath, const std::vector<std::string>& args, std::size_t command,
                                bool literal)
{
    const std::string& name = args[command];
    NamedRevisions named = namedRevisions(args, command);
    if (name == "cat-file")
        named.revisions.assign(1, args.back()); // its id comes last, with or without --end-of-options

    if (name == "diff" || name == "diff-tree") {
        if (named.revisions.size() != 2 || !isFullSha(named.revisions[0]) || !isFullSha(named.revisions[1]))
            co_return;
        Task<void> fetching = fetchBlobsOfRange(std::move(repoPath), std::move(named.revisions[0]),
                                                std::move(named.revisions[1]), std::move(named.paths), literal);
        co_await std::move(fetching);
    } else if (name == "merge-tree") {
        if (named.revisions.size() != 2 || !isFullSha(named.revisions[0]) || !isFullSha(named.revisions[1]))
            co_return;
        // A merge reads the files either side changed since each merge
        // base, and those the bases differ in when it merges them first.
        std::vector<std::string> baseArgs{"merge-base", "--all", "--end-of-options", named.revisions[0],
                                          named.revisions[1]};
        ProcessResult found = co_await runHardened(repoPath, std::move(baseArgs), std::nullopt, 1 << 20, GitEnv());
        const std::vector<std::string> bases = idLines(found.out);
        if (!found.ok() || bases.empty() || !std::all_of(bases.begin(), bases.end(), isFullSha))
            co_return; // the merge fails alike
        std::vector<std::string> sides = named.revisions;
        sides.push_back(bases.front());
        for (const std::string& base : bases) {
            for (const std::string& side : sides) {
                if (side == base)
                    continue;
                Task<void> fetching = fetchBlobsOfRange(repoPath, base, side, std::vector<std::string>(), false);
                co_await std::move(fetching);
            }
        }
    } else {
        // `show rev:path` or `cat-file blob id`: one blob each.
        std::vector<std::string> ids;
        std::vector<std::string> paths;
        for (auto& revision : named.revisions) {
            if (isFullSha(revision))
                ids.push_back(std::move(revision));
            else if (revision.find(':') != std::string::npos)
                paths.push_back(std::move(revision));
        }
        if (!paths.empty()) {
            paths.insert(paths.begin(), {"rev-parse", "--end-of-options"});
            ProcessResult resolved = co_await runHardened(repoPath, std::move(paths), std::nullopt, 1 << 20, GitEnv());
            if (!resolved.ok())
                co_return; // the run itself names what is not there
            for (auto& id : idLines(resolved.out))
                ids.push_back(std::move(id));
        }
        co_await fetchBlobs(std::move(repoPath), std::move(ids));
    }
}

Task<void> Git::fetchMissingTreeBlobs(std::string repoPath, std::string commit)
{
    const PlainView view = co_await plainView(repoPath);
    if (!view.partial || !isFullSha(commit))
        co_return;
    std::vector<std::string> args{"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", std::move(commit)};
    std::string listed = co_await capture(repoPath, std::move(args));
    co_await fetchBlobs(std::move(repoPath), blobsOfTree(listed));
}

Task<void> Git::fetchBlobsOfRange(std::string repoPath, std::string from, std::string to,
                                  std::vector<std::string> paths, bool literalPaths)
{
    std::string key = repoPath + '\0' + from + '\0' + to + '\0' + (literalPaths ? "l" : "-");
    for (const auto& path : paths)
        key += '\0' + path;
    // Trees only: the files that differ, with their ids on both sides, and
    // no blob read to pair renames.
    std::vector<std::string> args;
    if (literalPaths)
        args.emplace_back("--literal-pathspecs");
    args.insert(args.end(),
                {"diff-tree", "-r", "-z", "--raw", "--no-renames", "--no-abbrev", "--end-of-options", std::move(from),
                 std::move(to), "--"});
    args.insert(args.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    const std::function<Task<BlobsPresent>()> make = [&] {
        return listAndFetchBlobs(repoPath, std::move(args));
    };
    Task<BlobsPresent> present = m_blobsPresent.get(std::move(key), make);
    co_await std::move(present);
}

Task<Git::BlobsPresent> Git::listAndFetchBlobs(std::string repoPath, std::vector<std::string> diffTreeArgs)
{
    ProcessResult listed
        = co_await runHardened(repoPath, std::move(diffTreeArgs), std::nullopt, std::size_t(256) << 20, GitEnv());
    if (!listed.ok())
        throw ListingFailed();
    co_await fetchBlobs(std::move(repoPath), blobsOfRawDiff(listed.out));
    co_return BlobsPresent{};
}

Task<std::vector<std::string>> Git::missingObjects(const PlainView& view, std::string repoPath,
                                                   std::vector<std::string> ids)
{
    if (ids.empty())
        co_return ids;
    std::string input;
    for (const auto& id : ids)
        input += id + '\n';
    // Through the plain view: git knows no promisor remote there and
    // answers "missing" instead of fetching.
    GitEnv env;
    env["GIT_DIR"] = view.gitDir;
    env["GIT_OBJECT_DIRECTORY"] = view.objects;
    std::vector<std::string> args{"cat-file", "--batch-check=%(objectname)"};
    ProcessResult checked
        = co_await runHardened(repoPath, std::move(args), std::move(input), std::size_t(256) << 20, env);
    if (!checked.ok())
        throw EngineFailure("The engine could not tell which files the partial clone at " + repoPath + " lacks.");
    std::vector<std::string> missing;
    constexpr std::string_view marker = " missing";
    for (auto& line : idLines(checked.out))
        if (line.ends_with(marker))
            missing.push_back(line.substr(0, line.size() - marker.size()));
    co_return missing;
}

Task<std::vector<std::string>> Git::promisorRemotes(std::string repoPath)
{
    // extensions.partialClone names the first; others say promisor = true.
    std::vector<std::string> args{"config", "-z", "--get-regexp",
                                  "^(extensions\\.partialclone|remote\\..+\\.promisor)$"};
    ProcessResult listed = co_await runHardened(std::move(repoPath), std::move(args), std::nullopt, 1 << 20, GitEnv());
    std::vector<std::string> first;
    std::vector<std::string> others;
    for (std::string_view entry : listed.ok() ? splitAt(listed.out, '\0') : std::vector<std::string_view>()) {
        const std::size_t newline = entry.find('\n');
        const std::string_view key = entry.substr(0, newline);
        // A key without a value is a true boolean.
        const std::string_view value = newline == std::string_view::npos ? "true" : entry.substr(newline + 1);
        constexpr std::string_view remote = "remote.";
        constexpr std::string_view promisor = ".promisor";
        if (key == "extensions.partialclone" && !value.empty())
            first.emplace_back(value);
        else if (key.starts_with(remote) && key.size() > remote.size() + promisor.size() && configTrue(value))
            others.emplace_back(key.substr(remote.size(), key.size() - remote.size() - promisor.size()));
    }
    for (auto& name : others)
        if (std::find(first.begin(), first.end(), name) == first.end())
            first.push_back(std::move(name));
    co_return first;
}

Task<void> Git::fetchBlobs(std::string repoPath, std::vector<std::string> ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ids.erase(std::remove_if(ids.begin(), ids.end(), [](const std::string& id) { return !isFullSha(id); }), ids.end());
    const PlainView view = co_await plainView(repoPath);
    std::vector<std::string> missing = co_await missingObjects(view, repoPath, std::move(ids));
    if (missing.empty())
        co_return;

    // No fetch lock: git writes a fetch of ids alone into a pack of its
    // own, with no ref, no FETCH_HEAD, no setting and no shallow file to
    // update, so
    // fetches of other requests' blobs, or of the pull request's commits,
    // go on beside it. Two requests missing the same blob may both fetch
    // it.
    std::string unreachable;
    // git's reason, when it is the clone that failed the fetch.
    std::optional<std::string> fault;
    const std::vector<std::string> remotes = co_await promisorRemotes(repoPath);
    for (const auto& remote : remotes) {
        if (missing.empty())
            break;
        std::string input;
        for (const auto& id : missing)
            input += id + '\n';
        // git's own request for missing objects: the ids alone, no
        // negotiation, nothing else written.
        std::vector<std::string> args{
            "fetch",   "--quiet",          "--no-tags", "--no-write-fetch-head", "--filter=blob:none",
            "--stdin", "--end-of-options", remote};
        // A promisor remote without a filter of its own would get one
        // written into the clone's configuration by this fetch.
        auto env = configEnvironment(
            {{"fetch.negotiationAlgorithm", "noop"}, {"remote." + remote + ".partialCloneFilter", "blob:none"}});
        ProcessResult fetched
            = co_await run(repoPath, std::move(args), std::move(input), std::size_t(1) << 20, std::move(env));
        if (!fetched.ok() && unreachable.empty())
            unreachable = remote;
        if (!fetched.ok() && !fault)
            fault = cloneFault(fetched.err);
        missing = co_await missingObjects(view, repoPath, std::move(missing));
    }
    if (missing.empty())
        co_return;
    const std::string lead = "The partial clone at " + repoPath + " lacks files of this pull request";
    if (remotes.empty())
        throw EngineFailure(lead + " and names no remote to fetch them from.");
    if (fault)
        throw EngineFailure("The files of this pull request could not be fetched into the partial clone at " + repoPath
                            + *fault);
    if (!unreachable.empty())
        throw EngineFailure(lead + ", and its remote \"" + unreachable
                            + "\" could not be reached to fetch them. Check that it can be reached, then try again.");
    throw EngineFailure(lead + ", and its remote \"" + remotes.front() + "\" did not send them.");
}

} // namespace quillet
