#include "agent/AgentWorktree.h"

#include "core/Errors.h"
#include "git/CloneFaults.h"
#include "git/Git.h"
#include "git/SplitText.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::host {

namespace {

constexpr char kPrefix[] = "tessary-";

std::string worktreesFolder(const std::string& dataDir)
{
    return dataDir + "/worktrees";
}

// "tessary-<engine pid>-<random>": the pid tells a later engine whether
// the session that made the folder can still be running.
std::string newFolderName()
{
    guint8 bytes[8];
    for (auto& byte : bytes) {
        byte = guint8(g_random_int_range(0, 256));
    }
    std::string name = kPrefix + std::to_string(getpid()) + "-";
    static const char digits[] = "0123456789abcdef";
    for (const guint8 byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

bool deleteTree(GFile* file)
{
    GFileEnumerator* children
        = g_file_enumerate_children(file, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                    G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (children != nullptr) {
        while (GFileInfo* info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
            GFile* child = g_file_get_child(file, g_file_info_get_name(info));
            if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY) {
                deleteTree(child);
            } else {
                g_file_delete(child, nullptr, nullptr);
            }
            g_object_unref(child);
            g_object_unref(info);
        }
        g_object_unref(children);
    }
    return g_file_delete(file, nullptr, nullptr);
}

std::string canonicalPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The folder where git keeps the worktree at `path`'s own records, its
// index among them: the engine deletes and writes files there. git's whole
// answer names it, whatever line breaks the clone's folder name holds, and
// it must be the clone's record of this worktree ("<git folder>/worktrees/
// <worktree's name>", a number added when the name was taken); any other
// folder is left alone.
Task<std::string> recordsFolder(Git& git, std::string path)
{
    std::vector<std::string> where{"rev-parse", "--path-format=absolute", "--git-dir"};
    const std::string out = co_await git.capture(path, std::move(where));
    std::string gitDir = soleValue(out);
    gchar* parent = g_path_get_dirname(gitDir.c_str());
    gchar* name = g_path_get_basename(gitDir.c_str());
    gchar* worktreeName = g_path_get_basename(path.c_str());
    gchar* entries = g_path_get_basename(parent);
    const bool records = g_path_is_absolute(gitDir.c_str()) && std::string_view(entries) == "worktrees"
        && std::string_view(name).starts_with(worktreeName) && g_file_test(gitDir.c_str(), G_FILE_TEST_IS_DIR);
    g_free(entries);
    g_free(worktreeName);
    g_free(name);
    g_free(parent);
    if (!records)
        throw EngineFailure("git named a folder outside the clone's worktree records for the agent's worktree; "
                            "the engine changed nothing there.");
    co_return gitDir;
}

// Drops the clone's records of this engine's worktrees whose folders are
// gone, and no other: `git worktree prune` would also drop the record of a
// reviewer's own worktree whose folder is away for a while (a drive not
// mounted, a share, a folder moved before `git worktree repair`), and with
// it that worktree's index, HEAD and reflog. git's "prunable" is kept as its
// judge (it leaves a locked or half-made worktree alone).
Task<void> dropOwnStaleRecords(Git& git, std::string repoPath)
{
    std::vector<std::string> list{"worktree", "list", "--porcelain", "-z"};
    const ProcessResult listed = co_await git.run(repoPath, std::move(list), std::nullopt, std::size_t(16) << 20);
    if (!listed.ok())
        co_return;
    std::vector<std::string> stale;
    std::string path;
    bool prunable = false;
    // Each worktree is a run of NUL-ended fields ended by an empty one.
    const auto fields = splitAt(listed.out, '\0');
    for (std::size_t i = 0; i <= fields.size(); ++i) {
        const std::string_view field = i < fields.size() ? fields[i] : std::string_view();
        if (field.empty()) {
            if (prunable && !path.empty() && AgentWorktree::isOwnFolder(git.dataDir(), path)
                && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
                stale.push_back(path);
            path.clear();
            prunable = false;
        } else if (field.starts_with("worktree ")) {
            path = std::string(field.substr(9));
        } else if (field == "prunable" || field.starts_with("prunable ")) {
            prunable = true;
        }
    }
    for (auto& gone : stale) {
        std::vector<std::string> removal{"worktree", "remove", "--force", "--end-of-options", std::move(gone)};
        co_await git.run(repoPath, std::move(removal));
    }
}

} // namespace

bool AgentWorktree::isOwnFolder(const std::string& dataDir, const std::string& path)
{
    const std::string root = canonicalPath(worktreesFolder(dataDir));
    if (root.empty()) {
        return false;
    }
    // The folder itself may be half gone; its parent must be the root.
    gchar* parent = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    const bool own = canonicalPath(parent) == root && std::string(base).rfind(kPrefix, 0) == 0;
    g_free(parent);
    g_free(base);
    return own;
}

Task<std::string> AgentWorktree::create(Git& git, std::string repoPath, std::string headSha)
{
    if (!Git::isFullSha(headSha)) {
        throw EngineFailure("The pull request's head is not a commit the engine can check out.");
    }
    const std::string root = worktreesFolder(git.dataDir());
    if (g_mkdir_with_parents(root.c_str(), 0700) != 0) {
        throw EngineFailure("The engine could not make its worktree folder.");
    }
    const std::string path = root + "/" + newFolderName();
    // Records of worktrees deleted by a crash would block nothing, but
    // they pile up in the clone.
    co_await dropOwnStaleRecords(git, repoPath);
    // git makes the worktree's records and HEAD; its files the engine
    // writes itself, so that none of the clone's checkout settings (sparse
    // patterns, line ends, encodings, filters) leaves a file out or changes
    // its bytes.
    std::vector<std::string> add{"worktree", "add", "--no-checkout", "--detach", "--end-of-options", path, headSha};
    ProcessResult added = co_await git.run(repoPath, std::move(add), std::nullopt, std::size_t(1) << 20);
    if (!added.ok()) {
        if (const auto fault = cloneFault(added.err))
            throw EngineFailure("The agent's worktree could not be added to the clone at " + repoPath + *fault);
        throw EngineFailure(Git::failureText(added));
    }
    std::optional<std::string> failure;
    try {
        const std::string gitDir = co_await recordsFolder(git, path);
        // git copies the main worktree's sparse patterns and its own
        // settings to a new worktree: this one has neither.
        for (const char* copied : {"/info/sparse-checkout", "/config.worktree"})
            ::g_remove((gitDir + copied).c_str());
        co_await git.checkoutExactly(repoPath, path, gitDir + "/index", headSha);
    } catch (const Error& error) {
        failure = error.message();
    }
    if (failure) {
        co_await remove(git, repoPath, path);
        throw EngineFailure(*failure);
    }
    co_return path;
}

Task<void> AgentWorktree::remove(Git& git, std::string repoPath, std::string path)
{
    if (!isOwnFolder(git.dataDir(), path)) {
        g_warning("refusing to remove a worktree outside the data folder");
        co_return;
    }
    // A clone gone or moved fails git here: the folder under the data
    // folder goes all the same, and the clone's record of it, left behind,
    // is one git itself finds prunable.
    std::optional<std::string> failure;
    try {
        std::vector<std::string> removal{"worktree", "remove", "--force", "--end-of-options", path};
        co_await git.run(repoPath, std::move(removal));
    } catch (const Error& error) {
        failure = error.message();
    }
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && isOwnFolder(git.dataDir(), path)) {
        GFile* file = g_file_new_for_path(path.c_str());
        deleteTree(file);
        g_object_unref(file);
        if (!failure) {
            try {
                co_await dropOwnStaleRecords(git, repoPath);
            } catch (const Error& error) {
                failure = error.message();
            }
        }
    }
    if (failure)
        g_warning("the agent's worktree was not removed from its clone: %s", failure->c_str());
}

std::vector<std::string> AgentWorktree::removeLeftovers(const std::string& dataDir)
{
    std::vector<std::string> gitDirs;
    const std::string root = worktreesFolder(dataDir);
    GDir* dir = g_dir_open(root.c_str(), 0, nullptr);
    if (dir == nullptr) {
        return gitDirs;
    }
    while (const char* name = g_dir_read_name(dir)) {
        const std::string entry(name);
        if (entry.rfind(kPrefix, 0) != 0) {
            continue;
        }
        const long pid = std::strtol(entry.c_str() + sizeof kPrefix - 1, nullptr, 10);
        const bool alive = pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
        if (alive) {
            continue;
        }
        const std::string path = root + "/" + entry;
        if (isOwnFolder(dataDir, path)) {
            // "gitdir: <clone's git folder>/worktrees/<name>", as git wrote it
            gchar* link = nullptr;
            if (g_file_get_contents((path + "/.git").c_str(), &link, nullptr, nullptr)) {
                std::string text(link);
                constexpr std::string_view marker = "gitdir: ";
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                    text.pop_back();
                }
                if (text.rfind(marker, 0) == 0) {
                    gchar* entries = g_path_get_dirname(text.c_str() + marker.size());
                    gchar* gitDir = g_path_get_dirname(entries);
                    const std::string resolved = canonicalPath(gitDir);
                    if (!resolved.empty()) {
                        gitDirs.push_back(resolved);
                    }
                    g_free(gitDir);
                    g_free(entries);
                }
                g_free(link);
            }
            GFile* file = g_file_new_for_path(path.c_str());
            deleteTree(file);
            g_object_unref(file);
        }
    }
    g_dir_close(dir);
    return gitDirs;
}

Task<void> AgentWorktree::pruneClones(Git& git, std::vector<std::string> repoPaths, std::vector<std::string> gitDirs)
{
    for (auto& repoPath : repoPaths) {
        // A clone gone or moved keeps its records; the others are pruned.
        try {
            std::vector<std::string> where{"rev-parse", "--path-format=absolute", "--git-common-dir"};
            ProcessResult found = co_await git.run(repoPath, std::move(where));
            std::string gitDir = soleValue(found.out);
            if (!found.ok() || gitDir.empty()) {
                continue;
            }
            gitDir = canonicalPath(gitDir);
            if (std::find(gitDirs.begin(), gitDirs.end(), gitDir) == gitDirs.end()) {
                continue;
            }
            co_await dropOwnStaleRecords(git, repoPath);
        } catch (const Error& error) {
            g_warning("the worktree records of a clone were not pruned: %s", error.message().c_str());
        }
    }
}

} // namespace quillet::host
