// A burst of store writes in one read, as a page marking every file viewed
// or pasting many drafts sends: each write commits to disk before its
// answer, and the requests sent behind the burst are answered while it is
// still being written, not after it.

#include "FixtureRepo.h"
#include "HostClient.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

using nlohmann::json;
using quillet::test::PrintTo;

struct BurstRow {
    const char* name;
    const char* method;
    int count;
};

class WriteBurst : public ::testing::TestWithParam<BurstRow> {
protected:
    void SetUp() override
    {
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        engine = std::make_unique<HostClient>(options);
        const std::string repoId = engine->result("add_repo", {{"path", repo.clone}})["id"];
        scopeKey = engine->result("open_pr", {{"repoId", repoId}, {"prNumber", 7}})["scope"]["key"];
    }
    void TearDown() override { engine.reset(); }

    json params(int i) const
    {
        if (std::string(GetParam().method) == "set_viewed")
            return {{"scopeKey", scopeKey}, {"path", "src/app.txt"}, {"viewed", i % 2 == 0}};
        return {{"scopeKey", scopeKey},
                {"path", "src/app.txt"},
                {"line", 1 + i % 7},
                {"side", "RIGHT"},
                {"body", "Draft " + std::to_string(i)}};
    }

    ScopedFixtureRepo fixture;
    const FixtureRepo& repo = fixture.repo;
    std::unique_ptr<HostClient> engine;
    std::string scopeKey;
};

TEST_P(WriteBurst, LeavesTheRequestsBehindItAnsweredBeforeItEnds)
{
    const BurstRow& row = GetParam();
    // One write first, so the burst finds the range's files listed and
    // each write goes straight to the store.
    ASSERT_FALSE(engine->call(row.method, params(0)).contains("error"));

    constexpr int kFirstId = 100000;
    std::string burst;
    for (int i = 0; i < row.count; ++i) {
        burst += json{{"jsonrpc", "2.0"}, {"id", kFirstId + i}, {"method", row.method}, {"params", params(i)}}.dump()
            + "\n";
    }
    burst
        += json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "hello"}, {"params", {{"protocolVersion", 1}}}}.dump() + "\n";
    engine->sendRaw(burst);

    int writesBeforeHello = -1;
    int writes = 0;
    while (writes < row.count || writesBeforeHello < 0) {
        const auto message = engine->nextMessage();
        ASSERT_TRUE(message) << writes << " writes answered";
        if (!message->contains("id"))
            continue; // drafts://changed
        ASSERT_FALSE(message->contains("error")) << message->dump();
        if ((*message)["id"] == 1)
            writesBeforeHello = writes;
        else
            ++writes;
    }
    EXPECT_LT(writesBeforeHello, row.count / 2) << "of " << row.count << " writes, answered before hello";
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteBurst,
                         ::testing::Values(BurstRow{"viewed_marks", "set_viewed", 3000},
                                           BurstRow{"drafts", "create_draft", 300}),
                         rowName);

} // namespace
} // namespace quillet::test
