#pragma once

// The start most method tests share: the real engine on a fresh fixture
// repository, with its widgets clone added.

#include "FixtureRepo.h"
#include "HostClient.h"
#include "support/Validation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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

    // Moves pull request 7's head to a new commit that rewrites src/app.txt
    // with `transform` applied, and reopens it; returns the new scope key.
    std::string push(const std::function<std::string(std::string)>& transform)
    {
        repo.git({"checkout", "-q", repo.sha("HEAD7")});
        std::ifstream in(repo.clone + "/src/app.txt");
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        std::ofstream(repo.clone + "/src/app.txt") << transform(text.str());
        repo.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-am", "push"});
        const std::string head = repo.git({"rev-parse", "HEAD"});
        repo.git({"push", "-q", repo.root + "/origin.git", "HEAD:refs/pull/7/head"});
        nlohmann::json hosting = repo.hosting();
        hosting["repos"]["acme/widgets"]["pulls"][0]["headSha"] = head;
        repo.setHosting(hosting);
        return openKey();
    }

    FixtureRepo repo;
    std::unique_ptr<HostClient> engine;
    std::string repoId;
};

} // namespace quillet::test
