// Bounded fuzz drivers for the decoders that read outside input in the core
// library: the pull-request link parser and the engine records. Each run
// checks the same inputs (fixed random seed); a crash, a hang or an
// exception of an unexpected type fails the test.

#include "core/DiffRecords.h"
#include "core/EngineRecords.h"
#include "core/FuzzMutator.h"
#include "core/JSONValue.h"
#include "core/PRLink.h"
#include "core/ReviewCheck.h"
#include "core/ReviewThread.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using testing_support::FuzzMutator;

constexpr int kIterations = 40000;

TEST(DecoderFuzzTest, PRLinkParseNeverFailsAndOnlyYieldsValidLinks)
{
    FuzzMutator mutator({"https://github.com/o/r/pull/5", "http://www.github.com/owner/repo.git/pull/42/files?x=1#y",
                         "owner/repo#7", "com.dornfeld.quillet://open?url=https%3A%2F%2Fgithub.com%2Fo%2Fr%2Fpull%2F5",
                         "com.dornfeld.tessary://github.com/o/r/pull/9", "  GITHUB.COM/A/B/PULL/0001  \n",
                         "\u00e9/\u00e8#3"});
    int links = 0;
    for (int i = 0; i < kIterations; ++i) {
        const std::string input = mutator.next();
        std::optional<PRLink> link;
        ASSERT_NO_THROW(link = PRLink::parse(input)) << testing::PrintToString(input);
        if (link) {
            ++links;
            EXPECT_GE(link->number, 1);
            EXPECT_LE(link->number, 4294967295);
            EXPECT_FALSE(link->owner.empty());
            // Parsing is a pure function of the text.
            EXPECT_EQ(PRLink::parse(input), link);
        }
    }
    // The mutations keep enough inputs valid to reach the whole parser.
    EXPECT_GT(links, kIterations / 50);
}

template <class Record>
void expectOnlyDecodingErrors(const std::string& input)
{
    try {
        const auto value = JSONValue::parse(input);
        (void)value.decode<Record>();
        (void)value.dump();
        (void)(value == value);
    } catch (const DecodingError&) {
    }
}

TEST(DecoderFuzzTest, EngineRecordsFailOnlyWithDecodingErrors)
{
    FuzzMutator mutator({
        R"({"scopeKey":"s","sessionId":"x","event":"agent://update","payload":{"a":[1,2.5,"\u00e9",null,true]}})",
        R"({"title":"t","url":"https://github.com/o/r/pull/5","scope":{"key":"k","repoId":"r","prNumber":5,"baseSha":"b","headSha":"h","mergeBaseSha":"m"},"isDraft":null})",
        R"([{"number":1,"title":"t","author":"a","headRefName":"h","baseRefName":"b","isDraft":false,"labels":["x"],"updatedAt":"u"}])",
        R"({"id":"t","path":"a","line":3,"side":"RIGHT","isResolved":false,"isOutdated":false,"comments":[{"id":"c","author":"a","body":"b","createdAt":"d"}]})",
        R"({"path":"a","oldPath":"b","status":"renamed","binary":false,"tooLarge":false,"additions":1,"deletions":2})",
    });
    for (int i = 0; i < kIterations / 4; ++i) {
        const std::string input = mutator.next();
        ASSERT_NO_THROW(expectOnlyDecodingErrors<EngineEvent>(input)) << testing::PrintToString(input);
        ASSERT_NO_THROW(expectOnlyDecodingErrors<EnginePRDetail>(input)) << testing::PrintToString(input);
        ASSERT_NO_THROW(expectOnlyDecodingErrors<std::vector<EnginePR>>(input)) << testing::PrintToString(input);
        ASSERT_NO_THROW(expectOnlyDecodingErrors<ReviewThread>(input)) << testing::PrintToString(input);
        ASSERT_NO_THROW(expectOnlyDecodingErrors<DiffFile>(input)) << testing::PrintToString(input);
    }
}

} // namespace
} // namespace quillet
