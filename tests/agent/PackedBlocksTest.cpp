// The packed records the Markdown helper answers with and the view keeps
// for blocks far from the screen: each reads back as the block and markup it
// was written from, costs a few bytes over its text, and a record that does
// not read is refused whole.

#include "agent/InlinePieces.h"
#include "agent/MarkdownWire.h"
#include "agent/PackedBlocks.h"

#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

using B = TranscriptBlock;
using Markup = PackedBlocks::Markup;

// A block with the markup strings and state it is packed with. `markup` holds one string per
// piece; a row whose state is `none` may still give some, which the record must then drop.
struct RecordRow {
    std::string name;
    TranscriptBlock block;
    std::vector<std::string> markup;
    Markup state;
};

class PackedRecord : public testing::TestWithParam<RecordRow> {};

TEST_P(PackedRecord, ReadsBackAsWritten)
{
    const RecordRow& row = GetParam();
    // The default block in front puts the record under test at index 1, so its reads depend on
    // finding where the record before it ends.
    PackedBlocks packed;
    packed.append(B{}, nullptr, Markup::none);
    packed.append(row.block, &row.markup, row.state);
    ASSERT_EQ(packed.size(), 2u);

    // Starts with a string in it, so a read that only appends, or leaves the vector alone when the
    // record has no markup, fails the comparison.
    std::vector<std::string> markup = {"left over"};
    const TranscriptBlock read = packed.block(1, row.block.id, &markup);
    EXPECT_EQ(read, row.block);
    // With `none` nothing comes back even if markup was passed: the row `no_markup_kept` gives
    // {"kept"} and expects an empty vector.
    const std::vector<std::string> expected = row.state == Markup::none ? std::vector<std::string>() : row.markup;
    EXPECT_EQ(markup, expected);

    // Read ahead, as a worker does, then taken: once from what was read,
    // then from the record.
    PackedBlocks ahead = packed;
    // Works on a copy, so the checks on `packed` further down read records no worker or take has
    // touched.
    ahead.readAhead(ahead.size(), 0);
    for (int taken = 0; taken < 2; ++taken) {
        std::vector<std::string> takenMarkup = {"left over"};
        EXPECT_EQ(ahead.takeBlock(1, row.block.id, &takenMarkup), row.block);
        EXPECT_EQ(takenMarkup, expected);
    }

    const PackedBlocks::Info info = packed.info(1);
    EXPECT_EQ(info.kind, row.block.kind.index());
    EXPECT_EQ(info.text, row.block.text);
    EXPECT_EQ(info.markup, row.state);
    // Counts the pieces kept, not those passed: 2 for `styled_pieces`, 0 for `no_markup_kept`.
    EXPECT_EQ(info.pieces, expected.size());
    EXPECT_EQ(info.inlineText, hasInlineText(row.block));

    // Marked spare in place, the record keeps its markup.
    if (row.state != Markup::none) {
        // Only the state may change here: text and markup are read again below and must equal what
        // was appended.
        packed.setMarkup(1, Markup::spare);
        EXPECT_EQ(packed.info(1).markup, Markup::spare);
        EXPECT_EQ(packed.block(1, 0, &markup).text, row.block.text);
        EXPECT_EQ(markup, expected);
    }
    // Another markup in place of its own.
    const std::vector<std::string> other = {"<b>other</b>", "second"};
    // Starts from the record as it now stands, also for rows without markup, so pieces must be
    // added where there were none as well as replaced. The result is read directly and is not put
    // back into `packed`.
    PackedBlocks::blockOf(PackedBlocks::withMarkup(packed.record(1), other, Markup::fresh), 0, &markup);
    EXPECT_EQ(markup, other);
}

// Two rows of two cells with an alignment for each column; one cell holds Markdown syntax and one
// is empty, and both must come back unchanged.
const TranscriptTable kTable{{{"a", "*b*"}, {"1", ""}},
                             {TranscriptTable::Alignment::left, TranscriptTable::Alignment::right}};

// Besides the kinds, the rows cover markup equal to the text and different from it, an absent
// image source, and an empty text. The 70000 bytes of `long_text` are more than a 16-bit length
// can hold (65535).
INSTANTIATE_TEST_SUITE_P(
    Kinds, PackedRecord,
    testing::Values(RecordRow{"heading", B{3, B::Heading{2}, "Title"}, {"Title"}, Markup::fresh},
                    RecordRow{"code", B{4, B::Code{"cpp"}, "int x;\nint y;"}, {}, Markup::none},
                    RecordRow{"bullet", B{5, B::List{"•"}, "a"}, {"a"}, Markup::fresh},
                    RecordRow{"numbered", B{6, B::List{"123."}, "item"}, {"item"}, Markup::spare},
                    RecordRow{"task", B{7, B::TaskItem{true}, "done"}, {"done"}, Markup::fresh},
                    RecordRow{"table", B{8, kTable, ""}, {}, Markup::none},
                    RecordRow{"image", B{9, B::Image{"img.png", "alt"}, ""}, {}, Markup::none},
                    RecordRow{"image_without_source", B{9, B::Image{std::nullopt, "alt"}, ""}, {}, Markup::none},
                    RecordRow{"styled_pieces", B{10, B::Paragraph{}, "*a* b"}, {"<i>a</i> ", "b"}, Markup::fresh},
                    RecordRow{"markup_other_than_text", B{11, B::Quote{}, "a & b"}, {"a &amp; b"}, Markup::fresh},
                    RecordRow{"no_markup_kept", B{12, B::Paragraph{}, "kept"}, {"kept"}, Markup::none},
                    RecordRow{"empty_text", B{13, B::Paragraph{}, ""}, {""}, Markup::fresh},
                    RecordRow{"long_text",
                              B{14, B::Paragraph{}, std::string(70000, 'x')},
                              {std::string(70000, 'x')},
                              Markup::fresh},
                    RecordRow{"separator", B{15, B::Separator{}, ""}, {}, Markup::none}),
    quillet::test::RowName());

