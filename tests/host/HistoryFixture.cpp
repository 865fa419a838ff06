/*
 * Draws named commit graphs in a real repository and prepares an engine data folder that refers to
 * it. commit() only queues a node and works out its file list; write() turns the queue into one
 * fast-import stream, then reads the ids back into m_shas, on which sha(), tree() and nameOf()
 * depend. HistoryEngine keeps the clone, configuration and store under one temporary root. The
 * order is therefore commit(), write(), addScope() with the resulting ids, then start().
 */
#include "HistoryFixture.h"

#include "store/Store.h"

#include <nlohmann/json.hpp>

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quillet::test {

namespace {

// 2026-01-01T00:00:00Z
constexpr long long kFirstCommitTime = 1767225600;

// The length counts bytes of the text alone; the closing newline is a separator that fast-import
// accepts, not content. "P1" becomes "data 2", then "P1".
std::string dataBlock(const std::string& text)
{
    return "data " + std::to_string(text.size()) + "\n" + text + "\n";
}

} // namespace

std::string runGit(const std::string& cwd, const std::vector<std::string>& args, const std::string& input, bool exact)
{
    // The array borrows the strings' pointers, so args must stay unchanged until the spawn. The -c
    // options have to precede the subcommand.
    std::vector<const gchar*> argv{"git", "-c", "core.hooksPath=/dev/null", "-c", "commit.gpgsign=false"};
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(GSubprocessFlags(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    // Nothing of the caller's git setup may change the history.
    g_subprocess_launcher_setenv(launcher, "GIT_CONFIG_NOSYSTEM", "1", TRUE);
    g_subprocess_launcher_setenv(launcher, "GIT_CONFIG_GLOBAL", "/dev/null", TRUE);
    g_subprocess_launcher_setenv(launcher, "LC_ALL", "C", TRUE);
    // An inherited GIT_DIR or GIT_WORK_TREE would take precedence over finding the repository from
    // cwd.
    g_subprocess_launcher_unsetenv(launcher, "GIT_DIR");
    g_subprocess_launcher_unsetenv(launcher, "GIT_WORK_TREE");
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        std::string message = error ? error->message : "spawn failed";
        g_clear_error(&error);
        throw std::runtime_error("git failed to start: " + message);
    }
    GBytes* stdinBytes = g_bytes_new(input.data(), input.size());
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    // Feeds stdin while draining both output pipes, so a large import stream cannot block against
    // a full pipe.
    bool ok = g_subprocess_communicate(process, stdinBytes, nullptr, &out, &err, &error);
    g_bytes_unref(stdinBytes);
    auto text = [](GBytes* bytes) {
        gsize size = 0;
        const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        return data ? std::string(data, size) : std::string();
    };
    std::string output = text(out);
    std::string errors = text(err);
    if (out)
        g_bytes_unref(out);
    if (err)
        g_bytes_unref(err);
    // The exit status may be read only after a normal exit, hence the order; a git killed by a
    // signal counts as failed.
    ok = ok && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    if (!ok) {
        // error is set when the communication itself failed; a non-zero exit leaves it null, and
        // git's stderr is used instead.
        std::string message = error ? error->message : errors;
        g_clear_error(&error);
        throw std::runtime_error("git " + args.front() + " failed: " + message);
    }
    while (!exact && !output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

CommitHistory::CommitHistory(std::string repoPath) : m_repoPath(std::move(repoPath))
{
}

void CommitHistory::commit(const std::string& name, const std::vector<std::string>& parents)
{
    std::vector<std::string> files;
    for (const auto& parent : parents) {
        // at() throws if a parent was not added earlier, so commits must be added parents first.
        const auto& theirs = m_files.at(parent);
        for (const auto& file : theirs)
            if (std::find(files.begin(), files.end(), file) == files.end())
                files.push_back(file);
    }
    // A merge keeps just the union: if P1 has B0, B1, P1 and B2 has B0, B1, B2, merging them gives
    // B0, B1, P1, B2. Roots and single-parent commits also add their own file.
    if (parents.size() < 2)
        files.push_back(name + ".txt");
    m_files[name] = std::move(files);
    m_pending.push_back(Node{name, parents});
}

void CommitHistory::write()
{
    std::string stream;
    for (const auto& node : m_pending) {
        // m_count runs on across write() calls and matches the index isoDate() takes: index 2 is
        // 120 seconds after the first commit, 00:02:00.
        const std::string when = std::to_string(kFirstCommitTime + 60 * (long long)m_count++) + " +0000";
        // One ref per commit: a commit without "from" on a new ref is a root.
        stream += "commit refs/history/" + node.name + "\n";
        stream += "author Hist Author <hist@example.com> " + when + "\n";
        stream += "committer Hist Author <hist@example.com> " + when + "\n";
        stream += dataBlock(node.name);
        for (std::size_t i = 0; i < node.parents.size(); ++i)
            stream += (i == 0 ? "from refs/history/" : "merge refs/history/") + node.parents[i] + "\n";
        // A commit with "from" starts out with its first parent's tree; clearing it makes the
        // files listed next the whole tree.
        stream += "deleteall\n";
        for (const auto& file : m_files.at(node.name)) {
            stream += "M 100644 inline " + file + "\n";
            // Drops the four characters of ".txt", so "P1.txt" holds "P1" and a newline.
            stream += dataBlock(file.substr(0, file.size() - 4) + "\n");
        }
        stream += "\n";
    }
    m_pending.clear();
    // Only the first write creates the repository; later ones import into it.
    if (!g_file_test((m_repoPath + "/.git").c_str(), G_FILE_TEST_IS_DIR)) {
        g_mkdir_with_parents(m_repoPath.c_str(), 0700);
        runGit(m_repoPath, {"init", "-q", "-b", "main"});
    }
    runGit(m_repoPath, {"fast-import", "--quiet"}, stream);
    std::string refs = runGit(m_repoPath, {"for-each-ref", "--format=%(objectname) %(refname)", "refs/history/"});
    gchar** lines = g_strsplit(refs.c_str(), "\n", -1);
    for (gchar** line = lines; *line; ++line) {
        std::string text = *line;
        auto space = text.find(' ');
        // "<id> refs/history/P1" splits at the first space; skipping that space and the
        // 13-character prefix leaves "P1" as the key.
        if (space != std::string::npos)
            m_shas[text.substr(space + 1 + std::string("refs/history/").size())] = text.substr(0, space);
    }
    g_strfreev(lines);
}

std::string CommitHistory::tree(const std::string& name) const
{
    return runGit(m_repoPath, {"rev-parse", "--verify", sha(name) + "^{tree}"});
}

std::string CommitHistory::nameOf(const std::string& sha) const
{
    for (const auto& [name, id] : m_shas)
        if (id == sha)
            return name;
    return sha;
}

std::string CommitHistory::isoDate(std::size_t index)
{
    GDateTime* time = g_date_time_new_from_unix_utc(kFirstCommitTime + 60 * (long long)index);
    gchar* text = g_date_time_format(time, "%Y-%m-%dT%H:%M:%S+00:00");
    std::string iso = text;
    g_free(text);
    g_date_time_unref(time);
    return iso;
}

HistoryEngine::HistoryEngine(std::map<std::string, std::string> environment)
    : root(HostClient::makeTempDir())
    , dataDir(root + "/data")
    , history(root + "/clone")
    , env(std::move(environment))
{
    g_mkdir_with_parents(dataDir.c_str(), 0700);
    const nlohmann::json hosting{{"version", 1}, {"viewer", "reviewer"}, {"repos", nlohmann::json::object()}};
    std::ofstream(root + "/hosting.json") << hosting.dump();
    std::ofstream(dataDir + "/engine-config.json")
        << nlohmann::json{{"hosting", {{"backend", "fixture"}, {"file", root + "/hosting.json"}}}}.dump();
    // The clone's path is registered although the clone itself appears only with history.write().
    // This store object is gone when the constructor ends, before any engine starts.
    host::Store store(dataDir + "/engine.sqlite3");
    if (!store.isOpen())
        throw std::runtime_error(store.openError());
    repoId = store.addRepo(history.repoPath(), "acme", "history").id;
}

HistoryEngine::~HistoryEngine()
{
    // Members are destroyed only after this body, so the engine must be released by hand before
    // the folder it works in is deleted.
    engine.reset();
    HostClient::removeTree(root);
}

std::string HistoryEngine::addScope(const std::string& baseSha, const std::string& headSha,
                                    const std::string& mergeBaseSha)
{
    // The counter, padded to 32 hex digits, keeps keys distinct within one fixture: the first ends
    // in 1, the tenth in a.
    gchar* key = g_strdup_printf("s1-%032x", ++m_scopes);
    std::string scopeKey = key;
    g_free(key);
    host::Store store(dataDir + "/engine.sqlite3");
    if (!store.isOpen())
        throw std::runtime_error(store.openError());
    store.upsertScope({scopeKey, repoId, 1, baseSha, headSha, mergeBaseSha, ""});
    return scopeKey;
}

HostClient& HistoryEngine::start()
{
    HostClient::Options options;
    options.dataDir = dataDir;
    options.start = true;
    options.env = env;
    // Calling start() again builds the new client before the old one is destroyed, and references
    // returned earlier become invalid.
    engine = std::make_unique<HostClient>(options);
    return *engine;
}

} // namespace quillet::test
