// A snapshot message encoded with its diff text written in as it is escaped
// reads, byte for byte, as the whole message encoded at once.

#include "window/EncodedPush.h"
#include "window/PagePush.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace quillet;

namespace {

struct TextCase {
    const char* name;
    std::string patch;
    // A file path, so that other strings of the message vary too.
    std::string path = "a.txt";
};

// Lines up to and past the size escaped at a time, with `tail` ending the
// line that crosses it.
std::string longPatch(const std::string& tail)
{
    std::string text;
    while (text.size() < 70 * 1024) {
        text += "+const value = \"x\\ty\";\n";
    }
    return text.substr(0, 64 * 1024 - 2) + tail + "\n" + text;
}

class EncodedSnapshotTest : public testing::TestWithParam<TextCase> {};

TEST_P(EncodedSnapshotTest, MatchesTheWholeMessageEncodedAtOnce)
{
    ReviewSnapshot snapshot;
    snapshot.scope.key = "repo:7:abc";
    snapshot.diff.scopeKey = "repo:7:abc";
    snapshot.diff.patch = GetParam().patch;
    snapshot.diff.files = {DiffFile {GetParam().path, std::nullopt, "modified", false, false, 1, 0}};
    PagePush::SnapshotState state;
    state.wholeFiles = snapshot.diff.files;
    state.selectedPath = GetParam().path;

    const EncodedPush whole = EncodedPush::encode(PagePush::snapshot(snapshot, state));
    const EncodedPush spliced = EncodedPush::encodeSnapshot(PagePush::snapshotFrame(snapshot, state), snapshot.diff.patch);
    EXPECT_EQ(*spliced.text, *whole.text);
    EXPECT_EQ(spliced.type, "snapshot");
    EXPECT_EQ(spliced.showsFiles, whole.showsFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EncodedSnapshotTest,
    testing::Values(
        TextCase {"Empty", ""},
        TextCase {"Plain", "diff --git a/a.txt b/a.txt\n@@ -1 +1 @@\n-one\n+two\n"},
        TextCase {"EscapesAndControls", std::string("\"quoted\" back\\slash\ttab\r\n\b\f") + '\0' + "\x01\x1f\x7f/"},
        TextCase {"Unicode", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n"},
        TextCase {"InvalidUtf8", "bad \xff\xfe and cut \xe2\x82 and lone \x80\n\xc3"},
        TextCase {"LongLines", longPatch("")},
        TextCase {"BadSequenceBeforeTheCut", longPatch("\xe2\x82")},
        TextCase {"BadSequenceAtTheCut", longPatch("\xf0\x9f\x98")},
        TextCase {"OneLongLine", std::string(300 * 1024, 'z') + "\xc3"},
        // A file named like the stand-in for the diff text.
        TextCase {"PathLikeThePlaceholder", "text\n", "\x01quillet-diff-text\x02"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
