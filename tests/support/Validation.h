#pragma once

// How the engine refuses a request it will not carry out: before anything is
// written, with a sentence the application shows and the kind "validation"
// the application tells apart from failures.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace quillet::test {

// `response` is such a refusal: an error with `code` (a method's own
// refusals use the server-error code), no result, a message that is a
// non-empty sentence, and the kind "validation".
inline void expectValidation(const nlohmann::json& response, int code = -32000)
{
    ASSERT_TRUE(response.contains("error")) << response.dump();
    EXPECT_FALSE(response.contains("result")) << response.dump();
    EXPECT_EQ(response["error"]["code"], code) << response.dump();
    ASSERT_TRUE(response["error"]["message"].is_string()) << response.dump();
    EXPECT_FALSE(response["error"]["message"].get<std::string>().empty()) << response.dump();
    EXPECT_EQ(response["error"]["data"]["kind"], "validation") << response.dump();
}

} // namespace quillet::test
