/*
 * Builds a throwaway git repository with two commits, records it and two scopes in an engine
 * store, then starts an engine on that data. The SeededEngine constructor drives this: it makes a
 * temporary root, has ScopeFixture::create fill it, and starts the engine last. Clone and store
 * sit side by side under that root, in "clone" and "data", and the engine gets the same data
 * folder that create() seeded.
 */
#include "ScopeFixture.h"

#include "store/Store.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <stdexcept>

namespace quillet::test {

namespace {

void writeFile(const std::string& path, const std::string& text)
{
    gchar* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // following git add reads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::string numberedLines(const std::string& prefix, int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += prefix + " line " + std::to_string(i) + "\n";
    }
    return text;
}

} // namespace

std::string ScopeFixture::git(const std::string& cwd, const std::vector<std::string>& args)
{
    // The -c settings must precede the subcommand. They let commits work on a machine with no git
    // identity or signing key.
    std::vector<std::string> argv = {"git",
                                     "-c",
                                     "user.name=Fixture",
                                     "-c",
                                     "user.email=fixture@example.com",
                                     "-c",
                                     "init.defaultBranch=main",
                                     "-c",
                                     "commit.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) {
        // These pointers borrow from the strings in argv, so argv must not change until the spawn
        // returns.
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    gchar** envp = g_get_environ();
    // Fixed dates, with the fixed identity and contents, keep the commit ids from changing between
    // runs.
    envp = g_environ_setenv(envp, "GIT_AUTHOR_DATE", "2026-01-02T03:04:05Z", TRUE);
    envp = g_environ_setenv(envp, "GIT_COMMITTER_DATE", "2026-01-02T03:04:05Z", TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean ok = g_spawn_sync(cwd.c_str(), raw.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                     &status, &error);
    g_strfreev(envp);
    std::string output = out != nullptr ? out : "";
    std::string errors = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    // A false result means git never ran; a git that ran and failed is caught below through its
    // exit status.
    if (!ok) {
        std::string message = error != nullptr ? error->message : "spawn failed";
        g_clear_error(&error);
        throw std::runtime_error("git failed: " + message);
    }
    if (!g_spawn_check_wait_status(status, nullptr)) {
        throw std::runtime_error("git " + args.front() + " failed: " + errors);
    }
    // Without this, a sha from rev-parse would carry its newline into the store.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

ScopeFixture ScopeFixture::create(const std::string& workDir, const std::string& dataDir)
{
    ScopeFixture f;
    f.repoPath = workDir + "/clone";
    g_mkdir_with_parents(f.repoPath.c_str(), 0755);
    git(f.repoPath, {"init", "-q"});
    writeFile(f.repoPath + "/src/app.txt", numberedLines("app", 40));
    writeFile(f.repoPath + "/docs/old.md", numberedLines("doc", 30));
    writeFile(f.repoPath + "/gone.txt", "soon gone\n");
    git(f.repoPath, {"add", "-A"});
    git(f.repoPath, {"commit", "-q", "-m", "base"});
    f.baseSha = git(f.repoPath, {"rev-parse", "HEAD"});

    std::string app = numberedLines("app", 40);
    app.insert(0, "new first line\n");
    writeFile(f.repoPath + "/src/app.txt", app);
    git(f.repoPath, {"mv", "docs/old.md", "docs/new.md"});
    git(f.repoPath, {"rm", "-q", "gone.txt"});
    writeFile(f.repoPath + "/added.txt", numberedLines("added", 5));
    git(f.repoPath, {"add", "-A"});
    git(f.repoPath, {"commit", "-q", "-m", "head"});
    f.headSha = git(f.repoPath, {"rev-parse", "HEAD"});

    g_mkdir_with_parents(dataDir.c_str(), 0700);
    host::Store store(dataDir + "/engine.sqlite3");
    if (!store.isOpen()) {
        throw std::runtime_error(store.openError());
    }
    f.repoId = store.addRepo(f.repoPath, "acme", "widgets").id;
    f.earlierScopeKey = "s1-00000000000000000000000000000001";
    f.scopeKey = "s1-00000000000000000000000000000002";
    // Both scopes share pull request 7 and the same commits; only their keys differ.
    store.upsertScope({f.earlierScopeKey, f.repoId, f.prNumber, f.baseSha, f.headSha, f.baseSha, ""});
    store.upsertScope({f.scopeKey, f.repoId, f.prNumber, f.baseSha, f.headSha, f.baseSha, ""});
    return f;
}

SeededEngine::SeededEngine(std::map<std::string, std::string> env) : root(HostClient::makeTempDir())
{
    HostClient::Options options;
    options.dataDir = root + "/data";
    options.start = false;
    options.env = std::move(env);
    fixture = ScopeFixture::create(root, options.dataDir);
    engine = std::make_unique<HostClient>(options);
    engine->start();
}

SeededEngine::~SeededEngine()
{
    // Members outlive the destructor's body, so the engine must be released here, before its data
    // folder is deleted.
    engine.reset();
    HostClient::removeTree(root);
}

} // namespace quillet::test
