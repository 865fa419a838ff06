/*
 * Builds throwaway git fixtures for tests by running external commands and waiting for them. The
 * builder script's output is cached under a name derived from the script's contents, and a new
 * fixture is a copy of that cached folder in a fresh temporary one. The copy's paths are then
 * rewritten so that git and the engine use its own origin and hosting file. The hosting file is
 * the state tests share with the engine: it is parsed from disk and written back whole.
 */
#include "FixtureRepo.h"

#include "HostClient.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quillet::test {

namespace {

// Passes the arguments straight to the program, with no shell in between, and throws both when it
// cannot start and when it exits with a failure.
std::string run(const std::vector<std::string>& argv, const std::string& cwd)
{
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call. The cast is needed because GLib
    // takes non-const strings, and the null entry ends the list.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool ok = g_spawn_sync(cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                           &status, &error);
    // Either buffer may be null after a failed spawn, and a std::string must not be built from
    // null.
    std::string text = out ? out : "";
    std::string errText = err ? err : "";
    g_free(out);
    g_free(err);
    if (!ok) {
        std::string message = error ? error->message : "spawn failed";
        if (error)
            g_error_free(error);
        throw std::runtime_error(message);
    }
    // A successful spawn only means that the child ran. Its exit status is judged separately.
    if (!g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error(argv[0] + " failed: " + errText);
    // "abc\n" becomes "abc", so a commit id can be used as an argument to the next command.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

// Building the fixture takes dozens of git runs; it is deterministic, so
// one build per version of the builder script is kept in the build tree and
// copied for each test.
std::string templateDir()
{
    const std::string script = std::string(QUILLET_TEST_SOURCE_DIR) + "/tests/fixtures/make-fixture-repo";
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(script.c_str(), &contents, &length, nullptr))
        throw std::runtime_error("fixture builder missing");
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(contents), length);
    g_free(contents);
    const std::string cache = std::string(QUILLET_TEST_TOOLS_DIR) + "/../fixture-cache";
    // 16 hex digits of the digest name the folder, so any edit to the script leads to a new build.
    const std::string target = cache + "/" + std::string(digest, 16);
    g_free(digest);
    if (g_file_test((target + "/shas.env").c_str(), G_FILE_TEST_EXISTS))
        return target;
    g_mkdir_with_parents(cache.c_str(), 0700);
    // g_mkdtemp fills in the X's in place and so needs a writable string. The folder sits beside
    // the target, which lets a plain rename publish it.
    gchar* temp = g_strdup((cache + "/build-XXXXXX").c_str());
    if (!g_mkdtemp(temp)) {
        g_free(temp);
        throw std::runtime_error("cannot make fixture cache folder");
    }
    std::string building = temp;
    g_free(temp);
    run({script, building}, building);
    // Parallel test processes may race here; the first rename wins and
    // the others use its result.
    if (g_rename(building.c_str(), target.c_str()) != 0)
        HostClient::removeTree(building);
    return target;
}

namespace {

FixtureRepo copyFixture(const std::string& source)
{
    FixtureRepo repo;
    repo.tempDir = HostClient::makeTempDir();
    repo.root = repo.tempDir + "/fixture";
    // root does not exist yet, so cp makes it the copy itself instead of placing the source inside
    // it.
    run({"cp", "-a", source, repo.root}, "/");
    repo.clone = repo.root + "/widgets";
    repo.gadgetsClone = repo.root + "/gadgets";
    repo.hostingFile = repo.root + "/hosting.json";
    repo.dataDir = repo.root + "/data";
    g_mkdir_with_parents(repo.dataDir.c_str(), 0700);
    // Point the copy's origin redirect and engine config at the copy.
    {
        const std::string configPath = repo.clone + "/.git/config";
        std::ifstream in(configPath);
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        static const std::regex section(R"re(\[url "[^"]*"\])re");
        // Only the section header changes; the keys under it keep their values.
        std::ofstream(configPath) << std::regex_replace(text.str(), section, "[url \"" + repo.root + "/origin.git\"]");
    }
    std::ofstream(repo.dataDir + "/engine-config.json")
        << R"({"hosting":{"backend":"fixture","file":")" + repo.hostingFile + R"("}})";
    std::ifstream env(repo.root + "/shas.env");
    std::string line;
    while (std::getline(env, line)) {
        // Splits at the first '=', so "C1=abc" gives shas["C1"] = "abc". Lines without one are
        // skipped.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            repo.shas[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return repo;
}

} // namespace

FixtureRepo FixtureRepo::create()
{
    return copyFixture(templateDir());
}

FixtureRepo FixtureRepo::copyOf(const FixtureRepo& source)
{
    return copyFixture(source.root);
}

std::string FixtureRepo::git(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, clone);
}

std::string FixtureRepo::cloneOrigin(const std::string& name, const std::vector<std::string>& options) const
{
    const std::string bare = root + "/origin.git";
    const std::string url = "file://" + bare;
    const std::string path = root + "/" + name;
    // Without this setting the serving side ignores a requested --filter.
    run({"git", "-C", bare, "config", "uploadpack.allowFilter", "true"}, "/");
    std::vector<std::string> argv{"git", "-c", "core.hooksPath=/dev/null", "clone", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--end-of-options", url, path});
    run(argv, "/");
    // origin carries the public name, while insteadOf sends git's traffic for it to the local bare
    // repository.
    run({"git", "-C", path, "remote", "set-url", "origin", "https://github.com/acme/widgets.git"}, "/");
    run({"git", "-C", path, "config", "url." + url + ".insteadOf", "https://github.com/acme/widgets.git"}, "/");
    return path;
}

nlohmann::json FixtureRepo::hosting() const
{
    std::ifstream in(hostingFile);
    return nlohmann::json::parse(in);
}

void FixtureRepo::setHosting(const nlohmann::json& value) const
{
    std::ofstream(hostingFile) << value.dump();
}

void FixtureRepo::inject(const std::string& method, const nlohmann::json& rule) const
{
    nlohmann::json value = hosting();
    // Replaces an earlier rule for the same method and keeps those of other methods.
    value["inject"][method] = rule;
    setHosting(value);
}

ScopedFixtureRepo::~ScopedFixtureRepo()
{
    HostClient::removeTree(repo.tempDir);
}

} // namespace quillet::test
