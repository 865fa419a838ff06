// A diff text shared by copies of a payload: what one holder does to its
// copy never shows in another's, so a copy can be read on a worker while
// the model installs a new snapshot.

#include "core/DiffRecords.h"
#include "core/SharedText.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <thread>

using nlohmann::json;
using namespace quillet;

namespace {

using quillet::test::PrintTo;

TEST(SharedText, ACopyKeepsItsTextWhateverTheOriginalBecomes)
{
    DiffPayload original{"k", std::string(1 << 20, 'a'), {}};
    const DiffPayload copy = original;
    std::thread reader([copy] { EXPECT_EQ(copy.patch.str(), std::string(1 << 20, 'a')); });
    original.patch += "more";
    EXPECT_EQ(original.patch.size(), (1u << 20) + 4);
    original = DiffPayload{"k", "other", {}};
    reader.join();
    EXPECT_EQ(copy.patch, std::string(1 << 20, 'a'));
    EXPECT_EQ(original.patch, "other");
    EXPECT_NE(copy, original);
    original.patch.clear();
    EXPECT_TRUE(original.patch.empty());
    EXPECT_EQ(original.patch, SharedText());
}

// Taking the text out moves the buffer from its last holder and copies
// it from one that shares it, leaving the other holders' text alone.
TEST(SharedText, ReleaseMovesFromTheLastHolderAndCopiesFromASharedOne)
{
    const std::string bytes(1 << 20, 'a');
    SharedText shared(bytes);
    const SharedText other = shared;
    const char* buffer = other.data();
    const std::string copied = shared.release();
    EXPECT_EQ(copied, bytes);
    EXPECT_NE(copied.data(), buffer);
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(other, bytes);

    SharedText last = other;
    last = SharedText(std::string(other.str()));
    const char* own = last.data();
    const std::string moved = last.release();
    EXPECT_EQ(moved.data(), own);
    EXPECT_EQ(moved, bytes);
    EXPECT_TRUE(last.empty());
    EXPECT_EQ(SharedText().release(), "");
}

struct CodecCase {
    const char* name;
    json value;
    const char* failure; // none when it decodes
};

class SharedTextCodecTest : public testing::TestWithParam<CodecCase> {};

TEST_P(SharedTextCodecTest, DecodesAsAStringDoes)
{
    const auto& row = GetParam();
    if (row.failure == nullptr) {
        const SharedText text = decodeJson<SharedText>(row.value);
        EXPECT_EQ(text, row.value.get<std::string>());
        EXPECT_EQ(encodeJson(text), row.value);
        EXPECT_EQ(json(text), row.value);
        return;
    }
    try {
        decodeJson<SharedText>(row.value);
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), row.failure);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedTextCodecTest,
                         testing::Values(CodecCase{"Text", "diff --git a b\n\xc3\xa9", nullptr},
                                         CodecCase{"Empty", "", nullptr},
                                         CodecCase{"Null", nullptr, "The value is null"},
                                         CodecCase{"Number", 3, "The value is not a string"}),
                         test::rowName);

} // namespace
