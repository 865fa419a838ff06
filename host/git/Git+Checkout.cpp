// A commit's files written as its blobs hold them, whatever the clone's
// checkout settings say.

#include "git/Git.h"

#include "core/Errors.h"

#include <glib.h>

#include <functional>

namespace quillet {

namespace {

// The attributes file of the engine's checkout repository: it outranks every
// .gitattributes of the tree, so no file is converted to other line ends or
// another encoding, and no filter runs.
constexpr char kExactAttributes[] = "* -text -eol -crlf -ident -filter -working-tree-encoding\n";

} // namespace

Task<std::string> Git::makeCheckoutRepository(std::string format)
{
    // As the plain view's: nothing but git writes here.
    std::string path = m_dataDir + "/git-checkout-" + format;
    if (!g_file_test((path + "/HEAD").c_str(), G_FILE_TEST_EXISTS)) {
        g_mkdir_with_parents(m_dataDir.c_str(), 0700);
        std::vector<std::string> args{
            "init", "--bare", "--quiet", "--template=", "--object-format=" + format, "--end-of-options", path};
        co_await capture(m_dataDir, std::move(args));
    }
    const std::string info = path + "/info";
    g_mkdir_with_parents(info.c_str(), 0700);
    GError* error = nullptr;
    if (!g_file_set_contents((info + "/attributes").c_str(), kExactAttributes, -1, &error)) {
        g_error_free(error);
        throw EngineFailure("The engine could not prepare its checkout repository.");
    }
    co_return path;
}

Task<void> Git::checkoutExactly(std::string repoPath, std::string workTree, std::string indexFile, std::string commit)
{
    if (!isFullSha(commit))
        throw EngineFailure("The pull request's head is not a commit the engine can check out.");
    co_await fetchMissingTreeBlobs(repoPath, commit);
    const PlainView view = co_await plainView(repoPath);
    const std::function<Task<std::string>()> make = [this, format = view.format] {
        return makeCheckoutRepository(format);
    };
    Task<std::string> made = m_checkoutRepositories.get(view.format, make);
    const std::string gitDir = co_await std::move(made);

    // The clone's objects read through the engine's own repository: no
    // setting, attribute file or sparse pattern of the clone reaches the
    // checkout, and the user's own settings that would change a file are
    // set back to git's plain behaviour.
    auto env = configEnvironment({{"core.bare", "false"},
                                  {"core.autocrlf", "false"},
                                  {"core.safecrlf", "false"},
                                  {"core.sparseCheckout", "false"},
                                  {"core.symlinks", "true"},
                                  {"core.fileMode", "true"}});
    env["GIT_DIR"] = gitDir;
    env["GIT_WORK_TREE"] = workTree;
    env["GIT_INDEX_FILE"] = std::move(indexFile);
    env["GIT_OBJECT_DIRECTORY"] = view.objects;
    std::vector<std::string> args{"read-tree", "--reset", "-u", "--end-of-options", std::move(commit)};
    ProcessResult written = co_await runHardened(workTree, std::move(args), std::nullopt, std::size_t(1) << 20, env);
    if (!written.ok())
        throw EngineFailure("The engine could not write the pull request's files into the agent's worktree at "
                            + workTree + ".");
}

} // namespace quillet
