/*
 * Tests the reading of a review snapshot from JSON bytes or from a file, and what can be done with
 * it afterwards. Input passes through several gates, each with its own error: the kind of file,
 * its size, the JSON decoder, and last the rules on scope, file list and contents. Many tests take
 * one small valid document, break it in one place and compare the resulting message, so both the
 * wording and the order of the checks are pinned. Others build snapshots by hand to decide which
 * lines can carry an action, where threads anchor and what text a question quotes. The sample
 * review is checked against itself, and mutated documents show that decoding fails with no errors
 * but the expected ones.
 */
#include "review/ReviewSnapshot.h"

#include "core/FuzzMutator.h"
#include "review/ChangedFileTree.h"
#include "support/RowNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace quillet {
namespace {

using Json = nlohmann::json;
using Side = LineSelection::Side;

// Reads in binary mode, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string and no error.
std::string readFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string dataPath(const std::string& name)
{
    return std::string(QUILLET_TEST_DATA_DIR) + "/snapshots/" + name;
}

// One entry of the diff's file list with the keys the decoder needs. The optional "oldPath" is
// left out, and a bare call gives a text file with one added line.
Json diffFile(const std::string& path, bool binary = false, bool tooLarge = false)
{
    return {{"path", path},         {"status", "modified"}, {"binary", binary},
            {"tooLarge", tooLarge}, {"additions", 1},       {"deletions", 0}};
}

// The smallest document the tests start from. The scope key appears twice and has to match. The
// new text of "a.ts" has three lines, which the anchor tests count on, while "b.ts" has no
// contents at all. Each call builds a new copy, so a test may change it freely.
Json baseSnapshot()
{
    return Json{
        {"scope",
         {{"key", "k"},
          {"repoId", "r"},
          {"prNumber", 3},
          {"baseSha", "base"},
          {"headSha", "head"},
          {"mergeBaseSha", "merge"}}},
        {"diff",
         {{"scopeKey", "k"}, {"patch", "diff --git a/a.ts b/a.ts\n"}, {"files", {diffFile("a.ts"), diffFile("b.ts")}}}},
        {"contents", {{"a.ts", {{"path", "a.ts"}, {"old", "x\n"}, {"new", "x\ny\nz\n"}}}}},
        {"threads", Json::array()},
        {"checks", Json::array()}};
}

// Runs the validating reader and describes its outcome: "ok", the
// snapshot refusal's message, or "decoding" for a JSON reader failure.
std::string outcome(const std::string& bytes)
{
    try {
        // The snapshot itself is dropped, as the callers ask just how decoding ended. An exception
        // of another type is not caught here and fails the test.
        ReviewSnapshot::decode(bytes);
        return "ok";
    } catch (const SnapshotError& error) {
        return error.message();
    } catch (const DecodingError&) {
        return "decoding";
    }
}

// One message covers three refusals: a number below 1, keys that differ, and keys that are equal
// but empty.
const std::string kScopeMessage = "The snapshot needs a valid PR number and matching scope keys.";
// Also the answer to a negative count of additions or deletions.
const std::string kFilesMessage = "The file list has invalid or duplicate paths, or exceeds 5,000 files.";

using quillet::test::PrintTo;

// One change to the base document and the outcome it must lead to. The change works in place on a
// copy made for that case.
struct ValidationCase {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
};

class SnapshotValidationTest : public testing::TestWithParam<ValidationCase> {};

TEST_P(SnapshotValidationTest, RefusesWithTheRightMessage)
{
    Json snapshot = baseSnapshot();
    GetParam().change(snapshot);
    // Dumps the changed document first, so each case runs through the real parser as well as the
    // checks behind it.
    EXPECT_EQ(outcome(snapshot.dump()), GetParam().expected);
}

// The index makes each path unique, from "f0.ts" on, so the number of files is the one thing that
// can be refused.
Json manyFiles(std::size_t count)
{
    Json files = Json::array();
    for (std::size_t index = 0; index < count; ++index) {
        files.push_back(diffFile("f" + std::to_string(index) + ".ts"));
    }
    return files;
}

// The expected texts show which layer answers. "decoding" means that a key is missing or has the
// wrong type; a full message means that the document was well formed but broke a rule. The limit
// is tested on both sides: 5000 files pass and 5001 do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotValidationTest,
    testing::Values(
        ValidationCase{"Valid", [](Json&) {}, "ok"},
        ValidationCase{"WithoutThreadsAndChecks",
                       [](Json& s) {
                           // The two lists may be absent. "contents" may not, as the
                           // "MissingContents" case shows.
                           s.erase("threads");
                           s.erase("checks");
                       },
                       "ok"},
        ValidationCase{"NullThreadsAndChecks",
                       [](Json& s) {
                           s["threads"] = nullptr;
                           s["checks"] = nullptr;
                       },
                       "ok"},
        ValidationCase{"UnknownKeys",
                       [](Json& s) {
                           // An unknown key is ignored at the top level and also deep inside a
                           // file entry, so documents with additional keys still load.
                           s["extra"] = {1, 2};
                           s["diff"]["files"][0]["x"] = true;
                       },
                       "ok"},
        ValidationCase{"FileWithoutBinary", [](Json& s) { s["diff"]["files"][0].erase("binary"); }, "decoding"},
        ValidationCase{"MissingContents", [](Json& s) { s.erase("contents"); }, "decoding"},
        ValidationCase{"NullScope", [](Json& s) { s["scope"] = nullptr; }, "decoding"},
        ValidationCase{"FractionalPRNumber", [](Json& s) { s["scope"]["prNumber"] = 3.5; }, "decoding"},
        ValidationCase{
            "LowerCaseThreadSide",
            [](Json& s) {
                s["threads"] = Json::parse(
                    R"([{"id":"t","path":"a.ts","side":"left","isResolved":false,"isOutdated":false,"comments":[]}])");
            },
            "decoding"},
        ValidationCase{"PRNumberZero", [](Json& s) { s["scope"]["prNumber"] = 0; }, kScopeMessage},
        ValidationCase{"NegativePRNumber", [](Json& s) { s["scope"]["prNumber"] = -4; }, kScopeMessage},
        ValidationCase{"BothScopeKeysEmpty",
                       [](Json& s) {
                           // Both keys are emptied so that they still match; equality alone is not
                           // enough.
                           s["scope"]["key"] = "";
                           s["diff"]["scopeKey"] = "";
                       },
                       kScopeMessage},
        ValidationCase{"ScopeKeysDiffer", [](Json& s) { s["diff"]["scopeKey"] = "other"; }, kScopeMessage},
        ValidationCase{"ScopeCheckedBeforeFiles",
                       [](Json& s) {
                           // Breaks two rules at once. The scope message must win, which fixes the
                           // order of the checks.
                           s["scope"]["prNumber"] = 0;
                           s["diff"]["files"][1]["path"] = "";
                       },
                       kScopeMessage},
        ValidationCase{"FiveThousandFiles", [](Json& s) { s["diff"]["files"] = manyFiles(5000); }, "ok"},
        ValidationCase{"FiveThousandAndOneFiles", [](Json& s) { s["diff"]["files"] = manyFiles(5001); }, kFilesMessage},
        ValidationCase{"DuplicatePath", [](Json& s) { s["diff"]["files"][1]["path"] = "a.ts"; }, kFilesMessage},
        ValidationCase{"EmptyPath", [](Json& s) { s["diff"]["files"][1]["path"] = ""; }, kFilesMessage},
        ValidationCase{"NegativeAdditions", [](Json& s) { s["diff"]["files"][0]["additions"] = -1; }, kFilesMessage},
        ValidationCase{"NegativeDeletions", [](Json& s) { s["diff"]["files"][1]["deletions"] = -1; }, kFilesMessage},
        ValidationCase{"ContentsUnderAnotherPath",
                       [](Json& s) {
                           // The map key and the path inside the entry disagree. The message names
                           // the key, "x.ts", and not the inner path.
                           s["contents"] = {{"x.ts", {{"path", "y.ts"}, {"new", "1\n"}}}};
                       },
                       "File contents do not match their path: x.ts."},
        ValidationCase{"ContentsOfAFileOutsideTheDiff",
                       [](Json& s) {
                           // The key and the inner path agree, which is enough: contents need not
                           // belong to a listed file, and may lack both texts.
                           s["contents"]["elsewhere.ts"] = {{"path", "elsewhere.ts"}};
                       },
                       "ok"}),
    test::rowName);

