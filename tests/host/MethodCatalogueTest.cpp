// The engine serves the wire catalogue the application sends with: every
// method has a handler, save the agent methods that have not landed yet.

#include "core/EngineProtocol.h"
#include "rpc/MethodRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace quillet::test {
namespace {

// Methods the application may send that the engine does not serve yet.
// A method leaves this list when its handler lands; the test fails until it
// does.
constexpr std::array<std::string_view, 11> kUnserved = {
    EngineMethod::installAgent,      EngineMethod::startAgentSession, EngineMethod::stopAgentSession,
    EngineMethod::cancelAgentTurn,   EngineMethod::sendAgentMessage,  EngineMethod::generateOverview,
    EngineMethod::summarizeRereview, EngineMethod::checkFeedback,     EngineMethod::dequeueAgentMessage,
    EngineMethod::respondPermission, EngineMethod::setAgentConfig,
};

bool unserved(std::string_view method)
{
    return std::find(kUnserved.begin(), kUnserved.end(), method) != kUnserved.end();
}

TEST(MethodCatalogueTest, EveryMethodHasAHandlerSaveTheUnservedOnes)
{
    for (const std::string_view method : EngineMethod::all) {
        SCOPED_TRACE(std::string(method));
        if (unserved(method)) {
            EXPECT_EQ(host::findMethod(method), nullptr) << "served now: take it off the unserved list";
        } else {
            EXPECT_NE(host::findMethod(method), nullptr) << "no handler registered";
        }
    }
}

} // namespace
} // namespace quillet::test
