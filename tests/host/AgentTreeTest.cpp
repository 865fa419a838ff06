// An agent's whole process tree ends with its session and with the engine,
// however the engine ends: the agent here ignores the end of its input and
// SIGTERM, and leaves a child and a grandchild that left for a session of
// its own, both ignoring SIGTERM too. A worktree whose engine was killed is
// removed by the next engine, and its entry pruned from the clone. Where
// the system lets the engine give the agent a pid namespace of its own, the
// tree ends whoever is killed first; where it does not (a container's
// seccomp profile, stood in for by quillet-no-namespaces), the supervisor
// still ends it with the session and the engine.

#include "AgentEngine.h"
#include "HistoryFixture.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

// The fixture agent, run by a shell that ignores SIGTERM, starts the two
// leftovers first and stays after the fixture ends on its input. Each
// shell writes its own id as this test sees it: read by the shell itself
// from /proc/self, which names it as the test's /proc does wherever the
// agent runs.
std::string writeStubbornAgent(const std::string& folder, const std::string& fixture)
{
    const std::string path = folder + "/stubborn-agent";
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "trap '' TERM\n"
           << "cd '" << folder << "'\n"
           << "sh -c 'setsid sh -c \"read id rest </proc/self/stat; echo \\$id > grandchild.part;"
           << " mv grandchild.part grandchild; exec sleep 100000\" &"
           << " read id rest </proc/self/stat; echo $id > child.part; mv child.part child; exec sleep 100000'"
           << " </dev/null >/dev/null 2>&1 &\n"
           << "read id rest </proc/self/stat; echo $id > agent.part; mv agent.part agent\n"
           << "'" << fixture << "'\n"
           << "exec sleep 100000\n";
    script.close();
    g_chmod(path.c_str(), 0755);
    return path;
}

// Whether the process runs: present and not a zombie.
bool running(pid_t pid)
{
    gchar* stat = nullptr;
    if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat, nullptr, nullptr))
        return false;
    std::string text(stat);
    g_free(stat);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The engine's children that are agent supervisors.
std::vector<pid_t> supervisorsOf(pid_t engine)
{
    std::vector<pid_t> found;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr)
        return found;
    while (const char* name = g_dir_read_name(proc)) {
        const std::string folder = std::string("/proc/") + name;
        gchar* stat = nullptr;
        if (std::atol(name) <= 0 || !g_file_get_contents((folder + "/stat").c_str(), &stat, nullptr, nullptr))
            continue;
        const std::string text(stat);
        g_free(stat);
        // "pid (name) state ppid ..."
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 4 >= text.size() || std::atol(text.c_str() + close + 4) != engine)
            continue;
        gchar* command = nullptr;
        gsize size = 0;
        if (g_file_get_contents((folder + "/cmdline").c_str(), &command, &size, nullptr)) {
            if (std::string(command, size).find("--supervise-agent") != std::string::npos)
                found.push_back(pid_t(std::atol(name)));
            g_free(command);
        }
    }
    g_dir_close(proc);
    return found;
}

// Whether this system lets a user make the user and pid namespaces that
// hold an agent's tree whatever is killed; without them, a process that
// left the agent's group outlives a killed supervisor.
bool agentNamespacesAvailable()
{
    const gchar* argv[] = {"unshare", "--user", "--map-current-user", "--pid", "--fork", "true", nullptr};
    gint status = 0;
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr)
        && g_spawn_check_wait_status(status, nullptr);
}

// The pid namespace a process runs in, as /proc names it.
std::string pidNamespaceOf(const std::string& process)
{
    gchar* target = g_file_read_link(("/proc/" + process + "/ns/pid").c_str(), nullptr);
    const std::string name = target != nullptr ? target : "";
    g_free(target);
    return name;
}

