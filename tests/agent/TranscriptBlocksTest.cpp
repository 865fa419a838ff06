// Flattening Markdown into display blocks: one table row per edge case of
// the block list.

#include "agent/TranscriptBlocks.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

using namespace quillet;

namespace {

using B = TranscriptBlock;
using A = TranscriptTable::Alignment;
using quillet::test::PrintTo;

// The text may be left out for kinds that carry their content themselves, such as an image, a
// table or a separator. Ids count from 0 in the order of the list, so a row fixes each block's
// position as well as its content.
B block(std::int64_t id, B::Kind kind, std::string text = {})
{
    return B{id, std::move(kind), std::move(text)};
}

struct BlockCase {
    const char* name;
    const char* markdown;
    // The whole result, not a part of it: a block too many or too few fails the row. An empty list
    // means no block at all, which differs from a block with empty text, such as the paragraph
    // that the soft break between two images leaves.
    std::vector<B> blocks;
};

class TranscriptBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(TranscriptBlocks, FlattenAsListed)
{
    EXPECT_EQ(TranscriptBlock::parse(GetParam().markdown), GetParam().blocks);
}

// Some results are easy to misread. The item `1) a` is listed as `1.`, so the marker's own
// delimiter is not kept. The last code block holds `x` and an empty line, and loses one newline of
// the two. A table cell keeps its `*1*` as written, and a column ruled `---` counts as left. A
// block of HTML goes with its content, while inline tags go and leave their words.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptBlocks,
    testing::Values(
        BlockCase{"empty_text", "", {}}, BlockCase{"blank_lines_only", "\n\n  \n", {}},
        BlockCase{"headings_of_level_one_and_six",
                  "# Title\n\n###### T",
                  {block(0, B::Heading{1}, "Title"), block(1, B::Heading{6}, "T")}},
        BlockCase{
            "image_splits_its_paragraph",
            "Text ![logo](a.png) more",
            {block(0, B::Paragraph{}, "Text"), block(1, B::Image{"a.png", "logo"}), block(2, B::Paragraph{}, "more")}},
        BlockCase{"two_images_with_a_soft_break",
                  "![a](x)\n![b](y)",
                  {block(0, B::Image{"x", "a"}), block(1, B::Paragraph{}, ""), block(2, B::Image{"y", "b"})}},
        BlockCase{"linked_badge_loses_its_link", "[![badge](x)](y)", {block(0, B::Image{"x", "badge"})}},
        BlockCase{"nested_list_items_follow_their_parent",
                  "- one\n  - two",
                  {block(0, B::List{"•"}, "one"), block(1, B::List{"•"}, "two")}},
        BlockCase{"ordered_lists_number_from_their_start",
                  "3. c\n4. d\n\n---\n\n1) a",
                  {block(0, B::List{"3."}, "c"), block(1, B::List{"4."}, "d"), block(2, B::Separator{}),
                   block(3, B::List{"1."}, "a")}},
        BlockCase{"task_items",
                  "- [x] done\n- [ ] open",
                  {block(0, B::TaskItem{true}, "done"), block(1, B::TaskItem{false}, "open")}},
        BlockCase{"quote_with_a_paragraph_and_a_list",
                  "> said\n>\n> - item",
                  {block(0, B::Quote{}, "said"), block(1, B::List{"•"}, "item")}},
        BlockCase{"code_blocks_keep_all_but_one_final_newline",
                  "```json\n{}\n```\n\n    indented\n\n```\nx\n\n```",
                  {block(0, B::Code{"json"}, "{}"), block(1, B::Code{""}, "indented"), block(2, B::Code{""}, "x\n")}},
        BlockCase{"table_with_alignments",
                  "| a | b | c | d |\n|:--|:-:|--:|---|\n| *1* | 2 | 3 | 4 |",
                  {block(0,
                         TranscriptTable{{{"a", "b", "c", "d"}, {"*1*", "2", "3", "4"}},
                                         {A::left, A::center, A::right, A::left}})}},
        BlockCase{"html_is_dropped",
                  "<div>\nhidden\n</div>\n\nsome <b>bold</b> text",
                  {block(0, B::Paragraph{}, "some bold text")}},
        BlockCase{"soft_break_kept_inside_a_paragraph",
                  "first line\nsecond line",
                  {block(0, B::Paragraph{}, "first line\nsecond line")}},
        BlockCase{
            "smart_punctuation_is_off", "\"quoted\" -- and...", {block(0, B::Paragraph{}, "\"quoted\" -- and...")}}),
    test::rowName);

// Nesting as deep as the text allows: the walk must not take a level of the
// stack for each level of the text, and nothing inside is lost.
struct DeepCase {
    const char* name;
    // Repeated `levels` times before the innermost text.
    const char* opening;
    // Repeated as often after it, for inline nesting.
    const char* closing;
    // Made with id 0, whatever place the block has in the result.
    B innermost;
};

class DeepNesting : public testing::TestWithParam<DeepCase> {};

// Far deeper than a recursion of a few hundred bytes a level survives on a
// thread's default stack.
constexpr int kLevels = 100000;

// Checks the last block alone, so a row does not depend on how many blocks the outer levels give.
TEST_P(DeepNesting, FlattensWithoutRecursionAndKeepsTheInnermostText)
{
    // Everything stands on one line, so each marker opens inside the one before it. Two levels of
    // the image row would read `![![deep end](u)](u)`; at full depth that row is 600,008
    // characters long.
    std::string markdown;
    for (int i = 0; i < kLevels; ++i) {
        markdown += GetParam().opening;
    }
    markdown += "deep end";
    for (int i = 0; i < kLevels; ++i) {
        markdown += GetParam().closing;
    }
    const auto blocks = TranscriptBlock::parse(markdown);
    // Stops the test here on an empty result, since `back()` needs a block.
    ASSERT_FALSE(blocks.empty());
    B last = blocks.back();
    // The id depends on the blocks before this one, so it is levelled with the expected 0 before
    // the comparison.
    last.id = 0;
    EXPECT_EQ(last, GetParam().innermost);
}

// The nearest container decides the kind: `- > ` opens a list and a quote at each repeat, and the
// text ends as a quote. Nested images come out as one image that keeps the innermost description.
INSTANTIATE_TEST_SUITE_P(Cases, DeepNesting,
                         testing::Values(DeepCase{"block_quotes", "> ", "", block(0, B::Quote{}, "deep end")},
                                         DeepCase{"bullet_lists", "- ", "", block(0, B::List{"•"}, "deep end")},
                                         DeepCase{"ordered_lists", "1. ", "", block(0, B::List{"1."}, "deep end")},
                                         DeepCase{"quotes_inside_lists", "- > ", "", block(0, B::Quote{}, "deep end")},
                                         DeepCase{"images_inside_image_descriptions", "![", "](u)",
                                                  block(0, B::Image{"u", "deep end"})}),
                         test::rowName);

} // namespace
