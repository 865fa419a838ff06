// A long text of the Markdown view asks for a width from its font, not from
// laying itself out at every width, while its height for a given width and
// every short text keep GTK's own measure.

#include "agent/TranscriptInline.h"
#include "agent/TranscriptLabel.h"
#include "support/RowNames.h"

#include <gtkmm/init.h>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

constexpr int kWidth = 396;

std::string labelWords(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "chunk " + std::to_string(i) + " ";
    }
    return text;
}

void styleAsTranscript(Gtk::Label& label, const std::string& text)
{
    label.set_wrap(true);
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label.set_xalign(0);
    label.set_selectable(true);
    label.set_text(text);
}

struct Measured {
    int minimum = 0;
    int natural = 0;
};

Measured measure(Gtk::Widget& widget, Gtk::Orientation orientation, int forSize)
{
    Measured size;
    int minimumBaseline = -1, naturalBaseline = -1;
    widget.measure(orientation, forSize, size.minimum, size.natural, minimumBaseline, naturalBaseline);
    return size;
}

struct LabelCase {
    const char* name;
    std::size_t bytes;
};

class TranscriptLabelMeasure : public testing::TestWithParam<LabelCase> {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

TEST_P(TranscriptLabelMeasure, HeightForTheGivenWidthIsGtks)
{
    const std::string text = labelWords(GetParam().bytes);
    TranscriptLabel label;
    Gtk::Label plain;
    styleAsTranscript(label, text);
    styleAsTranscript(plain, text);
    const Measured ours = measure(label, Gtk::Orientation::VERTICAL, kWidth);
    const Measured gtks = measure(plain, Gtk::Orientation::VERTICAL, kWidth);
    EXPECT_EQ(ours.minimum, gtks.minimum);
    EXPECT_EQ(ours.natural, gtks.natural);
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscriptLabelMeasure,
                         testing::Values(LabelCase{"short_text", 40}, LabelCase{"just_below_the_estimate", 200},
                                         LabelCase{"piece_of_a_streamed_answer", 2048}),
                         test::rowName);

TEST_F(TranscriptLabelMeasure, ShortTextAsksForGtksWidth)
{
    TranscriptLabel label;
    Gtk::Label plain;
    styleAsTranscript(label, "a short answer");
    styleAsTranscript(plain, "a short answer");
    const Measured ours = measure(label, Gtk::Orientation::HORIZONTAL, -1);
    const Measured gtks = measure(plain, Gtk::Orientation::HORIZONTAL, -1);
    EXPECT_EQ(ours.minimum, gtks.minimum);
    EXPECT_EQ(ours.natural, gtks.natural);
}

// GTK's natural width of a wrapping label is its text on one line: tens of
// thousands of pixels for a piece of a streamed answer.
TEST_F(TranscriptLabelMeasure, LongTextAsksForALineOfTextWhateverItsHeight)
{
    TranscriptLabel label;
    styleAsTranscript(label, labelWords(2048));
    const Measured free = measure(label, Gtk::Orientation::HORIZONTAL, -1);
    EXPECT_GT(free.minimum, 0);
    EXPECT_LT(free.minimum, 40);
    EXPECT_GT(free.natural, 200);
    EXPECT_LT(free.natural, 1200);
    const int height = measure(label, Gtk::Orientation::VERTICAL, kWidth).natural;
    const Measured forHeight = measure(label, Gtk::Orientation::HORIZONTAL, height);
    EXPECT_EQ(forHeight.minimum, free.minimum);
    EXPECT_EQ(forHeight.natural, free.natural);
}

TEST_F(TranscriptLabelMeasure, LongTextIsOneLineHighWithoutAWidthAsInGtk)
{
    TranscriptLabel label;
    Gtk::Label line;
    styleAsTranscript(label, labelWords(2048));
    styleAsTranscript(line, "one line");
    EXPECT_EQ(measure(label, Gtk::Orientation::VERTICAL, -1).natural,
              measure(line, Gtk::Orientation::VERTICAL, -1).natural);
}

// Pango marks a line break inside a word with a hyphen of its own; a code
// span wrapped at a narrow width shows its characters and nothing else.
TEST_F(TranscriptLabelMeasure, WrappedCodeGainsNoHyphen)
{
    std::string code;
    for (int i = 0; code.size() < 400; ++i) {
        code += "identifier" + std::to_string(i) + "_";
    }
    Gtk::Label label;
    auto layout = label.create_pango_layout("");
    layout->set_markup(TranscriptInline::render("`" + code + "`", {}));
    layout->set_wrap(Pango::WrapMode::WORD_CHAR);
    layout->set_width(160 * PANGO_SCALE);
    PangoLayout* raw = layout->gobj();
    ASSERT_GT(pango_layout_get_line_count(raw), 3) << "the code wraps";
    int glyphs = 0;
    for (GSList* line = pango_layout_get_lines_readonly(raw); line != nullptr; line = line->next) {
        for (GSList* run = static_cast<PangoLayoutLine*>(line->data)->runs; run != nullptr; run = run->next) {
            glyphs += static_cast<PangoGlyphItem*>(run->data)->glyphs->num_glyphs;
        }
    }
    EXPECT_EQ(glyphs, static_cast<int>(code.size())) << "one glyph for each character of the code";
}

} // namespace