// Instantiated cases run under the prefix "Cases/", so this plain test can use the same suite name
// without a clash.
TEST(SnapshotValidationTest, NotJsonFailsWithTheReadersError)
{
    // "[]" and "null" are valid JSON but not objects. They fail in the same way as text that does
    // not parse.
    for (const char* text : {"", "{", "not json", "[]", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outcome(text), "decoding");
    }
}

TEST(SnapshotSizeTest, ExactlyTheLimitPassesTheSizeCheck)
{
    // Not JSON: at the limit the JSON reader gets to refuse it; one byte more
    // and the size check refuses it first.
    std::string bytes(ReviewSnapshot::kMaximumFileSize, 'x');
    EXPECT_EQ(outcome(bytes), "decoding");
    bytes += 'x';
    EXPECT_EQ(outcome(bytes), "This snapshot exceeds the 100 MB size limit.");
}

TEST(SnapshotSizeTest, ALargeValidSnapshotLoads)
{
    Json json = baseSnapshot();
    // Four mebibytes in one string, far beyond the other inputs yet well below the limit, to show
    // that a large document is not refused just for being large.
    json["diff"]["patch"] = std::string(4 * 1024 * 1024, 'p');
    EXPECT_EQ(outcome(json.dump()), "ok");
}

class SnapshotFileTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are in the file before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file of `size` zero bytes, without writing them.
    std::string sparse(const std::string& name, std::uintmax_t size)
    {
        const std::string path = write(name, "");
        // Growing an empty file leaves a hole that reads as zeros, so a test can have a file at
        // the 100 MB limit without writing that much.
        std::filesystem::resize_file(path, size);
        return path;
    }

    quillet::test::TempFolder m_folder{"snapshot-XXXXXX"};
    // Taken from m_folder, which must therefore stay declared above it.
    const std::string m_dir = m_folder.path().string();
};

