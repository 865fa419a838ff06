// The engine serves the whole wire catalogue the application sends with.

#include "core/EngineProtocol.h"
#include "rpc/MethodRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillet::test {
namespace {

TEST(MethodCatalogueTest, EveryMethodHasAHandler)
{
    for (const std::string_view method : EngineMethod::all) {
        SCOPED_TRACE(std::string(method));
        EXPECT_NE(host::findMethod(method), nullptr) << "no handler registered";
    }
}

} // namespace
} // namespace quillet::test
