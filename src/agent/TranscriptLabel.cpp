#include "agent/TranscriptLabel.h"

#include <pangomm/context.h>
#include <pangomm/fontmetrics.h>

#include <algorithm>

namespace quillet {

void TranscriptLabel::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const
{
    const int length = static_cast<int>(const_cast<TranscriptLabel*>(this)->get_text().length());
    if (length < kEstimatedFrom || (orientation == Gtk::Orientation::VERTICAL && forSize >= 0)) {
        Gtk::Label::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
        return;
    }
    // The metrics of the label's font are cached by Pango: no layout.
    auto context = const_cast<TranscriptLabel*>(this)->get_pango_context();
    const auto metrics = context->get_metrics(context->get_font_description());
    minimumBaseline = -1;
    naturalBaseline = -1;
    if (orientation == Gtk::Orientation::VERTICAL) {
        // As GTK answers without a width: the height of one line.
        minimum = natural = PANGO_PIXELS_CEIL(metrics.get_height());
        return;
    }
    const int charWidth = std::max(1, PANGO_PIXELS_CEIL(metrics.get_approximate_char_width()));
    minimum = kMinimumChars * charWidth;
    int chars = std::min(length, kNaturalChars);
    if (get_max_width_chars() > 0) {
        chars = std::min(chars, get_max_width_chars());
    }
    natural = std::max(minimum, chars * charWidth);
}

} // namespace quillet
