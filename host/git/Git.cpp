// Running git: the hardened options and environment every run takes, the
// engine's plain view of a clone, and the clone's own settings it reads.

#include "git/Git.h"
#include "git/SplitText.h"

#include "core/BenchTrace.h"
#include "core/Errors.h"

#include <glib.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace quillet {

namespace {

std::string gitFailure(const ProcessResult& result)
{
    std::string err = result.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r'))
        err.pop_back();
    auto lastBreak = err.rfind('\n');
    if (lastBreak != std::string::npos)
        err = err.substr(lastBreak + 1);
    if (result.outTruncated)
        return "git produced more output than the engine accepts.";
    if (err.empty())
        return "git failed with status " + std::to_string(result.exitStatus) + ".";
    return "git failed: " + err;
}

// A git run for the benchmark's trace: the command and its options up to
// the revisions, how long it waited for a free slot and how long it ran.
std::string traceDetail(const std::vector<std::string>& argv, std::size_t command, const ProcessResult& result)
{
    std::string detail;
    for (std::size_t i = command; i < argv.size() && argv[i] != "--end-of-options"; ++i)
        detail += (detail.empty() ? "" : " ") + argv[i];
    char figures[96];
    std::snprintf(figures, sizeof figures, " | queued %.1f ms, ran %.1f ms, %.2f MB out",
                  double(result.queuedUs) / 1000.0, double(result.ranUs) / 1000.0, double(result.out.size()) / 1e6);
    return detail + figures;
}

} // namespace

std::string Git::failureText(const ProcessResult& result)
{
    return gitFailure(result);
}

Git::Git(std::string dataDir) : m_dataDir(std::move(dataDir))
{
}