class AgentTreeBase : public AgentEngine {
protected:
    AgentTreeBase() : m_folder(HostClient::makeTempDir()), m_agent(writeStubbornAgent(m_folder, fixtureAgentPath())) {}
    ~AgentTreeBase() override
    {
        // Nothing of a failed run outlives the test; an id now used by
        // another program is left alone.
        for (const auto& [name, pid] : m_pids) {
            gchar* command = nullptr;
            gsize size = 0;
            if (running(pid)
                && g_file_get_contents(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), &command, &size,
                                       nullptr)) {
                if (std::string(command) == "sleep")
                    ::kill(pid, SIGKILL);
                g_free(command);
            }
        }
        HostClient::removeTree(m_folder);
    }

    std::string agentProgram() const override { return m_agent; }
    std::vector<std::string> engineLauncher() const override
    {
        if (ownNamespace())
            return {};
        return {std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-no-namespaces"};
    }
    // Whether the agent is to run in a pid namespace of its own.
    virtual bool ownNamespace() const = 0;

    void SetUp() override
    {
        if (ownNamespace() && !agentNamespacesAvailable())
            GTEST_SKIP() << "this system refuses unprivileged user namespaces";
        AgentEngine::SetUp();
    }

    // The pids the agent's tree wrote, once all three are there.
    void readPids()
    {
        for (const char* name : {"agent", "child", "grandchild"}) {
            const std::string file = m_folder + "/" + name;
            ASSERT_TRUE(eventually([&] { return g_file_test(file.c_str(), G_FILE_TEST_EXISTS); }))
                << "the agent's " << name << " started";
            std::ifstream in(file);
            pid_t pid = 0;
            in >> pid;
            ASSERT_GT(pid, 0) << name;
            m_pids[name] = pid;
        }
        EXPECT_EQ(pidNamespaceOf(std::to_string(m_pids["agent"])) != pidNamespaceOf("self"), ownNamespace())
            << "whether the agent runs in a pid namespace of its own";
    }

    void expectTreeEnds()
    {
        for (const auto& [name, pid] : m_pids)
            EXPECT_TRUE(eventually([pid] { return !running(pid); })) << "the agent's " << name << " still runs";
    }

    std::string m_folder;
    std::string m_agent;
    std::map<std::string, pid_t> m_pids;
};

// Whether the engine may give the agent a namespace of its own.
struct Isolation {
    const char* name;
    bool ownNamespace;
};

class AgentTree : public AgentTreeBase, public ::testing::WithParamInterface<Isolation> {
protected:
    bool ownNamespace() const override { return GetParam().ownNamespace; }
};

TEST_P(AgentTree, EndsWithItsSession)
{
    const std::string session = startSession();
    readPids();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [name, pid] : m_pids)
        ASSERT_TRUE(running(pid)) << name;
    EXPECT_EQ(engine->result("stop_agent_session", {{"sessionId", session}}), true);
    expectTreeEnds();
    EXPECT_TRUE(eventually([&] { return worktrees().empty(); }));
}

TEST_P(AgentTree, EndsWhenTheEngineIsKilledAndTheNextEnginePrunesItsWorktree)
{
    startSession();
    readPids();
    ASSERT_FALSE(HasFatalFailure());
    const auto folders = worktrees();
    ASSERT_EQ(folders.size(), 1u);

    engine->kill(SIGKILL);
    ASSERT_TRUE(engine->waitExit().has_value());
    expectTreeEnds();
    EXPECT_NE(runGit(repo.clone, {"worktree", "list", "--porcelain"}).find(folders[0]), std::string::npos)
        << "the killed engine's worktree is still listed";

    engine->start();
    EXPECT_EQ(engine->result("list_repos").size(), 1u);
    EXPECT_TRUE(eventually([&] { return worktrees().empty(); }));
    EXPECT_TRUE(eventually([&] {
        return runGit(repo.clone, {"worktree", "list", "--porcelain"}).find(folders[0]) == std::string::npos;
    })) << runGit(repo.clone, {"worktree", "list", "--porcelain"});
}

// Who is killed, in order, all by SIGKILL: nothing catches it, and each
// death may come before the others notice the one before.
struct KillRow {
    const char* name;
    std::vector<const char*> order;
};

INSTANTIATE_TEST_SUITE_P(Rows, AgentTree,
                         ::testing::Values(Isolation{"own_namespace", true}, Isolation{"no_namespaces", false}),
                         rowName);

// Without a namespace of its own, a process that left the agent's group
// outlives a killed supervisor: these orders hold only with one.
class AgentTreeKills : public AgentTreeBase, public ::testing::WithParamInterface<KillRow> {
protected:
    bool ownNamespace() const override { return true; }
};

TEST_P(AgentTreeKills, EndTheWholeTree)
{
    startSession();
    readPids();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<pid_t> supervisors = supervisorsOf(engine->pid());
    ASSERT_EQ(supervisors.size(), 1u) << "one session, one supervisor";
    for (const char* who : GetParam().order) {
        if (std::string(who) == "engine")
            engine->kill(SIGKILL);
        else
            ASSERT_EQ(::kill(supervisors[0], SIGKILL), 0);
    }
    expectTreeEnds();
}

INSTANTIATE_TEST_SUITE_P(Rows, AgentTreeKills,
                         ::testing::Values(KillRow{"supervisor_alone", {"supervisor"}},
                                           KillRow{"supervisor_then_engine", {"supervisor", "engine"}},
                                           KillRow{"engine_then_supervisor", {"engine", "supervisor"}}),
                         rowName);

} // namespace
} // namespace quillet::test