TEST_F(SnapshotFileTest, LoadsAValidFile)
{
    const auto snapshot = ReviewSnapshot::load(write("good.json", baseSnapshot().dump()));
    EXPECT_EQ(snapshot.scope.key, "k");
    EXPECT_EQ(snapshot.diff.files.size(), 2u);
}

TEST_F(SnapshotFileTest, OversizedFileIsRefusedBeforeParsing)
{
    // Not JSON at all: only the size check can refuse it with this message.
    const auto path = sparse("large.json", ReviewSnapshot::kMaximumFileSize + 4096);
    // Written out instead of using EXPECT_THROW because the message matters: it tells the size
    // check from the other refusals of the same type.
    try {
        ReviewSnapshot::load(path);
        FAIL() << "an oversized snapshot loaded";
    } catch (const SnapshotError& error) {
        EXPECT_EQ(error.message(), "This snapshot exceeds the 100 MB size limit.");
    }
}

TEST_F(SnapshotFileTest, AFileOfExactlyTheLimitIsReadWhole)
{
    // Zero bytes are no JSON: the reader, not the size check, refuses it.
    EXPECT_THROW(ReviewSnapshot::load(sparse("limit.json", ReviewSnapshot::kMaximumFileSize)), DecodingError);
}

TEST_F(SnapshotFileTest, UnreadableFilesFailWithTheFileError)
{
    // The path lies inside the fixture's new folder, so the file is sure to be absent.
    EXPECT_THROW(ReviewSnapshot::load(m_dir + "/missing.json"), Error);
    try {
        // A folder counts as a read failure, unlike the pipe and the device further down, which
        // are refused as snapshots. Handlers are tried from top to bottom, so the specific types
        // stand above Error, which would also take anything derived from it.
        ReviewSnapshot::load(m_dir);
        FAIL() << "a folder loaded as a snapshot";
    } catch (const SnapshotError&) {
        FAIL() << "a read failure must not look like a refused snapshot";
    } catch (const DecodingError&) {
        FAIL() << "a read failure must not look like bad JSON";
    } catch (const Error& error) {
        EXPECT_NE(error.message().find(m_dir), std::string::npos);
    }
}

