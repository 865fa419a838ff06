#include "agent/TranscriptLabel.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <pangomm/context.h>
#include <pangomm/fontmetrics.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillet {

namespace {

// Where `text` may be cut at or before `at` without splitting a character.
std::size_t characterBoundary(const std::string& text, std::size_t at)
{
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

Gtk::Label* longTextLabel(const std::string& text)
{
    auto* label = Gtk::make_managed<TranscriptLabel>();
    label->set_text(text);
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_selectable(true);
    return label;
}

// The whole of a long text, added in pieces over frames.
Gtk::Box* textInPieces(const std::string& text)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto pieces = std::make_shared<std::vector<std::string>>();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = characterBoundary(text, at + TranscriptLabel::kLongTextPiece);
        if (end <= at) {
            end = std::min(text.size(), at + TranscriptLabel::kLongTextPiece);
        }
        pieces->push_back(text.substr(at, end - at));
        at = end;
    }
    auto next = std::make_shared<std::size_t>(0);
    box->add_tick_callback([box, pieces, next](const Glib::RefPtr<Gdk::FrameClock>&) {
        for (std::size_t i = 0; i < TranscriptLabel::kLongTextPiecesPerFrame && *next < pieces->size(); ++i, ++*next) {
            box->append(*longTextLabel((*pieces)[*next]));
        }
        return *next < pieces->size();
    });
    return box;
}

} // namespace

Gtk::Widget* TranscriptLabel::longText(const std::string& text, std::size_t keptEnd)
{
    keptEnd = std::min(keptEnd, text.size());
    if (text.size() - keptEnd <= kLongTextShown) {
        return longTextLabel(text);
    }
    const std::size_t endFrom = text.size() - keptEnd;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* start = longTextLabel(text.substr(0, characterBoundary(text, kLongTextShown)) + "…" + text.substr(endFrom));
    auto* more = Gtk::make_managed<Gtk::Button>("Show the whole title (" + std::to_string(text.size()) + " bytes)");
    more->add_css_class("flat");
    more->add_css_class("transcript-caption");
    more->set_halign(Gtk::Align::START);
    // Hidden, not removed: the button's handler runs inside the button.
    more->signal_clicked().connect([box, start, more, text] {
        box->append(*textInPieces(text));
        start->set_visible(false);
        more->set_visible(false);
    });
    box->append(*start);
    box->append(*more);
    return box;
}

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
