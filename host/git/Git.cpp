#include "git/Git.h"
#include "git/SplitText.h"

#include "core/BenchTrace.h"
#include "core/Errors.h"
#include "core/OneShot.h"
#include "core/WhenAll.h"
#include "git/PathNames.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

namespace quillet {

namespace {

// git could not walk the commits asked for: the answer is "unknown", and
// nothing of it is kept.
struct WalkFailed {};

std::string firstLine(const std::string& text)
{
    auto end = text.find('\n');
    std::string line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// A value git prints on a line of its own, such as a folder's path: the
// output without its final line break. A folder's name may itself hold
// line breaks, spaces or carriage returns at its end.
std::string soleValue(std::string_view out)
{
    if (out.ends_with('\n'))
        out.remove_suffix(1);
    return std::string(out);
}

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

std::vector<std::string_view> splitNul(const std::string& text)
{
    return splitAt(text, '\0');
}

std::int64_t parseCount(std::string_view text)
{
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Whether `path` has the form of a path inside a tree, as git writes them
// in a diff: relative, no empty, "." or ".." part.
bool isTreePath(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The entries of `git diff --raw -z`, each joined with its `--numstat -z`
// counts when those follow, under the names requests use.
std::vector<GitDiffEntry> parseDiffEntries(const std::string& out)
{
    std::vector<GitDiffEntry> entries;
    auto parts = splitNul(out);
    std::size_t numstatIndex = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (!part.empty() && part[0] == ':') {
            // ":oldmode newmode oldsha newsha STATUS[score]" then one or two paths
            GitDiffEntry entry;
            std::vector<std::string_view> fields;
            std::size_t start = 1;
            while (start <= part.size()) {
                auto end = part.find(' ', start);
                if (end == std::string_view::npos)
                    end = part.size();
                fields.push_back(part.substr(start, end - start));
                start = end + 1;
            }
            if (fields.size() < 5)
                throw EngineFailure("git reported a diff the engine cannot read.");
            entry.oldMode = fields[0];
            entry.newMode = fields[1];
            entry.oldBlob = fields[2];
            entry.newBlob = fields[3];
            entry.status = fields[4].empty() ? 'M' : fields[4][0];
            bool twoPaths = entry.status == 'R' || entry.status == 'C';
            if (i + 1 >= parts.size())
                throw EngineFailure("git reported a diff the engine cannot read.");
            if (twoPaths) {
                if (i + 2 >= parts.size())
                    throw EngineFailure("git reported a diff the engine cannot read.");
                entry.oldPath = std::string(parts[i + 1]);
                entry.path = std::string(parts[i + 2]);
                i += 2;
            } else {
                entry.path = std::string(parts[i + 1]);
                i += 1;
            }
            entries.push_back(std::move(entry));
            continue;
        }
        // numstat: "added\tdeleted\tpath" or "added\tdeleted\t" + old + new
        auto tab1 = part.find('\t');
        auto tab2 = tab1 == std::string_view::npos ? tab1 : part.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            continue;
        std::string_view added = part.substr(0, tab1);
        std::string_view deleted = part.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string_view path = part.substr(tab2 + 1);
        if (path.empty() && i + 2 < parts.size()) {
            path = parts[i + 2]; // rename: old and new path follow
            i += 2;
        }
        // Numstat lists the raw entries in the same order; the path check
        // keeps the two aligned should one list skip a file.
        std::size_t match = numstatIndex;
        while (match < entries.size() && entries[match].path != path)
            ++match;
        if (match < entries.size()) {
            GitDiffEntry& entry = entries[match];
            entry.binary = added == "-" && deleted == "-";
            entry.additions = parseCount(added);
            entry.deletions = parseCount(deleted);
            numstatIndex = match + 1;
        }
    }
    PathNames::nameEntries(entries);
    return entries;
}

// A diff of two revisions with `options`, whitespace ignored on request;
// the revisions can never be read as options.
std::vector<std::string> diffArgs(std::vector<std::string> options, std::string from, std::string to,
                                  bool ignoreWhitespace)
{
    options.insert(options.begin(), "diff");
    if (ignoreWhitespace)
        options.push_back("-w");
    options.push_back("--end-of-options");
    options.push_back(std::move(from));
    options.push_back(std::move(to));
    options.push_back("--");
    return options;
}

// Where the raw part of `git diff --raw -z --patch` ends: git writes the
// raw records, then a NUL line terminator (only when it wrote any record),
// then the patch. The records are read by their shape, as a path may
// itself start with ':'. npos when the output holds no such part.
std::size_t rawPartEnd(const std::string& out)
{
    std::size_t pos = 0;
    while (pos < out.size()) {
        if (out[pos] == '\0')
            return pos;
        if (out[pos] != ':')
            throw EngineFailure("git reported a diff the engine cannot read.");
        const std::size_t headerEnd = out.find('\0', pos);
        if (headerEnd == std::string::npos)
            throw EngineFailure("git reported a diff the engine cannot read.");
        // The status letter ends the header, a similarity score after it.
        const std::size_t status = out.rfind(' ', headerEnd);
        if (status == std::string::npos || status < pos)
            throw EngineFailure("git reported a diff the engine cannot read.");
        const char letter = status + 1 < headerEnd ? out[status + 1] : 'M';
        int paths = letter == 'R' || letter == 'C' ? 2 : 1;
        pos = headerEnd + 1;
        while (paths-- > 0) {
            const std::size_t pathEnd = out.find('\0', pos);
            if (pathEnd == std::string::npos)
                throw EngineFailure("git reported a diff the engine cannot read.");
            pos = pathEnd + 1;
        }
    }
    return std::string::npos;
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

CommitIdSet::CommitIdSet(std::string lines) : m_text(std::move(lines))
{
    std::size_t pos = 0;
    while (pos < m_text.size()) {
        std::size_t end = m_text.find('\n', pos);
        if (end == std::string::npos)
            end = m_text.size();
        if (end > pos)
            m_starts.push_back(pos);
        pos = end + 1;
    }
    std::sort(m_starts.begin(), m_starts.end(), [this](std::size_t a, std::size_t b) { return idAt(a) < idAt(b); });
}

std::string_view CommitIdSet::idAt(std::size_t start) const
{
    std::string_view text(m_text);
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool CommitIdSet::contains(std::string_view id) const
{
    auto it = std::lower_bound(m_starts.begin(), m_starts.end(), id,
                               [this](std::size_t start, std::string_view wanted) { return idAt(start) < wanted; });
    return it != m_starts.end() && idAt(*it) == id;
}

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
    // is left alone.
    static const char* const settings[] = {
        // programs
        "core.hooksPath=/dev/null",
        "core.fsmonitor=false",
        "log.showSignature=false",  // would run gpg.program on signed commits
        "protocol.ext.allow=never", // an ext:: URL is a command line
        "merge.default=text",       // a merge driver for files without one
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
    // git takes the first value it reads.
    if (command == "fetch")
        return {"--upload-pack=git-upload-pack", "--no-recurse-submodules"};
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

Task<std::optional<std::string>> Git::mergeTree(std::string repoPath, std::string ours, std::string theirs)
{
    if (!isFullSha(ours) || !isFullSha(theirs))
        co_return std::nullopt;
    std::vector<std::string> args{"merge-tree",       "--write-tree",  "--no-messages",
                                  "--end-of-options", std::move(ours), std::move(theirs)};
    ProcessResult merged = co_await run(std::move(repoPath), std::move(args));
    std::string tree = firstLine(merged.out);
    if (!merged.ok() || !isFullSha(tree))
        co_return std::nullopt;
    co_return tree;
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
    request.cwd = std::move(repoPath);
    request.env = hardenedEnvironment();
    if (!fetching)
        request.env["GIT_NO_LAZY_FETCH"] = "1"; // the same, for git from 2.45 on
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
    ProcessResult result = co_await m_runner.run(std::move(request));
    if (!traced.empty())
        BenchTrace::mark("engine-git", traceDetail(traced, commandAt, result));
    co_return result;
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

Task<std::optional<std::string>> Git::topLevel(std::string path)
{
    std::vector<std::string> args{"rev-parse", "--show-toplevel"};
    ProcessResult result = co_await run(std::move(path), std::move(args));
    if (!result.ok())
        co_return std::nullopt;
    std::string top = soleValue(result.out);
    if (top.empty())
        co_return std::nullopt;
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

Task<bool> Git::hasCommit(std::string repoPath, std::string sha)
{
    if (!isFullSha(sha))
        co_return false;
    std::vector<std::string> args{"cat-file", "-e", "--end-of-options", sha + "^{commit}"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    co_return result.ok();
}

Task<std::vector<std::string>> Git::missingCommits(std::string repoPath, std::vector<std::string> shas)
{
    std::string input;
    for (const auto& sha : shas)
        if (isFullSha(sha))
            input += sha + "^{commit}\n";
    if (input.empty())
        co_return shas;
    // One line per asked id, in order: "commit" when it names one, else the
    // name followed by " missing" (a tree or blob does not peel to one).
    std::vector<std::string> args{"cat-file", "--batch-check=%(objecttype)"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args), std::move(input));
    std::vector<std::string_view> lines;
    std::string_view rest(result.out);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::vector<std::string> missing;
    std::size_t line = 0;
    for (auto& sha : shas) {
        if (!isFullSha(sha)) {
            missing.push_back(std::move(sha));
            continue;
        }
        // A failed run tells nothing: every asked commit counts as missing.
        const bool present = result.ok() && line < lines.size() && lines[line] == "commit";
        ++line;
        if (!present)
            missing.push_back(std::move(sha));
    }
    co_return missing;
}

Task<void> Git::lockRepo(std::string repoPath)
{
    auto it = m_repoLocks.find(repoPath);
    if (it == m_repoLocks.end()) {
        m_repoLocks.emplace(repoPath, std::deque<std::function<void()>>{});
        co_return;
    }
    auto shot = std::make_shared<OneShot<void>>();
    it->second.push_back([shot] { shot->setValue(); });
    Task<void> waiting = shot->wait();
    co_await std::move(waiting);
}

void Git::unlockRepo(const std::string& repoPath)
{
    auto it = m_repoLocks.find(repoPath);
    if (it == m_repoLocks.end())
        return;
    if (it->second.empty()) {
        m_repoLocks.erase(it);
        return;
    }
    auto next = std::move(it->second.front());
    it->second.pop_front();
    next(); // the lock passes to the next waiter
}

Task<std::vector<std::string>> Git::fetchPull(std::string repoPath, int prNumber, std::vector<std::string> shas)
{
    co_await lockRepo(repoPath);
    std::optional<std::vector<std::string>> missing;
    try {
        // Only a number refspec and SHAs reach the command line: branch
        // names come from the hosting service and are not trusted.
        const std::string n = std::to_string(prNumber);
        std::vector<std::string> args{"fetch", "--no-tags", "--quiet", "origin",
                                      "+refs/pull/" + n + "/head:refs/quillet/pull/" + n + "/head"};
        co_await run(repoPath, std::move(args));
        std::vector<std::string> left = co_await missingCommits(repoPath, shas);
        bool fetched = false;
        for (const auto& sha : left) {
            if (!isFullSha(sha))
                continue;
            std::vector<std::string> args{"fetch", "--no-tags", "--quiet", "origin", sha};
            co_await run(repoPath, std::move(args));
            fetched = true;
        }
        if (fetched)
            left = co_await missingCommits(repoPath, std::move(left));
        missing = std::move(left);
    } catch (...) {
        // A failed fetch shows up as a missing commit.
    }
    unlockRepo(repoPath);
    if (!missing)
        missing = co_await missingCommits(std::move(repoPath), std::move(shas));
    co_return std::move(*missing);
}

Task<std::optional<std::string>> Git::mergeBase(std::string repoPath, std::string a, std::string b)
{
    if (!isFullSha(a) || !isFullSha(b))
        co_return std::nullopt;
    std::vector<std::string> args{"merge-base", "--end-of-options", a, b};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    if (!result.ok())
        co_return std::nullopt;
    std::string sha = firstLine(result.out);
    if (!isFullSha(sha))
        co_return std::nullopt;
    co_return sha;
}

Task<bool> Git::isAncestor(std::string repoPath, std::string ancestor, std::string descendant)
{
    Task<GitAncestry> asking = ancestry(std::move(repoPath), std::move(ancestor), std::move(descendant));
    co_return co_await std::move(asking) == GitAncestry::ancestor;
}

Task<GitAncestry> Git::ancestry(std::string repoPath, std::string ancestor, std::string descendant)
{
    if (!isFullSha(ancestor) || !isFullSha(descendant))
        co_return GitAncestry::unknown;
    std::vector<std::string> args{"merge-base", "--is-ancestor", "--end-of-options", ancestor, descendant};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    // 1 is git's "no"; any other failure (128 for a missing commit) is not
    // an answer.
    if (result.exited && result.exitStatus == 0)
        co_return GitAncestry::ancestor;
    if (result.exited && result.exitStatus == 1)
        co_return GitAncestry::notAncestor;
    co_return GitAncestry::unknown;
}

Task<std::optional<CommitIdSet>> Git::commitsOnlyIn(std::string repoPath, std::string tip, std::string base)
{
    if (!isFullSha(tip) || !isFullSha(base))
        co_return std::nullopt;
    // A shallow clone's history ends where its shallow file says, and a
    // fetch may move that end: its walks are not kept.
    bool keep = false;
    try {
        const PlainView view = co_await plainView(repoPath);
        keep = !g_file_test(view.shallow.c_str(), G_FILE_TEST_EXISTS);
    } catch (const EngineFailure&) {
        // Not a clone git can read: the walk fails as well.
    }
    try {
        if (!keep) {
            Task<CommitIdSet> walking = walkCommitsOnlyIn(std::move(repoPath), std::move(tip), std::move(base));
            co_return co_await std::move(walking);
        }
        std::string key = repoPath + '\0' + tip + '\0' + base;
        const std::function<Task<CommitIdSet>()> walk = [&] {
            return walkCommitsOnlyIn(std::move(repoPath), std::move(tip), std::move(base));
        };
        Task<CommitIdSet> shared = m_commitsOnlyIn.get(std::move(key), walk);
        co_return co_await std::move(shared);
    } catch (const WalkFailed&) {
        // A commit is missing; a later fetch may bring it, so nothing is kept.
        co_return std::nullopt;
    }
}

Task<CommitIdSet> Git::walkCommitsOnlyIn(std::string repoPath, std::string tip, std::string base)
{
    std::vector<std::string> args{"rev-list", "--end-of-options", tip, "^" + base, "--"};
    ProcessResult result = co_await run(std::move(repoPath), std::move(args));
    if (!result.ok())
        throw WalkFailed();
    co_return CommitIdSet(std::move(result.out));
}

Task<std::vector<GitCommitLinks>> Git::commitLinks(std::string repoPath, std::string range)
{
    std::vector<std::string> args{"rev-list",       "--parents", "--topo-order", "--reverse", "--end-of-options",
                                  std::move(range), "--"};
    std::string out = co_await capture(std::move(repoPath), std::move(args));
    std::vector<GitCommitLinks> commits;
    commits.reserve(std::size_t(std::count(out.begin(), out.end(), '\n')) + 1);
    std::string_view rest(out);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        GitCommitLinks commit;
        while (!line.empty()) {
            std::size_t space = line.find(' ');
            std::string_view id = line.substr(0, space);
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            if (id.empty())
                continue;
            if (commit.sha.empty())
                commit.sha = id;
            else
                commit.parents.emplace_back(id);
        }
        if (!commit.sha.empty())
            commits.push_back(std::move(commit));
    }
    co_return commits;
}

namespace {

std::string diffEntriesKey(const std::string& repoPath, const std::string& from, const std::string& to,
                           bool ignoreWhitespace, bool counts)
{
    std::string key = repoPath;
    for (const std::string* part : {&from, &to}) {
        key.push_back('\0');
        key += *part;
    }
    key.push_back(ignoreWhitespace ? 'w' : '-');
    key.push_back(counts ? 'n' : '-');
    return key;
}

} // namespace

Task<std::vector<GitDiffEntry>> Git::diffEntries(std::string repoPath, std::string from, std::string to,
                                                 bool ignoreWhitespace, bool counts)
{
    // A name such as HEAD may move; only ids pin what git will answer.
    if (!isFullSha(from) || !isFullSha(to))
        return listDiffEntries(std::move(repoPath), std::move(from), std::move(to), ignoreWhitespace, counts);
    std::string key = diffEntriesKey(repoPath, from, to, ignoreWhitespace, counts);
    return m_diffEntries.get(std::move(key), [&] {
        return listDiffEntries(std::move(repoPath), std::move(from), std::move(to), ignoreWhitespace, counts);
    });
}

std::shared_ptr<const std::vector<GitDiffEntry>> Git::keptDiffEntries(const std::string& repoPath,
                                                                      const std::string& from, const std::string& to)
{
    if (!isFullSha(from) || !isFullSha(to))
        return nullptr;
    for (bool counts : {false, true}) {
        if (auto listed = m_diffEntries.kept(diffEntriesKey(repoPath, from, to, false, counts)))
            return listed;
    }
    return nullptr;
}

Task<std::vector<GitDiffEntry>> Git::listDiffEntries(std::string repoPath, std::string from, std::string to,
                                                     bool ignoreWhitespace, bool counts)
{
    std::vector<std::string> options{"--raw", "-z", "-M", "--no-abbrev"};
    if (counts)
        options.push_back("--numstat");
    std::vector<std::string> args = diffArgs(std::move(options), from, to, ignoreWhitespace);
    std::string out = co_await capture(std::move(repoPath), std::move(args));

    co_return parseDiffEntries(out);
}

Task<std::optional<GitDiffEntry>> Git::diffEntryOf(std::string repoPath, std::string from, std::string to,
                                                   std::string path)
{
    // git refuses a pathspec outside the work tree; no diff has such a path.
    if (!isTreePath(path))
        co_return std::nullopt;
    auto find = [&path](const std::vector<GitDiffEntry>& entries) -> std::optional<GitDiffEntry> {
        for (const auto& entry : entries) {
            if (entry.path == path || entry.oldPath == path) {
                GitDiffEntry found = entry;
                found.binary = false; // counts are not part of this answer
                found.additions = found.deletions = 0;
                return found;
            }
        }
        return std::nullopt;
    };
    // The range's list, when a request listed it lately (the diff, the
    // viewed marks), answers without running git at all.
    if (auto listed = keptDiffEntries(repoPath, from, to))
        co_return find(*listed);
    // A name with a backslash may stand for bytes that are not UTF-8, and
    // which file it names only the whole list tells (PathNames).
    if (path.find('\\') != std::string::npos) {
        std::vector<GitDiffEntry> listed
            = co_await diffEntries(std::move(repoPath), std::move(from), std::move(to), false, false);
        co_return find(listed);
    }
    // The path alone, taken literally: a requested path is never a glob or
    // pathspec magic. A folder's path lists its files, which do not match.
    std::vector<std::string> args{"--literal-pathspecs",
                                  "diff",
                                  "--no-ext-diff",
                                  "--no-textconv",
                                  "--no-color",
                                  "--raw",
                                  "-z",
                                  "-M",
                                  "--no-abbrev",
                                  "--end-of-options",
                                  from,
                                  to,
                                  "--",
                                  path};
    std::optional<GitDiffEntry> own;
    for (auto& entry : parseDiffEntries(co_await capture(repoPath, std::move(args))))
        if (entry.path == path)
            own = std::move(entry);
    if (!own || (own->status != 'A' && own->status != 'D'))
        co_return own;
    // Renames pair only added with deleted files, so a path added or deleted
    // on its own may still be one end of a move in the whole diff. Which
    // one only the whole list tells; it is listed once and shared with
    // every later request on the range.
    std::vector<GitDiffEntry> listed
        = co_await diffEntries(std::move(repoPath), std::move(from), std::move(to), false, false);
    for (auto& entry : listed) {
        const bool ours = own->status == 'A' ? entry.path == path : entry.oldPath == path;
        if (ours && entry.status == 'R')
            co_return std::move(entry);
    }
    co_return own;
}

Task<std::vector<std::string>> Git::diffPaths(std::string repoPath, std::string from, std::string to)
{
    std::vector<GitDiffEntry> entries
        = co_await diffEntries(std::move(repoPath), std::move(from), std::move(to), false, false);
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (auto& entry : entries) {
        paths.push_back(entry.path);
        if (entry.oldPath)
            paths.push_back(*entry.oldPath);
    }
    co_return paths;
}

Task<std::map<std::string, GitNumstat>> Git::numstat(std::string repoPath, std::string from, std::string to,
                                                     std::vector<std::string> paths, bool ignoreWhitespace)
{
    // Without rename pairing every path is a side of its own. Paths go in
    // batches to stay well within the command line's limits.
    constexpr std::size_t kBatchBytes = std::size_t(64) << 10;
    std::map<std::string, GitNumstat> counts;
    std::size_t next = 0;
    while (next < paths.size()) {
        std::vector<std::string> args{"--literal-pathspecs", "diff", "--numstat", "-z", "--no-renames"};
        if (ignoreWhitespace)
            args.push_back("-w");
        args.insert(args.end(), {"--end-of-options", from, to, "--"});
        std::size_t bytes = 0;
        while (next < paths.size() && (bytes == 0 || bytes + paths[next].size() < kBatchBytes)) {
            bytes += paths[next].size() + 1;
            args.push_back(std::move(paths[next++]));
        }
        std::string out = co_await capture(repoPath, std::move(args));
        for (std::string_view record : splitNul(out)) {
            // "added\tdeleted\tpath", both "-" for a binary file
            const std::size_t tab1 = record.find('\t');
            const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : record.find('\t', tab1 + 1);
            if (tab2 == std::string_view::npos)
                continue;
            GitNumstat& entry = counts[std::string(record.substr(tab2 + 1))];
            entry.binary = record.starts_with("-\t-\t");
            entry.additions = parseCount(record.substr(0, tab1));
            entry.deletions = parseCount(record.substr(tab1 + 1, tab2 - tab1 - 1));
        }
    }
    co_return counts;
}

Task<std::string> Git::diffPatch(std::string repoPath, std::string from, std::string to, bool ignoreWhitespace)
{
    std::vector<std::string> args = diffArgs({"-M"}, std::move(from), std::move(to), ignoreWhitespace);
    std::string out = co_await capture(std::move(repoPath), std::move(args));
    co_return out;
}

Task<GitDiff> Git::diffWithEntries(std::string repoPath, std::string from, std::string to, bool ignoreWhitespace)
{
    GitDiff diff;
    if (!isFullSha(from) || !isFullSha(to)) {
        // Nothing is shared between names that may move.
        auto both = whenAll(listDiffEntries(repoPath, from, to, ignoreWhitespace, false),
                            diffPatch(repoPath, from, to, ignoreWhitespace));
        std::tie(diff.entries, diff.patch) = co_await std::move(both);
        co_return diff;
    }
    // When another request lists the range already (or has), its list is
    // joined and only the patch is made here.
    auto patch = std::make_shared<OneShot<std::string>>();
    bool listing = false;
    const std::function<Task<std::vector<GitDiffEntry>>()> make = [&] {
        listing = true;
        return listDiffEntriesWithPatch(repoPath, from, to, ignoreWhitespace, patch);
    };
    Task<std::vector<GitDiffEntry>> entries
        = m_diffEntries.get(diffEntriesKey(repoPath, from, to, ignoreWhitespace, false), make);
    Task<std::string> patchText = listing ? patch->take() : diffPatch(repoPath, from, to, ignoreWhitespace);
    auto both = whenAll(std::move(entries), std::move(patchText));
    std::tie(diff.entries, diff.patch) = co_await std::move(both);
    co_return diff;
}

Task<std::vector<GitDiffEntry>> Git::listDiffEntriesWithPatch(std::string repoPath, std::string from, std::string to,
                                                              bool ignoreWhitespace,
                                                              std::shared_ptr<OneShot<std::string>> patch)
{
    try {
        // The list's options and the patch's: with --no-abbrev the raw
        // records carry full ids, while the patch's index lines stay as
        // long as core.abbrev says, as in a run of its own.
        std::vector<std::string> args = diffArgs({"--raw", "-z", "-M", "--no-abbrev", "--patch"}, std::move(from),
                                                 std::move(to), ignoreWhitespace);
        std::string out = co_await capture(std::move(repoPath), std::move(args));
        const std::size_t end = rawPartEnd(out);
        std::vector<GitDiffEntry> entries = parseDiffEntries(out.substr(0, end));
        out.erase(0, end == std::string::npos ? out.size() : end + 1);
        patch->setValue(std::move(out));
        co_return entries;
    } catch (...) {
        patch->setException(std::current_exception());
        throw;
    }
}

} // namespace quillet
