// A snapshot message encoded with its diff text written in as it is escaped,
// or spliced in only as it is read, reads, byte for byte, as the whole
// message encoded at once.

#include "support/RowNames.h"
#include "window/EncodedPush.h"
#include "window/PagePush.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace quillet;

namespace {

using quillet::test::PrintTo;

struct TextCase {
    const char* name;
    std::string patch;
    // A file path, so that other strings of the message vary too.
    std::string path = "a.txt";
    // Whether the message can be spliced: not when another of its strings
    // reads like the diff text's stand-in.
    bool splices = true;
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

// The snapshot message with its file lists and diff text written into a
// frame that has none of them.
EncodedPush encodedWithFilesWrittenIn(const ReviewSnapshot& snapshot, const PagePush::SnapshotState& state)
{
    ReviewSnapshot withoutFiles = snapshot;
    withoutFiles.diff.files.clear();
    PagePush::SnapshotState withoutWholeFiles = state;
    withoutWholeFiles.wholeFiles.clear();
    return EncodedPush::encodeSnapshot(PagePush::snapshotFrame(withoutFiles, withoutWholeFiles), snapshot.diff.files,
                                       state.wholeFiles, snapshot.diff.patch);
}

// The same with the diff text kept out as well, escaped only as it is read.
EncodedPush splicedWithFilesWrittenIn(const ReviewSnapshot& snapshot, const PagePush::SnapshotState& state)
{
    ReviewSnapshot withoutFiles = snapshot;
    withoutFiles.diff.files.clear();
    PagePush::SnapshotState withoutWholeFiles = state;
    withoutWholeFiles.wholeFiles.clear();
    return EncodedPush::encodeSplicedSnapshot(PagePush::snapshotFrame(withoutFiles, withoutWholeFiles),
                                              snapshot.diff.files, state.wholeFiles, snapshot.diff.patch);
}

// The message's text as the page reads it.
std::string wholeText(const EncodedPush& push)
{
    return push.spliced ? push.spliced->joined() : *push.text;
}

// A spliced text read `count` bytes at a time, as a stream hands it on.
std::string readInSteps(const std::shared_ptr<const SplicedText>& text, std::size_t count)
{
    SplicedText::Reader reader(text);
    std::string out;
    std::string buffer(count, '\0');
    while (const std::size_t read = reader.read(buffer.data(), count)) {
        EXPECT_LE(read, count);
        out.append(buffer, 0, read);
    }
    // The end stays the end.
    EXPECT_EQ(reader.read(buffer.data(), count), 0u);
    return out;
}

class EncodedSnapshotTest : public testing::TestWithParam<TextCase> {};

TEST_P(EncodedSnapshotTest, MatchesTheWholeMessageEncodedAtOnce)
{
    ReviewSnapshot snapshot;
    snapshot.scope.key = "repo:7:abc";
    snapshot.diff.scopeKey = "repo:7:abc";
    snapshot.diff.patch = GetParam().patch;
    snapshot.diff.files = {DiffFile{GetParam().path, std::nullopt, "modified", false, false, 1, 0}};
    PagePush::SnapshotState state;
    state.wholeFiles = snapshot.diff.files;
    state.selectedPath = GetParam().path;

    const EncodedPush whole = EncodedPush::encode(PagePush::snapshot(snapshot, state));
    const EncodedPush spliced
        = EncodedPush::encodeSnapshot(PagePush::snapshotFrame(snapshot, state), snapshot.diff.patch);
    EXPECT_EQ(*spliced.text, *whole.text);
    EXPECT_EQ(spliced.type, "snapshot");
    EXPECT_EQ(spliced.showsFiles, whole.showsFiles);

    // The same with the file list written in one file at a time.
    const EncodedPush written = encodedWithFilesWrittenIn(snapshot, state);
    EXPECT_EQ(*written.text, *whole.text);
    EXPECT_EQ(written.type, "snapshot");
    EXPECT_EQ(written.showsFiles, whole.showsFiles);

    // The same spliced: read whole, and a few bytes at a time across the
    // pieces escaped at once and the parts.
    const EncodedPush streamed = splicedWithFilesWrittenIn(snapshot, state);
    EXPECT_EQ(streamed.type, "snapshot");
    EXPECT_EQ(streamed.showsFiles, whole.showsFiles);
    EXPECT_EQ(wholeText(streamed), *whole.text);
    ASSERT_EQ(streamed.spliced != nullptr, GetParam().splices);
    if (!streamed.spliced) {
        return;
    }
    EXPECT_EQ(streamed.text, nullptr);
    for (const std::size_t count : {std::size_t(1), std::size_t(7), std::size_t(8192), std::size_t(1) << 20}) {
        EXPECT_EQ(readInSteps(streamed.spliced, count), *whole.text) << count << " bytes at a time";
    }
    // The diff text is the snapshot's own buffer, not a copy of it.
    std::size_t sharing = 0;
    for (const auto& part : streamed.spliced->parts) {
        if (!part.escaped.empty()) {
            EXPECT_EQ(part.escaped.data(), snapshot.diff.patch.data());
            ++sharing;
        }
    }
    EXPECT_EQ(sharing, snapshot.diff.patch.empty() ? 0u : 1u);
}

struct FilesCase {
    const char* name;
    std::vector<DiffFile> files;
    // Written into another string of the message.
    std::string selectedPath;
};

class EncodedFilesTest : public testing::TestWithParam<FilesCase> {};

TEST_P(EncodedFilesTest, WritingTheFilesInMatchesTheWholeMessage)
{
    ReviewSnapshot snapshot;
    snapshot.scope.key = "repo:7:abc";
    snapshot.diff.scopeKey = "repo:7:abc";
    snapshot.diff.patch = "diff --git a/a.txt b/a.txt\n@@ -1 +1 @@\n-one\n+two\n";
    snapshot.diff.files = GetParam().files;
    PagePush::SnapshotState state;
    state.selectedPath = GetParam().selectedPath;
    // Files loaded whole: the diff's, a few of them, or none.
    state.wholeFiles = GetParam().files;
    if (state.wholeFiles.size() > 1) {
        state.wholeFiles.pop_back();
    }

    const EncodedPush whole = EncodedPush::encode(PagePush::snapshot(snapshot, state));
    const EncodedPush written = encodedWithFilesWrittenIn(snapshot, state);
    EXPECT_EQ(*written.text, *whole.text);
    EXPECT_EQ(written.showsFiles, whole.showsFiles);
    EXPECT_EQ(written.showsFiles, !snapshot.diff.files.empty());

    const EncodedPush streamed = splicedWithFilesWrittenIn(snapshot, state);
    EXPECT_EQ(wholeText(streamed), *whole.text);
    EXPECT_EQ(streamed.showsFiles, whole.showsFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EncodedFilesTest,
    testing::Values(FilesCase{"NoFiles", {}, "a.txt"},
                    FilesCase{"Several",
                              {DiffFile{"b/z.txt", std::string("b/y.txt"), "renamed", false, false, 3, 2},
                               DiffFile{"a.png", std::nullopt, "added", true, false, 0, 0},
                               DiffFile{"big.sql", std::nullopt, "modified", false, true, 9000, 1}},
                              "b/z.txt"},
                    FilesCase{"InvalidUtf8Path",
                              {DiffFile{"bad\xff\xfe.txt", std::string("cut\xe2\x82"), "renamed", false, false, 1, 1}},
                              "bad\xff\xfe.txt"},
                    // Strings of the message named like the stand-ins.
                    FilesCase{"PathLikeTheFilesPlaceholder",
                              {DiffFile{"\x01quillet-diff-files\x02", std::nullopt, "added", false, false, 1, 0}},
                              "\x01quillet-diff-files\x02"},
                    FilesCase{"PathLikeTheWholeFilesPlaceholder",
                              {DiffFile{"\x01quillet-whole-files\x02", std::nullopt, "added", false, false, 1, 0}},
                              "x.txt"},
                    FilesCase{"PathLikeThePatchPlaceholder",
                              {DiffFile{"x.txt", std::nullopt, "added", false, false, 1, 0}},
                              "\x01quillet-diff-text\x02"}),
    test::rowName);

INSTANTIATE_TEST_SUITE_P(
    Rows, EncodedSnapshotTest,
    testing::Values(TextCase{"Empty", ""}, TextCase{"Plain", "diff --git a/a.txt b/a.txt\n@@ -1 +1 @@\n-one\n+two\n"},
                    TextCase{"EscapesAndControls",
                             std::string("\"quoted\" back\\slash\ttab\r\n\b\f") + '\0' + "\x01\x1f\x7f/"},
                    TextCase{"Unicode", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n"},
                    TextCase{"InvalidUtf8", "bad \xff\xfe and cut \xe2\x82 and lone \x80\n\xc3"},
                    TextCase{"LongLines", longPatch("")}, TextCase{"BadSequenceBeforeTheCut", longPatch("\xe2\x82")},
                    TextCase{"BadSequenceAtTheCut", longPatch("\xf0\x9f\x98")},
                    TextCase{"OneLongLine", std::string(300 * 1024, 'z') + "\xc3"},
                    // A file named like the stand-in for the diff text.
                    TextCase{"PathLikeThePlaceholder", "text\n", "\x01quillet-diff-text\x02", false}),
    test::rowName);

} // namespace