// Opens a named pipe for writing whenever a reader opens it, and closes it
// again: a reader blocked on the pipe gets an end of file instead of
// hanging the test for good. Its open waits for the reader (a path that is
// no pipe is left alone); it goes once a reader of its own let it through.
class PipeReleaser {
public:
    explicit PipeReleaser(std::string path) : m_path(std::move(path))
    {
        struct stat info {};
        // Without a pipe no thread is started. On a device such as /dev/null the open would
        // succeed at once and the loop would spin until the destructor ran.
        if (::stat(m_path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
            return;
        }
        m_thread = std::thread([this] {
            while (!m_stop) {
                // Opening a pipe for writing blocks until someone opens it for reading. Closing it
                // straight away without writing gives that reader its end of file, and the loop
                // then waits for the next one.
                const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                } else if (errno != EINTR) {
                    // An interrupted call is tried again. Other errors, such as a path that has
                    // gone, end the thread, as repeating the call would not help.
                    return;
                }
            }
        });
    }
    ~PipeReleaser()
    {
        // No thread was started, so there is nothing to wake or join.
        if (!m_thread.joinable()) {
            return;
        }
        // Raised before the pipe is opened below, so that the thread leaves its loop once its own
        // open returns. The open below is non-blocking, since a blocking one would itself wait for
        // a writer.
        m_stop = true;
        // Held open until the thread is gone, so its open comes through
        // whenever it is made.
        const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Joined while the reader is still open. If it were closed first, a thread that had passed
        // the loop test before the flag was raised could block in its open with no reader left to
        // release it.
        m_thread.join();
        if (reader >= 0) {
            ::close(reader);
        }
    }
    // The running thread holds this object's address, so a copy could not take over its work.
    PipeReleaser(const PipeReleaser&) = delete;
    PipeReleaser& operator=(const PipeReleaser&) = delete;

private:
    std::string m_path;
    // Written by the thread that runs the destructor and read by the worker, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Makes, or just names, a path that is not a regular file. The folder passed in belongs to the
// fixture and is removed with it.
struct SpecialFileRow {
    const char* name;
    std::function<std::string(const std::string& dir)> make;
};

class SnapshotSpecialFileTest : public SnapshotFileTest, public testing::WithParamInterface<SpecialFileRow> {};

TEST_P(SnapshotSpecialFileTest, IsRefusedWithoutBeingRead)
{
    const std::string path = GetParam().make(m_dir);
    // Built after the path exists, because the constructor examines it. Being a local, it also
    // ends before the fixture removes the folder, so its destructor still finds the pipe.
    PipeReleaser releaser(path);
    try {
        ReviewSnapshot::load(path);
        FAIL() << "loaded";
    } catch (const SnapshotError& error) {
        EXPECT_EQ(error.message(),
                  "Only a regular file can be opened as a snapshot; \u201c" + path + "\u201d is not one.");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SnapshotSpecialFileTest,
                         testing::Values(
                             // Opening a pipe waits for a writer, which may never come.
                             SpecialFileRow{"NamedPipe",
                                            [](const std::string& dir) {
                                                const std::string path = dir + "/x.json";
                                                // The pipe has an ordinary snapshot name, so it is
                                                // the kind of file and not the extension that gets
                                                // it refused.
                                                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                                                return path;
                                            }},
                             SpecialFileRow{"Device",
                                            [](const std::string&) {
                                                // Reading this device gives no bytes at all, which
                                                // would end in a JSON error. The snapshot refusal
                                                // shows that the kind of file was checked first.
                                                return std::string("/dev/null");
                                            }}),
                         test::rowName);

TEST(SnapshotDepthTest, DeeplyNestedDataIsRefusedWithTheDepthMessage)
{
    // About 300,000 bytes, far below the size limit, so it is the nesting that gets refused.
    const std::string deep = std::string(150000, '[') + std::string(150000, ']');
    std::string text = baseSnapshot().dump();
    // Inserted before the closing brace as one more key. Unknown keys are otherwise ignored, so
    // this shows that the depth limit covers data nobody asked for.
    text.insert(text.size() - 1, ",\"extra\":" + deep);
    try {
        ReviewSnapshot::decode(text);
        FAIL() << "accepted";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.message(), "The data nests arrays and objects more than 512 levels deep.");
    }
}

TEST_F(SnapshotFileTest, EmptyFileIsNotJson)
{
    EXPECT_THROW(ReviewSnapshot::load(write("empty.json", "")), DecodingError);
}

TEST(SnapshotEncodingTest, WritesBothListsAndOmitsAbsentOptionals)
{
    Json input = Json::parse(readFile(dataPath("minimal.json")));
    const auto snapshot = ReviewSnapshot::decode(input.dump());
    const Json written = snapshot.toJson();
    // Empty lists are written as arrays, although the reader would also accept a document without
    // them.
    EXPECT_EQ(written["threads"], Json::array());
    EXPECT_EQ(written["checks"], Json::array());

    const auto renamed = ReviewSnapshot::load(dataPath("renamed.json"));
    const Json again = renamed.toJson();
    // An absent optional leaves its key out instead of writing null, both in a file entry and in a
    // contents entry.
    EXPECT_FALSE(again["diff"]["files"][1].contains("oldPath"));
    EXPECT_FALSE(again["contents"]["docs/notes.md"].contains("new"));
    // Encoding, decoding and encoding once more must give the same document, so saving a loaded
    // snapshot again loses nothing that was written.
    EXPECT_EQ(ReviewSnapshot::decode(again.dump()).toJson(), again);
}

// Built by hand because "dup.ts" is listed twice, which the validating reader would refuse. The
// files differ in what is known of them: "free.ts" has no contents, "added.ts" has a new side of
// three lines, "text.ts" has four old lines and two new ones, and "huge.log" has an old side
// marked as too large.
ReviewSnapshot acceptanceSnapshot()
{
    ReviewSnapshot snapshot;
    snapshot.scope.key = "k";
    // Filled by position: path, old path, status, binary, too large, additions, deletions. The two
    // flags stand side by side and are easily swapped.
    snapshot.diff.files = {
        DiffFile{"bin.png", std::nullopt, "modified", true, false, 0, 0},
        DiffFile{"big.json", std::nullopt, "modified", false, true, 0, 0},
        DiffFile{"dup.ts", std::nullopt, "modified", true, false, 0, 0},
        DiffFile{"dup.ts", std::nullopt, "modified", false, false, 0, 0},
        DiffFile{"free.ts", std::nullopt, "modified", false, false, 0, 0},
        DiffFile{"added.ts", std::nullopt, "added", false, false, 3, 0},
        DiffFile{"text.ts", std::nullopt, "modified", false, false, 1, 1},
        DiffFile{"huge.log", std::nullopt, "modified", false, false, 1, 1},
    };
    snapshot.contents["added.ts"] = FileContents{"added.ts", std::nullopt, "a\nb\nc\n"};
    snapshot.contents["text.ts"] = FileContents{"text.ts", "1\n2\n3\n4", "1\n2\n"};
    // An entry with neither text. The file is refused because it is binary, whatever its contents
    // say.
    snapshot.contents["bin.png"] = FileContents{"bin.png", std::nullopt, std::nullopt};
    // The first flag marks the old side as too large to load, which is not the same as having no
    // old side: lines there are accepted although none can be counted.
    snapshot.contents["huge.log"] = FileContents{"huge.log", std::nullopt, "1\n2\n", true, false};
    return snapshot;
}

struct AcceptCase {
    const char* name;
    LineSelection selection;
    bool accepted;
};

class SnapshotAcceptsTest : public testing::TestWithParam<AcceptCase> {};

TEST_P(SnapshotAcceptsTest, DecidesWhetherLinesCanCarryAnAction)
{
    EXPECT_EQ(acceptanceSnapshot().accepts(GetParam().selection), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotAcceptsTest,
                         testing::Values(AcceptCase{"StartZero", {"free.ts", 0, 1, Side::right}, false},
                                         AcceptCase{"StartAfterEnd", {"free.ts", 5, 4, Side::right}, false},
                                         AcceptCase{"EndBeyondLimit", {"free.ts", 1, 10000001, Side::right}, false},
                                         AcceptCase{"NoContentsUpToLimit", {"free.ts", 1, 10000000, Side::left}, true},
                                         AcceptCase{"Binary", {"bin.png", 1, 1, Side::right}, false},
                                         AcceptCase{"TooLarge", {"big.json", 1, 1, Side::right}, false},
                                         AcceptCase{
                                             "BinaryEntryDoesNotStopTheSearch", {"dup.ts", 2, 3, Side::right}, true},
                                         AcceptCase{"NotInDiff", {"other.ts", 1, 1, Side::right}, false},
                                         AcceptCase{"RightSideWithoutNewText", {"text.ts", 1, 1, Side::left}, true},
                                         AcceptCase{"LeftSideOfAddedFile", {"added.ts", 1, 1, Side::left}, false},
                                         AcceptCase{"LastNewLine", {"added.ts", 3, 3, Side::right}, true},
                                         AcceptCase{"PastLastNewLine", {"added.ts", 3, 4, Side::right}, false},
                                         AcceptCase{"OldTextWithoutFinalLineFeed", {"text.ts", 4, 4, Side::left}, true},
                                         AcceptCase{"PastOldText", {"text.ts", 5, 5, Side::left}, false},
                                         AcceptCase{"ShorterNewText", {"text.ts", 3, 3, Side::right}, false},
                                         // Lines of a side too large to load are there, only not counted.
                                         AcceptCase{"SideTooLargeToLoad", {"huge.log", 900, 900, Side::left}, true},
                                         AcceptCase{"LoadedSideBesideIt", {"huge.log", 3, 3, Side::right}, false}),
                         test::rowName);

struct LineCountCase {
    const char* name;
    std::string text;
    std::int64_t count;
};

class SnapshotLineCountTest : public testing::TestWithParam<LineCountCase> {};

// The result equals the number of line feeds, plus one if the text does not end in one. "a\nb" has
// one feed and an open last line, which makes 2; "a\nb\n" has two feeds and also makes 2. Empty
// text counts as one line, the same as a single feed.
TEST_P(SnapshotLineCountTest, CountsLinesAsSelectionsDo)
{
    EXPECT_EQ(ReviewSnapshot::lineCount(GetParam().text), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotLineCountTest,
                         testing::Values(LineCountCase{"TwoEndedLines", "a\nb\n", 2},
                                         LineCountCase{"TwoLinesNoFinalFeed", "a\nb", 2}, LineCountCase{"Empty", "", 1},
                                         LineCountCase{"SingleLineFeed", "\n", 1},
                                         LineCountCase{"BlankLines", "\n\n\n", 3},
                                         LineCountCase{"CarriageReturnsAreText", "a\r\nb\r\n", 2}),
                         test::rowName);

TEST(SnapshotQuestionTest, QuotesTheSelectedLinesWithTheCommit)
{
    // Built without scope keys or a pull request number, which the reader would insist on.
    // Questions need just the commits, the files and the contents.
    ReviewSnapshot snapshot;
    snapshot.scope.headSha = "head123";
    snapshot.scope.mergeBaseSha = "base456";
    snapshot.diff.files = {DiffFile{"x.ts", std::nullopt, "modified", false, false, 3, 0}};
    snapshot.contents["x.ts"] = FileContents{"x.ts", "old\n", "x\ny\nz"};
    const LineSelection selection{"x.ts", 2, 3, Side::right};
    ASSERT_TRUE(snapshot.accepts(selection));
    EXPECT_EQ(snapshot.questionContext(selection, "  \tWhy this?\n"),
              "Why this?\n\nx.ts:2\u20133 (new)\nCommit: head123\n\n2: y\n3: z");
    // The left side takes the old text and the merge base. A single line is written as "1" and not
    // as a range.
    EXPECT_EQ(snapshot.questionContext({"x.ts", 1, 1, Side::left}, "Q"),
              "Q\n\nx.ts:1 (old)\nCommit: base456\n\n1: old");
}

TEST(SnapshotQuestionTest, SaysWhenFullContentsAreUnknown)
{
    // The file is listed in the diff but has no contents entry. The question still carries its
    // place and commit, with a sentence where the quoted lines would be.
    ReviewSnapshot snapshot;
    snapshot.scope.headSha = "h";
    snapshot.diff.files = {DiffFile{"x.ts", std::nullopt, "modified", false, false, 3, 0}};
    EXPECT_EQ(snapshot.questionContext({"x.ts", 2, 3, Side::right}, "Why?"),
              "Why?\n\nx.ts:2\u20133 (new)\nCommit: h\n\nFull file contents are unavailable in this snapshot.");
}

TEST(SnapshotQuestionTest, SaysWhenTheSideIsTooLargeToLoad)
{
    ReviewSnapshot snapshot;
    snapshot.scope.mergeBaseSha = "b";
    snapshot.diff.files = {DiffFile{"x.log", std::nullopt, "modified", false, false, 3, 0}};
    // The flag for the old side is set, so the answer blames its size and not missing contents,
    // even though the new side is loaded.
    snapshot.contents["x.log"] = FileContents{"x.log", std::nullopt, "new\n", true, false};
    EXPECT_EQ(snapshot.questionContext({"x.log", 2, 3, Side::left}, "Why?"),
              "Why?\n\nx.log:2\u20133 (old)\nCommit: b\n\nThis side of the file is too large to load, so its lines are "
              "not quoted.");
}

TEST(SnapshotTreeOrderTest, ReordersOnlyTheFiles)
{
    Json json = baseSnapshot();
    json["diff"]["files"] = {diffFile("src/b.ts"), diffFile("README.md"), diffFile("src/a.ts"), diffFile("docs/x.md")};
    const auto snapshot = ReviewSnapshot::decode(json.dump());
    const auto ordered = snapshot.inFileTreeOrder();
    std::vector<std::string> paths;
    for (const auto& file : ordered.diff.files) {
        paths.push_back(file.path);
    }
    // At each level folders come before files, and both are sorted by name. "docs" and "src"
    // therefore precede "README.md", which lies at the root.
    EXPECT_EQ(paths, (std::vector<std::string>{"docs/x.md", "src/a.ts", "src/b.ts", "README.md"}));
    EXPECT_EQ(ordered.scope, snapshot.scope);
    EXPECT_EQ(ordered.diff.patch, snapshot.diff.patch);
    EXPECT_EQ(ordered.contents, snapshot.contents);
}

ReviewThread thread(std::optional<std::int64_t> line, std::optional<std::int64_t> startLine,
                    const std::string& path = "a.ts", bool outdated = false)
{
    return ReviewThread{"t", path, line, startLine, Side::right, false, outdated, {{"c", "a", "b", "d"}}};
}

TEST(ReviewThreadAnchorTest, AnchorsOnlyWhereTheSnapshotAcceptsTheLines)
{
    const auto snapshot = ReviewSnapshot::decode(baseSnapshot().dump());
    // Without a start line the thread covers its single line, so the start is taken from the end.
    EXPECT_EQ(thread(2, std::nullopt).anchor(snapshot), (LineSelection{"a.ts", 2, 2, Side::right}));
    EXPECT_EQ(thread(3, 2).anchor(snapshot), (LineSelection{"a.ts", 2, 3, Side::right}));
    EXPECT_EQ(thread(std::nullopt, 2).anchor(snapshot), std::nullopt) << "no line";
    EXPECT_EQ(thread(10, 12).anchor(snapshot), std::nullopt) << "start after end";
    EXPECT_EQ(thread(4, std::nullopt).anchor(snapshot), std::nullopt) << "beyond the new text";
    EXPECT_EQ(thread(2, std::nullopt, "a.ts", true).anchor(snapshot), std::nullopt) << "outdated";
    EXPECT_EQ(thread(2, std::nullopt, "gone.ts").anchor(snapshot), std::nullopt) << "not in the diff";
}

TEST(ReviewThreadAnchorTest, AThreadOnAnOldPathAnchorsOnTheMovedFile)
{
    const auto snapshot = ReviewSnapshot::load(dataPath("renamed.json"));
    // Stops the test here if the list is empty, before the first element is used.
    ASSERT_EQ(snapshot.threads.size(), 1u);
    // The anchor carries the file's present path, not the old one the thread was made on, so it
    // can be matched with the file list.
    EXPECT_EQ(snapshot.threads[0].anchor(snapshot), (LineSelection{"lib/new_name.ts", 2, 2, Side::left}));
}

TEST(ReviewThreadAnchorTest, TheFirstFileNamingThePathWins)
{
    ReviewSnapshot snapshot;
    snapshot.diff.files = {DiffFile{"moved.ts", std::string("p.ts"), "renamed", false, false, 0, 0},
                           DiffFile{"p.ts", std::nullopt, "added", false, false, 1, 0}};
    EXPECT_EQ(thread(1, std::nullopt, "p.ts").anchor(snapshot), (LineSelection{"moved.ts", 1, 1, Side::right}));
}

// The sample review in the application's resources is what the offline
// preview and its self-check show; these are the points they rely on.
class SampleReviewTest : public testing::Test {
protected:
    static std::string samplePath() { return std::string(QUILLET_TEST_SOURCE_DIR) + "/resources/sample-review.json"; }
    // Loaded anew for each test while the fixture is built. If the sample does not load, the tests
    // fail at that point and their bodies do not run.
    ReviewSnapshot sample = ReviewSnapshot::load(samplePath());

    // The pointer leads into `sample` and lives as long as the fixture. Null means that no thread
    // has this id, so callers test it first.
    const ReviewThread* threadNamed(const std::string& id) const
    {
        for (const auto& thread : sample.threads) {
            if (thread.id == id) {
                return &thread;
            }
        }
        return nullptr;
    }
};

TEST_F(SampleReviewTest, IsTheSampleRepository)
{
    EXPECT_EQ(sample.scope.repoId, "quillet-sample");
}

TEST_F(SampleReviewTest, SourcesHoldsExactlyTheTwoSourceFiles)
{
    const ChangedFileTree tree(sample.diff.files);
    // Asserted before at(), which throws for a key that is absent.
    ASSERT_TRUE(tree.folders.count("Sources"));
    const auto& sources = tree.folders.at("Sources");
    ASSERT_EQ(sources->children.size(), 2u);
    const std::string first = sources->children[0]->path;
    const std::string second = sources->children[1]->path;
    // Taken from the first file, so the test fixes the two base names and their order but leaves
    // the extension open, as long as both files share it.
    const auto extension = first.substr(first.rfind('.'));
    EXPECT_EQ(first, "Sources/Checkpoints" + extension);
    EXPECT_EQ(second, "Sources/ReviewSession" + extension);
    EXPECT_FALSE(sources->children[0]->isFolder());
    EXPECT_TRUE(sample.accepts({second, 5, 5, Side::right})) << "line 5 of the second file is shown on the new side";
}

TEST_F(SampleReviewTest, TheIconIsABinaryFile)
{
    const ChangedFileTree tree(sample.diff.files);
    // The tree finds files by their full path, not by their name within the folder.
    ASSERT_TRUE(tree.files.count("Assets/AppIcon.png"));
    EXPECT_TRUE(tree.files.at("Assets/AppIcon.png")->file->binary);
}

TEST_F(SampleReviewTest, ExactlyTwoThreadsBecomeCards)
{
    int cards = 0;
    for (const auto& thread : sample.threads) {
        // A thread needs both an anchor and at least one comment to be counted. An outdated thread
        // has no anchor and drops out here.
        if (thread.anchor(sample) && !thread.comments.empty()) {
            ++cards;
        }
    }
    EXPECT_EQ(cards, 2);

    const ReviewThread* open = threadNamed("sample-open");
    ASSERT_NE(open, nullptr);
    const auto anchor = open->anchor(sample);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->startLine, 6);

    const ReviewThread* outdated = threadNamed("sample-outdated");
    ASSERT_NE(outdated, nullptr);
    EXPECT_TRUE(outdated->isOutdated);
    EXPECT_EQ(outdated->anchor(sample), std::nullopt);
}

// Each hunk's lines must be the lines of the full texts at the numbers the
// hunk header gives, and the files' counts must be the patch's.
TEST_F(SampleReviewTest, PatchAgreesWithFilesAndContents)
{
    // Additions and deletions counted from the patch, by current path, for comparison with the
    // numbers in the file list.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counted;
    std::map<std::string, std::string> gitHeaders;
    std::istringstream patch(sample.diff.patch);
    std::string line;
    std::string current;
    // The number of the next line expected on each side. A hunk header sets both, and the lines
    // that follow move them on.
    std::int64_t oldLine = 0;
    std::int64_t newLine = 0;
    // Gives the line with the given number, counted from 1: number 2 of "x\ny\n" is "y". A missing
    // text or a number past the end gives nullopt, which never equals a patch line and so fails
    // the comparison.
    const auto lineOf = [](const std::optional<std::string>& text, std::int64_t number) -> std::optional<std::string> {
        if (!text) {
            return std::nullopt;
        }
        std::istringstream lines(*text);
        std::string result;
        for (std::int64_t index = 0; index < number; ++index) {
            if (!std::getline(lines, result)) {
                return std::nullopt;
            }
        }
        return result;
    };
    while (std::getline(patch, line)) {
        if (line.rfind("diff --git a/", 0) == 0) {
            // The path after " b/" is the new one, which the file list uses too: "diff --git
            // a/a.ts b/a.ts" gives "a.ts".
            current = line.substr(line.find(" b/") + 3);
            gitHeaders[current] = line;
            counted[current] = {0, 0};
            continue;
        }
        if (line.rfind("@@ ", 0) == 0) {
            // Both numbers end at the comma or space after them. From "@@ -4,2 +5,3 @@" the old
            // side starts at 4 and the new side at 5.
            ASSERT_EQ(std::sscanf(line.c_str(), "@@ -%ld", &oldLine), 1) << line;
            const auto plus = line.find(" +");
            ASSERT_NE(plus, std::string::npos);
            newLine = std::stol(line.substr(plus + 2));
            // An added file has "-0,0" in its header. Raising 0 to 1 keeps the counter a valid
            // line number.
            if (oldLine == 0) {
                oldLine = 1;
            }
            continue;
        }
        // The "+++" and "---" lines name the files and would otherwise be taken for an added and a
        // removed line.
        if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0 || current.empty() || line.empty()) {
            continue;
        }
        const auto found = sample.contents.find(current);
        // Lines of a file without contents are not counted either. A text file with changes
        // therefore needs its contents in the sample, or the totals at the end will not match.
        if (found == sample.contents.end()) {
            continue;
        }
        const FileContents& contents = found->second;
        const std::string text = line.substr(1);
        if (line[0] == '+') {
            // An added line exists just in the new text, so the new counter alone moves on; a
            // removed line does the same for the old one.
            EXPECT_EQ(lineOf(contents.newText, newLine++), text) << current;
            ++counted[current].first;
        } else if (line[0] == '-') {
            EXPECT_EQ(lineOf(contents.oldText, oldLine++), text) << current;
            ++counted[current].second;
        } else if (line[0] == ' ') {
            // An unchanged line must be the same in both texts, and both counters advance. Git's
            // note on a missing final line feed starts with a backslash, so it matches none of the
            // three branches and moves nothing.
            EXPECT_EQ(lineOf(contents.newText, newLine++), text) << current;
            EXPECT_EQ(lineOf(contents.oldText, oldLine++), text) << current;
        }
    }
    for (const auto& file : sample.diff.files) {
        SCOPED_TRACE(file.path);
        ASSERT_TRUE(gitHeaders.count(file.path)) << "every file has its section in the patch";
        // A binary file has no text lines in the patch to count, so its numbers are left out.
        if (!file.binary) {
            EXPECT_EQ(counted[file.path].first, file.additions);
            EXPECT_EQ(counted[file.path].second, file.deletions);
        }
    }
    // The loop found a section for each listed file. Equal sizes add the reverse: the patch has no
    // section for a file that is not listed.
    EXPECT_EQ(gitHeaders.size(), sample.diff.files.size());
}

TEST(SampleReviewBuildTest, TheBuildCopiesTheSampleIntoTheResourceFolder)
{
    const std::string copied = std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json";
    // Not all builds set up the resource folder, so a missing copy skips the test instead of
    // failing it.
    if (!g_file_test(copied.c_str(), G_FILE_TEST_EXISTS)) {
        GTEST_SKIP() << "no resource folder in this build";
    }
    EXPECT_NO_THROW(ReviewSnapshot::load(copied));
}

// Bounded fuzz driver for the snapshot decoder: mutated seed snapshots must
// either load or be refused with a decoding error or a snapshot refusal.
TEST(SnapshotFuzzTest, DecodeOnlyRefusesWithTheDocumentedErrors)
{
    const std::string sample = readFile(std::string(QUILLET_TEST_SOURCE_DIR) + "/resources/sample-review.json");
    // The base document is given twice, compact and indented, so that mutations also strike white
    // space. The other seeds add renames, threads and a real patch.
    testing_support::FuzzMutator mutator({baseSnapshot().dump(), baseSnapshot().dump(2), sample,
                                          readFile(dataPath("minimal.json")), readFile(dataPath("renamed.json"))});
    int loaded = 0;
    // Counts snapshot refusals alone. Decoding errors are allowed too but are not counted.
    int refused = 0;
    for (int iteration = 0; iteration < 6000; ++iteration) {
        const std::string input = mutator.next();
        try {
            const auto snapshot = ReviewSnapshot::decode(input);
            ++loaded;
            // What loads can be used: ordered, encoded and read again.
            const auto ordered = snapshot.inFileTreeOrder();
            EXPECT_EQ(ordered.diff.files.size(), snapshot.diff.files.size());
            // Compares encoded forms: what a mutated document decoded to must survive being
            // written and read again.
            EXPECT_EQ(ReviewSnapshot::decode(snapshot.toJson().dump()).toJson(), snapshot.toJson());
            for (const auto& thread : snapshot.threads) {
                (void)thread.anchor(snapshot);
            }
        } catch (const SnapshotError&) {
            ++refused;
        } catch (const DecodingError&) {
        } catch (const std::exception& error) {
            // Reaching this point means an error type that callers of the decoder are not told to
            // expect. The input is cut to 400 bytes and escaped to keep the report readable.
            ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what() << " for "
                          << testing::PrintToString(input.substr(0, 400));
        }
    }
    // Guards against a run that proves nothing. If the mutations broke the JSON syntax in every
    // round, no input would ever reach the checks behind the parser.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace quillet
