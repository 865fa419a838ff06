// A permission request comes from the agent: its options and title are
// bounded before anything shows them, and what was cut says so.

#include "core/AgentPermission.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// The ids count up from opt-0, so a test can tell from an id alone which of the options survived
// the bounding and in what order.
AgentPermission withOptions(std::size_t count, std::string title = "Run the tests")
{
    AgentPermission permission{"r1", std::move(title), "execute", {}};
    for (std::size_t i = 0; i < count; ++i) {
        permission.options.push_back({"opt-" + std::to_string(i), "Option " + std::to_string(i)});
    }
    return permission;
}

TEST(AgentPermissionBounds, ARequestWithinTheBoundsIsKeptAsItIs)
{
    // Exactly kShownOptions options is the edge of the bound: nothing is over it yet, so the
    // request must come back equal, with no note added to its title.
    const AgentPermission permission = withOptions(AgentPermission::kShownOptions);
    EXPECT_EQ(AgentPermission::bounded(permission), permission);
    EXPECT_EQ(permission.noteBytes(), 0u);
}

TEST(AgentPermissionBounds, OptionsPastTheBoundAreLeftOutAndTheTitleSaysSo)
{
    const AgentPermission bounded = AgentPermission::bounded(withOptions(3000));
    ASSERT_EQ(bounded.options.size(), AgentPermission::kShownOptions);
    // Ids start at 0, so opt-7 is the eighth option: the first eight are kept, not the last.
    EXPECT_EQ(bounded.options.back().id, "opt-7");
    EXPECT_EQ(bounded.title,
              "Run the tests\n(The agent offered 3000 options; only the first 8 are shown and can be chosen.)");
    // noteBytes() counts what was added after the agent's own title, the line break included.
    EXPECT_EQ(bounded.noteBytes(), bounded.title.size() - std::string("Run the tests").size());
}

TEST(AgentPermissionBounds, ALongTitleIsCutAtACharacterAndSaysItsLength)
{
    // Two-byte characters, doubled up to 4 MiB.
    std::string title = "é";
    // Doubling from 2 bytes reaches 4194304 (2 to the power 22) exactly after 21 rounds, which is
    // the length the mark below has to quote.
    while (title.size() < 4 * 1024 * 1024) {
        title += title;
    }
    const AgentPermission bounded = AgentPermission::bounded(withOptions(2, title));
    const std::string mark = "\u2026\n(Cut short: the agent's title is 4194304 bytes long.)";
    // This has to stop the test: with a shorter title the subtraction two lines down would wrap
    // around and substr would throw.
    ASSERT_GT(bounded.title.size(), mark.size());
    EXPECT_LE(bounded.title.size(), AgentPermission::kTitleBytes + mark.size());
    EXPECT_EQ(bounded.title.substr(bounded.title.size() - mark.size()), mark);
    // The mark starts with the ellipsis that shows the cut, but noteBytes() leaves that character
    // out and counts from the line break on.
    EXPECT_EQ(bounded.noteBytes(), mark.size() - std::string("\u2026").size());
    // Each character takes two bytes, so a cut at an odd offset would leave half of one and fail
    // this validation.
    EXPECT_TRUE(g_utf8_validate(bounded.title.data(), gssize(bounded.title.size()), nullptr));
}

TEST(AgentPermissionBounds, UnusableOptionsAreRefusedAndLongLabelsAndKindsCut)
{
    AgentPermission permission = withOptions(1);
    permission.kind = std::string(100000, 'k');
    // One byte past the limit is enough for refusal. An id is not shortened as a label is, because
    // a cut id would be a different id.
    permission.options.push_back({std::string(AgentPermission::kOptionIdBytes + 1, 'i'), "Too long an id"});
    permission.options.push_back({"", "No id"});
    permission.options.push_back({"unnamed", ""});
    permission.options.push_back({"long", std::string(100000, 'l')});
    const AgentPermission bounded = AgentPermission::bounded(permission);
    ASSERT_EQ(bounded.options.size(), 2u);
    EXPECT_EQ(bounded.options[0].id, "opt-0");
    EXPECT_EQ(bounded.options[1].id, "long");
    EXPECT_LE(bounded.options[1].label.size(), AgentPermission::kLabelBytes);
    EXPECT_LE(bounded.kind.size(), AgentPermission::kLabelBytes);
    // Three options were refused, yet the title carries no note: five options are within the count
    // bound, and refusing an unusable one is not announced.
    EXPECT_EQ(bounded.title, "Run the tests");
}

} // namespace
} // namespace quillet