// A short list item, the block an answer of a megabyte of them holds a
// quarter of a million of: its record is its text and a few bytes.
TEST(PackedBlocks, AShortItemTakesAFewBytesOverItsText)
{
    const std::vector<std::string> markup = {"a"};
    const std::string record = PackedBlocks::recordOf(B{0, B::List{"•"}, "a"}, &markup, Markup::fresh);
    // The text is one byte and the bullet three in UTF-8, which leaves eight bytes for everything
    // else even with the bullet stored whole.
    EXPECT_LE(record.size(), 12u);
    const std::string line = "entry 123456 of the build log: ok";
    const std::vector<std::string> lineMarkup = {line};
    // The line is 33 bytes, so the record may take 37. Markup equal to the text therefore cannot
    // be stored a second time, which would need at least 66.
    EXPECT_LE(PackedBlocks::recordOf(B{0, B::Paragraph{}, line}, &lineMarkup, Markup::fresh).size(), line.size() + 4);
}

TEST(PackedBlocks, RecordsPastThoseGivenBackReadAsWritten)
{
    // Megabytes of records, the first half of them drawn and given back:
    // the rest, from the record at the cut on, still reads as written.
    PackedBlocks packed;
    constexpr std::size_t kCount = 200000;
    const auto itemAt = [](std::size_t i) {
        return B{static_cast<std::int64_t>(i), B::List{"•"}, "entry " + std::to_string(i) + " of the build log"};
    };
    for (std::size_t i = 0; i < kCount; ++i) {
        packed.append(itemAt(i), nullptr, Markup::none);
    }
    // Makes sure there is enough to give back: 8 MiB over 200000 records is about 42 bytes each.
    ASSERT_GE(packed.bytesUsed(), std::size_t(8) << 20);
    packed.releaseBefore(kCount / 2);
    // This cut, at 50000, lies behind the one already made at 100000; going back must not disturb
    // the records past the later cut.
    packed.releaseBefore(kCount / 4);
    // Begins exactly at the cut, where an error by one record would show, and samples 101 records
    // from there.
    for (std::size_t i = kCount / 2; i < kCount; i += 997) {
        EXPECT_EQ(packed.block(i, static_cast<std::int64_t>(i)), itemAt(i)) << i;
    }
    // The steps of 997 end at record 199700, so the last record is checked on its own.
    EXPECT_EQ(packed.block(kCount - 1, kCount - 1), itemAt(kCount - 1));
}

// The heading has to stay first and short: the damage rows below change bytes of its record by
// their position.
ParsedMarkdown sample()
{
    return ParsedMarkdown::of("# Title\n\n- one\n- two\n\n```\ncode\n```\n\n| a |\n|---|\n| 1 |\n", {}, 0);
}

TEST(PackedBlocks, AnAnswerReadsBackAsTheParse)
{
    const ParsedMarkdown parsed = sample();
    // Heading, two items, code and table make five; an empty parse would compare equal without
    // proving anything.
    ASSERT_GE(parsed.blocks.size(), 5u);
    // Four bytes stand before the answer, and reading starts at offset 4, so positions inside the
    // answer must count from there.
    const auto read = MarkdownWire::readAnswer("head" + MarkdownWire::answer(parsed), 4);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, parsed);
}

// `damage` is a plain function pointer, so the lambdas below cannot capture; each gets its own
// copy of the bytes to edit.
struct DamageRow {
    std::string name;
    // The answer's bytes, cut or changed.
    std::string (*damage)(std::string);
};

class DamagedAnswer : public testing::TestWithParam<DamageRow> {};

TEST_P(DamagedAnswer, IsRefusedWhole)
{
    // The same answer undamaged is accepted in the test above, so a refusal here comes from the
    // damage alone.
    EXPECT_FALSE(MarkdownWire::readAnswer(GetParam().damage(MarkdownWire::answer(sample()))).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cuts, DamagedAnswer,
                         testing::Values(DamageRow{"last_byte_cut",
                                                   [](std::string bytes) {
                                                       return bytes.substr(0, bytes.size() - 1);
                                                   }},
                                         DamageRow{"head_only",
                                                   [](std::string bytes) {
                                                       // The head takes 24 bytes and the first record
                                                       // starts at byte 24; the rows below rely on this
                                                       // layout.
                                                       return bytes.substr(0, 24);
                                                   }},
                                         DamageRow{"byte_after",
                                                   [](std::string bytes) {
                                                       // All records read well here, yet bytes left over
                                                       // after the last one must refuse the answer too.
                                                       return bytes + "x";
                                                   }},
                                         DamageRow{"more_blocks_than_bytes",
                                                   [](std::string bytes) {
                                                       // Sets both ends of the eight bytes that close the
                                                       // head, so the block count becomes huge whichever
                                                       // byte order it is read in.
                                                       bytes[16] = '\x7F';
                                                       bytes[23] = '\x7F';
                                                       return bytes;
                                                   }},
                                         DamageRow{"unknown_kind",
                                                   [](std::string bytes) {
                                                       bytes[24] = '\x40';
                                                       return bytes;
                                                   }},
                                         DamageRow{"text_longer_than_the_answer",
                                                   [](std::string bytes) {
                                                       // The heading's level, then its text's length.
                                                       bytes[26] = '\x7F';
                                                       // "Title" is 5 bytes long; the changed byte claims
                                                       // 127, more than is left of this small answer.
                                                       return bytes;
                                                   }}),
                         quillet::test::RowName());

} // namespace
