#pragma once

// The start most method tests share: the real engine on a fresh fixture
// repository, with its widgets clone added.

#include "FixtureRepo.h"
#include "HostClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quillet::test {

class FixtureEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = FixtureRepo::create();
        HostClient::Options options;
        options.dataDir = repo.dataDir;
        engine = std::make_unique<HostClient>(options);
        repoId = engine->result("add_repo", {{"path", repo.clone}})["id"];
    }
    void TearDown() override
    {
        engine.reset();
        HostClient::removeTree(repo.tempDir);
    }

    nlohmann::json open(int number = 7)
    {
        return engine->result("open_pr", {{"repoId", repoId}, {"prNumber", number}});
    }
    std::string openKey(int number = 7) { return open(number)["scope"]["key"]; }

    // A refusal made before anything was written, with a sentence to show.
    static void expectValidation(const nlohmann::json& response)
    {
        ASSERT_TRUE(response.contains("error")) << response.dump();
        EXPECT_EQ(response["error"]["data"]["kind"], "validation") << response.dump();
        EXPECT_FALSE(response["error"]["message"].get<std::string>().empty());
    }

    FixtureRepo repo;
    std::unique_ptr<HostClient> engine;
    std::string repoId;
};

} // namespace quillet::test
