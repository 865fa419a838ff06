// An agent's whole process tree ends with its session and with the engine,
// however the engine ends: the agent here ignores the end of its input and
// SIGTERM, and leaves a child and a grandchild that left for a session of
// its own, both ignoring SIGTERM too. A worktree whose engine was killed is
// removed by the next engine, and its entry pruned from the clone.

#include "AgentEngine.h"
#include "HistoryFixture.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace quillet::test {
namespace {

using nlohmann::json;

// The fixture agent, run by a shell that ignores SIGTERM, starts the two
// leftovers first and stays after the fixture ends on its input.
std::string writeStubbornAgent(const std::string& folder, const std::string& fixture)
{
    const std::string path = folder + "/stubborn-agent";
    std::ofstream script(path);
    script
        << "#!/bin/sh\n"
        << "trap '' TERM\n"
        << "cd '" << folder << "'\n"
        << "sh -c 'setsid sh -c \"echo \\$\\$ > grandchild.part; mv grandchild.part grandchild; exec sleep 100000\" &"
        << " echo $$ > child.part; mv child.part child; exec sleep 100000' </dev/null >/dev/null 2>&1 &\n"
        << "echo $$ > agent.part; mv agent.part agent\n"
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

class AgentTree : public AgentEngine {
protected:
    AgentTree() : m_folder(HostClient::makeTempDir()), m_agent(writeStubbornAgent(m_folder, fixtureAgentPath())) {}
    ~AgentTree() override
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

TEST_F(AgentTree, EndsWithItsSession)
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

TEST_F(AgentTree, EndsWhenTheEngineIsKilledAndTheNextEnginePrunesItsWorktree)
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

} // namespace
} // namespace quillet::test
