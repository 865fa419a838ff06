#pragma once

// A review window's model on the real engine: quillet-host started on the
// data folder of a fresh offline fixture clone, the clone added, and pull
// request 7 loaded. The steps stay separate so a fixture can do its own work
// between them: an environment the engine must inherit, an observer that
// must hear the load.

#include "review/ReviewModel.h"

#include "agent/AgentModel.h"
#include "core/MainLoop.h"
#include "engine/EngineMethods.h"
#include "engine/EngineRequest.h"
#include "host/FixtureRepo.h"
#include "support/TestEngines.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet::test {

class RealEngineReview {
public:
    RealEngineReview() = default;
    ~RealEngineReview() { close(); }
    RealEngineReview(const RealEngineReview&) = delete;
    RealEngineReview& operator=(const RealEngineReview&) = delete;

    // The fixture agent in place of the real ones, for an engine started
    // after this: the engine inherits the variable.
    void useFixtureAgent()
    {
        g_setenv("QUILLET_AGENT_FIXTURE", (std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-acp-fixture").c_str(), TRUE);
        fixtureAgent = true;
    }

    void startEngine()
    {
        scoped.emplace();
        client = EngineClient::create(hostEnginePath(), fixture().dataDir);
        repoID = blockOn(sendEngineRequest<EngineRepo>(client, EngineRequestPath::browser, EngineMethod::addRepo,
                                                       nlohmann::json{{"path", fixture().clone}}))
                     .id;
    }

    // Fails the test unless the model goes live and its discussion lists
    // finish loading.
    void openPullRequest()
    {
        ReviewSnapshot placeholder;
        placeholder.scope.key = "placeholder";
        placeholder.diff.scopeKey = "placeholder";
        model = ReviewModel::create(placeholder, client, ReviewPreferences::makeNonPersisting());
        const ReviewWindowKey key{repoID, 7};
        model->setWindowKey(key);
        blockOn(model->loadReviewWindow(key));
        ASSERT_TRUE(model->live()) << model->error().value_or("") << " / " << model->status();
        ASSERT_TRUE(waitFor([&] { return model->details()->loading().empty(); }));
    }

    // The first file of the loaded diff with text on its new side; empty if
    // there is none.
    std::string firstTextFile() const
    {
        for (const auto& file : model->snapshot().diff.files) {
            if (!file.binary && !file.tooLarge && file.status != "deleted" && file.status != "D") {
                return file.path;
            }
        }
        return {};
    }

    // Selects the fixture agent once the engine has listed the agents.
    void chooseFixtureAgent()
    {
        const auto agent = model->agent();
        ASSERT_TRUE(waitFor([&] { return !agent->changing() && !agent->agents().empty(); }));
        agent->setSelectedAgentID("fixture");
    }

    // The bound only keeps a broken run from hanging the suite.
    static bool waitFor(const std::function<bool()>& done) { return runMainLoopUntil(done, std::chrono::seconds(60)); }

    // Closes the window, stops the engine and removes the fixture; safe to
    // call again.
    void close()
    {
        if (model) {
            model->windowWillClose();
            model.reset();
        }
        if (client) {
            client->stop(false);
            blockOn(client->whenStopped());
            client.reset();
        }
        scoped.reset();
        if (fixtureAgent) {
            g_unsetenv("QUILLET_AGENT_FIXTURE");
            fixtureAgent = false;
        }
    }

    const FixtureRepo& fixture() const { return scoped->repo; }

    std::optional<ScopedFixtureRepo> scoped;
    std::shared_ptr<EngineClient> client;
    std::shared_ptr<ReviewModel> model;
    std::string repoID;

private:
    // Whether close() must take the fixture agent's variable back.
    bool fixtureAgent = false;
};

// The same as a test fixture: skipped where quillet-host is not built.
// `Base` is testing::Test or a testing::TestWithParam.
template <typename Base = testing::Test>
class RealEngineReviewTest : public Base, public RealEngineReview {
protected:
    void SetUp() override
    {
        if (!hostEngineBuilt()) {
            GTEST_SKIP() << "quillet-host is not built";
        }
        startEngine();
        openPullRequest();
    }

    void TearDown() override { close(); }
};

} // namespace quillet::test
