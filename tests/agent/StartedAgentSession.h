#pragma once

// A review window's model loaded through the scripted fake engine with the
// fixture agent's session started, and the engine's events delivered to it
// as the engine client delivers them: the conversation the panel's picture
// and contrast tests draw.

#include "review/LiveReviewFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quillet::test {

struct StartedAgentSession {
    StartedAgentSession()
    {
        blockOn(agent->startButtonTapped());
        session = *agent->sessionID();
    }

    // Decoded as the engine client decodes it, then handed to the agent.
    void deliver(const char* name, nlohmann::json payload)
    {
        const auto event = TypedEngineEvent::decode(
            EngineEvent{LiveReviewFixture::kScope, session, name, JSONValue(std::move(payload))});
        ASSERT_TRUE(event) << name;
        agent->receive(*event);
    }

    LiveReviewFixture fixture;
    std::shared_ptr<ReviewModel> model = fixture.loaded();
    std::shared_ptr<AgentModel> agent = model->agent();
    std::string session;
};

} // namespace quillet::test
