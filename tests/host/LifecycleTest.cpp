// Start-up and shutdown of the engine process: data folder, clean exits on
// end of input and on signals, database closed cleanly.

#include "HostClient.h"
#include "ScopeFixture.h"
#include "support/RowNames.h"
#include "support/TestEngines.h"

#include "store/Statement.h"
#include "store/Store.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <signal.h>
#include <sys/stat.h>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

// The mask keeps the permission bits and drops the file type. A path that cannot be read gives 0,
// which fails the comparisons with 0700 and 0600 below.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 0777;
}

bool exists(const std::string& path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

TEST(LifecycleTest, DataFolderAndDatabaseAreTheUsersAlone)
{
    const std::string root = HostClient::makeTempDir();
    HostClient::Options options;
    // Only root exists at this point, so the engine has to make the missing folders itself. As
    // dataDir is set, HostClient does not remove the folder, and the test does so at its end.
    options.dataDir = root + "/nested/deeper/data";
    HostClient engine(options);
    // Waiting for an answer makes sure the engine is up and serving before its files are looked
    // at.
    engine.result("list_repos");
    EXPECT_EQ(modeOf(options.dataDir), 0700u);
    EXPECT_EQ(modeOf(options.dataDir + "/engine.sqlite3"), 0600u);
    if (exists(options.dataDir + "/engine.sqlite3-wal")) {
        EXPECT_EQ(modeOf(options.dataDir + "/engine.sqlite3-wal"), 0600u);
    }
    engine.closeStdin();
    // On a time-out waitExit() returns none, which does not equal 0, so this checks the time limit
    // and the exit code together.
    EXPECT_EQ(engine.waitExit(3s), 0);
    HostClient::removeTree(root);
}

struct Shutdown {
    const char* name;
    int signal; // 0: close stdin
};

class LifecycleShutdownTest : public testing::TestWithParam<Shutdown> {};

TEST_P(LifecycleShutdownTest, ExitsCleanlyWithinThreeSeconds)
{
    SeededEngine seed;
    auto& engine = *seed.engine;
    // result() waits for the answer, so this draft is acknowledged before the shutdown begins. The
    // one after it is only sent.
    engine.result(
        "create_draft",
        {{"scopeKey", seed.fixture.scopeKey}, {"path", "added.txt"}, {"line", 2}, {"side", "RIGHT"}, {"body", "kept"}});
    // A request still waiting for git when the engine is told to stop.
    engine.send("create_draft",
                {{"scopeKey", seed.fixture.scopeKey},
                 {"path", "added.txt"},
                 {"line", 3},
                 {"side", "RIGHT"},
                 {"body", "in flight"}});
    if (GetParam().signal == 0) {
        engine.closeStdin();
    } else {
        engine.kill(GetParam().signal);
    }
    // The signal rows expect 0 as well: an engine that simply died of SIGTERM, 15, would give 143
    // here.
    EXPECT_EQ(engine.waitExit(3s), 0) << engine.stderrText();

    // Closed cleanly: the write-ahead log was folded into the database.
    const std::string db = engine.dataDir() + "/engine.sqlite3";
    // SQLite removes the log when the last connection closes cleanly. This has to be checked
    // before the Store below opens the database, as a new connection may create the log again.
    EXPECT_FALSE(exists(db + "-wal"));
    host::Store store(db);
    ASSERT_TRUE(store.isOpen());
    host::Statement check(store.handle(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.columnText(0), "ok");
    // Only the acknowledged draft is certain to be there; the one in flight may or may not have
    // been saved, so one or two are both fine.
    EXPECT_GE(store.listDrafts(seed.fixture.scopeKey).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, LifecycleShutdownTest,
                         testing::Values(Shutdown{"endOfInput", 0}, Shutdown{"sigterm", SIGTERM},
                                         Shutdown{"sigint", SIGINT}),
                         rowName);

TEST(LifecycleTest, IdleEngineExitsOnEndOfInputAndSigterm)
{
    HostClient engine;
    engine.closeStdin();
    EXPECT_EQ(engine.waitExit(3s), 0);
    // Allowed because waitExit() has reaped the first process; start() throws while one is still
    // held.
    engine.start();
    // The answer shows that start-up is over, so the signal meets an idle engine and not one still
    // starting.
    EXPECT_EQ(engine.result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
    engine.kill(SIGTERM);
    EXPECT_EQ(engine.waitExit(3s), 0);
}

TEST(LifecycleTest, WithoutDataDirItExplainsUsage)
{
    const std::string program = hostEnginePath();
    // No arguments, an option without its value, and an unknown option: each must end with exit
    // code 2 and a usage text on stderr.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--data-dir"}, {"--bogus", "x"}}) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        gchar* err = nullptr;
        gint status = 0;
        ASSERT_TRUE(g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err,
                                 &status, nullptr));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(std::string(err).find("usage"), std::string::npos);
        g_free(err);
    }
}

TEST(LifecycleTest, StderrCarriesNoRequestContents)
{
    SeededEngine seed;
    auto& engine = *seed.engine;
    const std::string secret = "draft-body-secret-7f3a";
    engine.result(
        "create_draft",
        {{"scopeKey", seed.fixture.scopeKey}, {"path", "added.txt"}, {"line", 2}, {"side", "RIGHT"}, {"body", secret}});
    // call() and not result(), because this path is meant to be refused and result() would throw.
    // The refusal must not bring the body into the log either.
    engine.call(
        "create_draft",
        {{"scopeKey", seed.fixture.scopeKey}, {"path", "nope"}, {"line", 2}, {"side", "RIGHT"}, {"body", secret}});
    engine.closeStdin();
    EXPECT_EQ(engine.waitExit(3s), 0);
    // Read after the exit, so that messages written during shutdown are searched too.
    EXPECT_EQ(engine.stderrText().find(secret), std::string::npos);
}

} // namespace
} // namespace quillet::test