bool Git::isFullSha(const std::string& text)
{
    if (text.size() != 40 && text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> Git::hardenedOptions()
{
    // Each setting here can be made by the clone's own configuration and
    // would either change the text the engine parses or start a program
    // the engine did not choose. What the user needs to reach the remote
    // (core.sshCommand, credential.helper, core.askPass, http.*, url.*)
    // is left alone; core.gitProxy is not needed, and is held off through
    // the environment (runHardened).
    static const char* const settings[] = {
        // programs
        "core.hooksPath=/dev/null",
        "core.fsmonitor=false",
        "log.showSignature=false",  // would run gpg.program on signed commits
        "protocol.ext.allow=never", // an ext:: URL is a command line
        // a fetch in a clone that borrows objects would list the lender's
        // refs through this shell command; empty, git lists them itself
        "core.alternateRefsCommand=",
        "merge.default=text", // a merge driver for files without one
        // attributes outside the repository's history: the user's file
        // (the system one is off through the environment)
        "core.attributesFile=",
        // patch and header text
        "core.quotePath=false",
        "color.ui=false",
        "color.diff=false",
        "diff.noprefix=false",
        "diff.mnemonicPrefix=false",
        "diff.srcPrefix=a/",
        "diff.dstPrefix=b/",
        "diff.relative=false",
        "diff.context=3",
        "diff.interHunkContext=0",
        "diff.suppressBlankEmpty=false",
        "diff.submodule=short",
        "diff.ignoreSubmodules=none",
        // hunks and their order; git's defaults
        "diff.algorithm=myers",
        "diff.indentHeuristic=true",
        "diff.orderFile=/dev/null",   // an empty order keeps git's own
        "core.bigFileThreshold=512m", // above it git calls a file binary
        "core.abbrev=auto",           // the short ids of the index lines
        "merge.conflictStyle=merge",
        // which files count as renamed; git's own defaults, so that a
        // merge's limit does not fall back to the diff one
        "diff.renames=true",
        "diff.renameLimit=1000",
        "merge.renameLimit=7000",
        // commit listings
        "log.decorate=false",
        "log.abbrevCommit=false",
        "log.follow=false",
        "format.pretty=medium",
        "i18n.logOutputEncoding=UTF-8",
    };
    std::vector<std::string> options{"--no-pager"};
    for (const char* setting : settings) {
        options.emplace_back("-c");
        options.emplace_back(setting);
    }
    return options;
}

std::vector<std::string> Git::commandOptions(std::string_view command)
{
    // Drivers named in .gitattributes can run any program and are not
    // reachable through -c, which needs the driver's name.
    if (command == "diff" || command == "log" || command == "show" || command == "diff-tree")
        return {"--no-ext-diff", "--no-textconv", "--no-color"};
    // The clone's remote.<name>.uploadpack would win over a -c setting:
    // git takes the first value it reads. The clone's FETCH_HEAD is the
    // reviewer's own last fetch's.
    if (command == "fetch")
        return {"--upload-pack=git-upload-pack", "--no-recurse-submodules", "--no-write-fetch-head"};
    return {};
}

std::map<std::string, std::optional<std::string>> Git::hardenedEnvironment()
{
    return {
        {"GIT_TERMINAL_PROMPT", "0"},
        {"GIT_OPTIONAL_LOCKS", "0"},
        {"LC_ALL", "C"},
        {"GIT_DIR", std::nullopt},
        {"GIT_WORK_TREE", std::nullopt},
        {"GIT_INDEX_FILE", std::nullopt},
        {"GIT_CONFIG_PARAMETERS", std::nullopt},
        {"GIT_CONFIG_COUNT", std::nullopt},
        {"GIT_DIFF_OPTS", std::nullopt},
        // The clone's replace refs and grafts would show other contents and
        // other parents under the ids the hosting service reports.
        {"GIT_NO_REPLACE_OBJECTS", "1"},
        {"GIT_GRAFT_FILE", "/dev/null"},
        {"GIT_ATTR_NOSYSTEM", "1"},
        {"GIT_OBJECT_DIRECTORY", std::nullopt},
        {"GIT_COMMON_DIR", std::nullopt},
        {"GIT_NAMESPACE", std::nullopt},
        {"GIT_SHALLOW_FILE", std::nullopt},
        {"GIT_REPLACE_REF_BASE", std::nullopt},
    };
}

bool Git::readsThroughPlainView(std::string_view command)
{
    // Attributes reach these: binary files, diff and merge drivers.
    return command == "diff" || command == "diff-tree" || command == "show" || command == "merge-tree";
}

std::map<std::string, std::optional<std::string>>
Git::configEnvironment(const std::vector<std::pair<std::string, std::string>>& settings)
{
    std::map<std::string, std::optional<std::string>> env;
    env["GIT_CONFIG_COUNT"] = std::to_string(settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        env["GIT_CONFIG_KEY_" + std::to_string(i)] = settings[i].first;
        env["GIT_CONFIG_VALUE_" + std::to_string(i)] = settings[i].second;
    }
    return env;
}

Task<Git::PlainView> Git::plainView(std::string repoPath)
{
    return m_plainViews.get(repoPath, [this, repoPath] { return findPlainView(repoPath); });
}

Task<Git::PlainView> Git::findPlainView(std::string repoPath)
{
    std::vector<std::string> args{
        "rev-parse", "--path-format=absolute", "--show-object-format", "--git-path", "objects", "--git-path",
        "shallow"};
    std::string out = co_await capture(repoPath, std::move(args));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() > 3) {
        // A folder name with a line break: each path on its own.
        lines.resize(1);
        for (const char* name : {"objects", "shallow"}) {
            std::vector<std::string> one{"rev-parse", "--path-format=absolute", "--git-path", name};
            const std::string value = co_await capture(repoPath, std::move(one));
            lines.push_back(soleValue(value));
        }
    }
    if (lines.size() != 3 || (lines[0] != "sha1" && lines[0] != "sha256") || !g_path_is_absolute(lines[1].c_str())
        || !g_path_is_absolute(lines[2].c_str()))
        throw EngineFailure("git reported a repository layout the engine cannot read.");
    // Made before the await: GCC 12 mishandles temporaries inside one.
    const std::function<Task<std::string>()> make = [this, format = lines[0]] {
        return makePlainRepository(format);
    };
    Task<std::string> made = m_plainRepositories.get(lines[0], make);
    PlainView view;
    view.gitDir = co_await std::move(made);
    view.partial = hasPromisorPacks(lines[1]);
    view.format = std::move(lines[0]);
    view.objects = std::move(lines[1]);
    view.shallow = std::move(lines[2]);
    co_return view;
}

Task<std::string> Git::makePlainRepository(std::string format)
{
    // Nothing but git writes here: no hooks from a template, no
    // configuration beyond what init makes.
    std::string path = m_dataDir + "/git-plain-" + format;
    if (!g_file_test((path + "/HEAD").c_str(), G_FILE_TEST_EXISTS)) {
        g_mkdir_with_parents(m_dataDir.c_str(), 0700);
        std::vector<std::string> args{
            "init", "--bare", "--quiet", "--template=", "--object-format=" + format, "--end-of-options", path};
        co_await capture(m_dataDir, std::move(args));
    }
    co_return path;
}

Task<ProcessResult> Git::run(std::string repoPath, std::vector<std::string> args, std::optional<std::string> stdinData,
                             std::size_t stdoutCap, std::map<std::string, std::optional<std::string>> extraEnv)
{
    co_await fetchBlobsFor(repoPath, args);
    Task<ProcessResult> running
        = runHardened(std::move(repoPath), std::move(args), std::move(stdinData), stdoutCap, std::move(extraEnv));
    co_return co_await std::move(running);
}

Task<ProcessResult> Git::runHardened(std::string repoPath, std::vector<std::string> args,
                                     std::optional<std::string> stdinData, std::size_t stdoutCap,
                                     std::map<std::string, std::optional<std::string>> extraEnv)
{
    ProcessRequest request;
    request.argv.push_back("git");
    for (auto& option : hardenedOptions())
        request.argv.push_back(std::move(option));
    // Callers may put global options such as --literal-pathspecs before
    // the subcommand; none of them takes a separate value.
    std::size_t command = 0;
    while (command < args.size() && args[command].starts_with("-"))
        ++command;
    // In a partial clone git fetches a missing object by itself, through
    // the remote's settings of the clone (its upload-pack program among
    // them) and one process per object. Only the engine's own fetches
    // reach a remote; git's fetch finds no transport allowed.
    const bool fetching = command < args.size() && args[command] == "fetch";
    if (!fetching) {
        request.argv.emplace_back("-c");
        request.argv.emplace_back("protocol.allow=never");
    }
    const std::size_t commandAt = request.argv.size() + command;
    std::vector<std::string> extra;
    std::optional<PlainView> view;
    if (command < args.size()) {
        extra = commandOptions(args[command]);
        if (readsThroughPlainView(args[command]))
            view = co_await plainView(repoPath);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        request.argv.push_back(std::move(args[i]));
        if (i == command)
            request.argv.insert(request.argv.end(), extra.begin(), extra.end());
    }
    request.cwd = repoPath;
    request.env = hardenedEnvironment();
    if (!fetching)
        request.env["GIT_NO_LAZY_FETCH"] = "1"; // the same, for git from 2.45 on
    // The clone's core.gitProxy would run a program of its choosing for a
    // git:// remote, which no GitHub clone needs; set, this variable wins
    // over every core.gitProxy, and empty it names none.
    request.env["GIT_PROXY_COMMAND"] = "";
    if (view) {
        request.cwd = view->gitDir;
        request.env["GIT_DIR"] = view->gitDir;
        request.env["GIT_OBJECT_DIRECTORY"] = view->objects;
        request.env["GIT_SHALLOW_FILE"] = view->shallow;
    }
    for (auto& [name, value] : extraEnv)
        request.env[name] = std::move(value);
    request.stdinData = std::move(stdinData);
    request.stdoutCap = stdoutCap;
    std::vector<std::string> traced;
    if (BenchTrace::enabled())
        traced = request.argv;
    std::optional<ProcessResult> result;
    std::optional<std::string> failure;
    try {
        result = co_await m_runner.run(std::move(request));
    } catch (const Error& error) {
        failure = error.message();
    }
    // A clone moved away while a review is open fails git in ways that
    // name neither it nor its path: git's usage text for the engine's
    // view of it, or no folder to start in.
    if ((failure || !result->ok()) && !g_file_test(repoPath.c_str(), G_FILE_TEST_IS_DIR))
        throw EngineFailure("The clone at " + repoPath + " is gone or moved.");
    if (failure)
        throw EngineFailure(*failure);
    if (!traced.empty())
        BenchTrace::mark("engine-git", traceDetail(traced, commandAt, *result));
    co_return std::move(*result);
}

Task<std::string> Git::capture(std::string repoPath, std::vector<std::string> args)
{
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    if (!result.ok())
        throw EngineFailure(gitFailure(result));
    co_return std::move(result.out);
}

Task<bool> Git::available()
{
    if (!ProcessRunner::resolveProgram("git"))
        co_return false;
    try {
        std::vector<std::string> args{"--version"};
        ProcessResult result = co_await run(m_dataDir, std::move(args));
        co_return result.ok() && result.out.rfind("git version", 0) == 0;
    } catch (const EngineFailure&) {
        co_return false;
    }
}

Task<Git::TopLevel> Git::topLevel(std::string path)
{
    std::vector<std::string> args{"rev-parse", "--show-toplevel"};
    ProcessResult result = co_await run(std::move(path), std::move(args));
    TopLevel top;
    if (result.ok() && !soleValue(result.out).empty())
        top.path = soleValue(result.out);
    else
        top.gitError = std::move(result.err);
    co_return top;
}

Task<std::optional<std::string>> Git::originUrl(std::string repoPath)
{
    // The configured text, not the insteadOf rewrite: that is what names
    // the repository on the hosting service.
    std::vector<std::string> args{"config", "--get", "remote.origin.url"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    if (!result.ok())
        co_return std::nullopt;
    std::string url = firstLine(result.out);
    if (url.empty())
        co_return std::nullopt;
    co_return url;
}

} // namespace quillet
