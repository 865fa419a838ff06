// The sample review in the resources holds what the sample review check
// relies on, clause by clause, read the way the application reads it: the
// snapshot loaded as the workspace loads it, its sidebar tree, and the
// thread cards its preview model sends to the page.

#include "review/ChangedFileTree.h"
#include "review/ReviewModel.h"
#include "review/ReviewModelTestSupport.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <regex>

namespace quillet::test {
namespace {

// The sample as the clauses see it: `sample()` fills it once, the parameterized test passes it to
// each clause's predicate as const, and the clause holds when the predicate returns true.
// `snapshot` is the review as loaded and `threadCards` is what the model displays from it, so a
// clause can set one against the other.
struct Sample {
    ReviewSnapshot snapshot;
    std::vector<ReviewCommentCard> threadCards;
};

// Built on the first call and kept for the rest of the process, so later clauses reuse the same
// object. If loading throws, the static stays uninitialized and the next call tries again.
const Sample& sample()
{
    static const Sample loaded = [] {
        Sample made;
        made.snapshot = ReviewSnapshot::load(std::string(QUILLET_TEST_RESOURCE_DIR) + "/sample-review.json");
        const auto model = ReviewModel::create(made.snapshot, unreachableEngine());
        for (const auto& card : model->displayedComments()) {
            // Cards of other kinds are dropped here, so the clause that counts cards counts
            // threads alone. The kept ones are copied and outlive the model.
            if (card.kind == "thread") {
                made.threadCards.push_back(card);
            }
        }
        return made;
    }();
    return loaded;
}

// The result keeps its dot, so "Sources/Checkpoints.swift" gives ".swift"; a path without a dot
// gives an empty string.
std::string extensionOf(const std::string& path)
{
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot);
}

// Whether the file's first hunk shows `line` on the new side.
bool newSideShows(const ReviewSnapshot& snapshot, const std::string& path, std::int64_t line)
{
    const std::string& patch = snapshot.diff.patch;
    // The newline closes the match, so a longer path that merely begins with `path` is not taken
    // for it.
    const auto section = patch.find("+++ b/" + path + "\n");
    if (section == std::string::npos) {
        return false;
    }
    static const std::regex hunk(R"(@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@)");
    std::smatch match;
    // `match` holds iterators into the searched string, so the remainder needs a name that lives
    // as long as `match` is read.
    const std::string rest = patch.substr(section);
    if (!std::regex_search(rest, match, hunk)) {
        return false;
    }
    const std::int64_t start = std::stoll(match[1].str());
    // A unified diff header leaves the count out when it is one line.
    const std::int64_t count = match[2].matched ? std::stoll(match[2].str()) : 1;
    return start <= line && line < start + count;
}

using quillet::test::PrintTo;

struct Clause {
    const char* name;
    std::function<bool(const Sample&)> holds;
};

class SampleReviewContract : public testing::TestWithParam<Clause> {};

TEST_P(SampleReviewContract, Holds)
{
    EXPECT_TRUE(GetParam().holds(sample()));
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, SampleReviewContract,
    testing::Values(Clause{"SourcesHoldsExactlyTheTwoSourceFiles",
                           [](const Sample& s) {
                               const ChangedFileTree tree(s.snapshot.diff.files);
                               const auto folder = tree.folders.find("Sources");
                               // The end check comes before the dereference, and the size check
                               // before the two indexed reads below.
                               if (folder == tree.folders.end() || folder->second->children.size() != 2) {
                                   return false;
                               }
                               const auto first = folder->second->children[0]->path;
                               const auto second = folder->second->children[1]->path;
                               const auto extension = extensionOf(first);
                               // The order of the children matters, but the extension is not
                               // fixed: it is taken from the first file and required of the
                               // second.
                               return !extension.empty() && first == "Sources/Checkpoints" + extension
                                   && second == "Sources/ReviewSession" + extension && extensionOf(second) == extension;
                           }},
                    Clause{"AppIconIsABinaryFile",
                           [](const Sample& s) {
                               const auto& files = s.snapshot.diff.files;
                               return std::any_of(files.begin(), files.end(), [](const DiffFile& file) {
                                   return file.path == "Assets/AppIcon.png" && file.binary;
                               });
                           }},
                    Clause{"ReviewSessionShowsNewLineFive",
                           [](const Sample& s) {
                               // Unlike the folder clause, this one names the extension, so
                               // renaming the sample's sources means changing it here too.
                               return newSideShows(s.snapshot, "Sources/ReviewSession.swift", 5);
                           }},
                    Clause{"ExactlyTwoThreadCardsOneOfThemSampleOpenAtLineSix",
                           [](const Sample& s) {
                               const auto& cards = s.threadCards;
                               return cards.size() == 2
                                   && std::any_of(cards.begin(), cards.end(), [](const ReviewCommentCard& card) {
                                          return card.id == "sample-open" && card.selection.startLine == 6;
                                      });
                           }},
                    Clause{"SampleOutdatedIsAnOutdatedThreadWithoutACard",
                           [](const Sample& s) {
                               const auto& threads = s.snapshot.threads;
                               const auto& cards = s.threadCards;
                               // The thread has to be present and outdated first; without that, a
                               // sample that lost it altogether would pass for lack of a card.
                               return std::any_of(threads.begin(), threads.end(),
                                                  [](const ReviewThread& thread) {
                                                      return thread.id == "sample-outdated" && thread.isOutdated;
                                                  })
                                   && std::none_of(cards.begin(), cards.end(), [](const ReviewCommentCard& card) {
                                          return card.id == "sample-outdated";
                                      });
                           }},
                    Clause{"RepositoryIsQuilletSample",
                           [](const Sample& s) {
                               return s.snapshot.scope.repoId == "quillet-sample";
                           }}),
    rowName);

} // namespace
} // namespace quillet::test
