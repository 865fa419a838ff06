// quillet-host: the review engine. Speaks newline-delimited JSON-RPC 2.0 on
// stdin/stdout; logs go to stderr.

#include "EngineContext.h"
#include "agent/AgentSessions.h"
#include "agent/AgentWorktree.h"
#include "mcp/McpBridge.h"
#include "mcp/McpServer.h"
#include "process/AgentSupervisor.h"
#include "git/Git.h"
#include "hosting/HostingBackend.h"
#include "rpc/LineReader.h"
#include "rpc/LineWriter.h"
#include "rpc/OutputGate.h"
#include "rpc/RpcServer.h"
#include "store/Store.h"

#include <giomm/init.h>
#include <giomm/unixinputstream.h>
#include <giomm/unixoutputstream.h>
#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <glibmm/main.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kOutputBacklogHigh = std::size_t(4) << 20;
constexpr std::size_t kOutputBacklogLow = std::size_t(1) << 20;

int usage()
{
    std::fprintf(stderr, "usage: quillet-host --data-dir DIR\n");
    return 2;
}

// The data folder holds the database and clones' worktrees: the user's
// alone.
bool prepareDataDir(const std::string& dir)
{
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "quillet-host: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    if (g_chmod(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "quillet-host: cannot protect %s: %s\n", dir.c_str(), std::strerror(errno));
    }
    return true;
}

// Async writes to a pipe must not block the loop when the reader is slow;
// a terminal or file is left as it is (its flags are shared with the shell).
void makeStdoutNonBlocking()
{
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        g_unix_set_fd_nonblocking(STDOUT_FILENO, TRUE, nullptr);
    }
}

gboolean onTerminate(gpointer data)
{
    static_cast<Glib::MainLoop*>(data)->quit();
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (quillet::host::AgentSupervisor::isCalled(argc, argv)) {
        return quillet::host::AgentSupervisor::run(argc, argv);
    }
    if (argc == 2 && std::string(argv[1]) == "--mcp-bridge") {
        return quillet::host::McpBridge::run();
    }
    std::string dataDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            dataDir = argv[++i];
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            dataDir = arg.substr(std::strlen("--data-dir="));
        } else {
            return usage();
        }
    }
    if (dataDir.empty()) {
        return usage();
    }
    // A closed stdout must end in a write error we handle, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    Gio::init();
    if (!prepareDataDir(dataDir)) {
        return 1;
    }

    using namespace quillet;
    using namespace quillet::host;

    auto loop = Glib::MainLoop::create();
    // Installed first, so a stop request during start-up (opening the
    // database may wait for another engine's lock) still ends cleanly.
    const guint termSource = g_unix_signal_add(SIGTERM, onTerminate, loop.get());
    const guint intSource = g_unix_signal_add(SIGINT, onTerminate, loop.get());
    Store store(dataDir + "/engine.sqlite3");
    if (!store.isOpen()) {
        std::fprintf(stderr, "quillet-host: %s\n", store.openError().c_str());
    }
    Git git(dataDir);
    std::unique_ptr<HostingBackend> hosting = makeHostingBackend(dataDir);

    makeStdoutNonBlocking();
    LineWriter writer(Gio::UnixOutputStream::create(STDOUT_FILENO, false), [&loop] {
        std::fprintf(stderr, "quillet-host: standard output closed; stopping\n");
        loop->quit();
    });
    // Agents stop being read while this much output waits for the
    // application, and are read again once it has taken most of it.
    OutputGate outputGate;
    writer.watchBacklog(kOutputBacklogHigh, kOutputBacklogLow,
                        [&outputGate](bool backlogged) { outputGate.setOpen(!backlogged); });
    EngineContext context{.dataDir = dataDir, .store = store, .git = git, .hosting = *hosting};
    context.outputGate = &outputGate;
    // Worktrees left by an engine that crashed; live ones carry a running
    // engine's pid and stay.
    // Their clones keep an entry for each until it is pruned.
    if (auto gitDirs = AgentWorktree::removeLeftovers(dataDir); !gitDirs.empty() && store.isOpen()) {
        std::vector<std::string> repoPaths;
        for (const auto& repo : store.listRepos()) {
            repoPaths.push_back(repo.path);
        }
        spawn(AgentWorktree::pruneClones(git, std::move(repoPaths), std::move(gitDirs)));
    }
    McpServer::removeLeftovers();
    AgentSessions agents(context);
    context.agents = &agents;
    context.stopAllAgents = [&agents] {
        agents.stopAll();
    };
    RpcServer server(context, [&writer](OutputLine line) { writer.send(std::move(line)); });
    context.emitEvent
        = [&server](std::string scopeKey, std::string sessionId, std::string event, nlohmann::json payload) {
              server.sendEvent(scopeKey, sessionId, event, payload);
          };

    LineReader reader(kMaxRequestLine,
                      LineReader::Handlers{
                          [&server](std::string line) { server.handleLine(line); },
                          [&server](std::optional<nlohmann::json> id) { server.handleOverlongLine(id); },
                          [&loop] { loop->quit(); },
                      });
    reader.start(Gio::UnixInputStream::create(STDIN_FILENO, false));

    loop->run();

    g_source_remove(termSource);
    g_source_remove(intSource);
    if (context.stopAllAgents) {
        context.stopAllAgents();
    }
    store.close();
    // Requests still running are abandoned here: every store write is
    // committed before its request returns, so nothing acknowledged is lost.
    std::fflush(stderr);
    _exit(0);
}
