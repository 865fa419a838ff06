#include "agent/TranscriptLabel.h"

#include "agent/TranscriptScroll.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/snapshot.h>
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

TranscriptLabel::~TranscriptLabel()
{
    if (m_flowOf != nullptr) {
        g_object_unref(m_flowOf);
    }
}

void TranscriptLabel::setIndent(int pixels)
{
    if (pixels == m_indent) {
        return;
    }
    m_indent = pixels;
    // Its place and height are its pieces' to give (see TranscriptPieces);
    // its own layout takes the indent when drawn.
    queue_draw();
}

TranscriptLabel::Flow TranscriptLabel::flowAt(int width) const
{
    width = std::max(width, 1);
    PangoLayout* layout = gtk_label_get_layout(const_cast<GtkLabel*>(gobj()));
    if (layout == m_flowOf && width == m_flowWidth && m_indent == m_flowIndent) {
        return m_flow;
    }
    // Laid out as GTK measures a label: a copy of its layout at the width.
    PangoLayout* copy = pango_layout_copy(layout);
    pango_layout_set_width(copy, width * PANGO_SCALE);
    pango_layout_set_indent(copy, m_indent * PANGO_SCALE);
    Flow flow;
    int height = 0;
    pango_layout_get_size(copy, nullptr, &height);
    flow.height = PANGO_PIXELS_CEIL(height);
    PangoLayoutIter* line = pango_layout_get_iter(copy);
    while (pango_layout_iter_next_line(line)) {}
    int top = 0;
    int bottom = 0;
    pango_layout_iter_get_line_yrange(line, &top, &bottom);
    PangoRectangle extents;
    pango_layout_iter_get_line_extents(line, nullptr, &extents);
    flow.lastTop = PANGO_PIXELS(top);
    // An empty line of its own after others: the text ends in a line break.
    const PangoLayoutLine* last = pango_layout_iter_get_line_readonly(line);
    flow.endsLine = last->length == 0 && last->start_index > 0;
    flow.lastEnd = PANGO_PIXELS_CEIL(extents.x + extents.width);
    pango_layout_iter_free(line);
    g_object_unref(copy);
    if (layout != m_flowOf) {
        g_object_ref(layout);
        if (m_flowOf != nullptr) {
            g_object_unref(m_flowOf);
        }
        m_flowOf = layout;
    }
    m_flowWidth = width;
    m_flowIndent = m_indent;
    m_flow = flow;
    return flow;
}

void TranscriptLabel::indentLayout()
{
    PangoLayout* layout = gtk_label_get_layout(gobj());
    if (pango_layout_get_indent(layout) != m_indent * PANGO_SCALE) {
        pango_layout_set_indent(layout, m_indent * PANGO_SCALE);
    }
}

void TranscriptLabel::size_allocate_vfunc(int width, int height, int baseline)
{
    indentLayout();
    Gtk::Label::size_allocate_vfunc(width, height, baseline);
}

void TranscriptLabel::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot)
{
    indentLayout();
    Gtk::Label::snapshot_vfunc(snapshot);
}

void TranscriptLabel::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const
{
    const int length = static_cast<int>(const_cast<TranscriptLabel*>(this)->get_text().length());
    if (orientation == Gtk::Orientation::VERTICAL && forSize >= 0 && (length >= kEstimatedFrom || m_indent != 0)) {
        // The one layout its pieces place it by (see TranscriptPieces).
        minimum = natural = flowAt(forSize).height;
        minimumBaseline = naturalBaseline = -1;
        return;
    }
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

TranscriptPieces::TranscriptPieces() : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
{
    // Laid out here, not by the box's layout manager (see flow).
    gtk_widget_set_layout_manager(Gtk::Widget::gobj(), nullptr);
    signal_map().connect([this] { watchScroller(); });
    signal_unmap().connect([this] { unwatchScroller(); });
}

TranscriptPieces::~TranscriptPieces()
{
    unwatchScroller();
}

Gtk::SizeRequestMode TranscriptPieces::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void TranscriptPieces::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const
{
    minimum = 0;
    natural = 0;
    minimumBaseline = -1;
    naturalBaseline = -1;
    if (orientation == Gtk::Orientation::VERTICAL && forSize >= 0) {
        minimum = natural = const_cast<TranscriptPieces*>(this)->flow(forSize, false);
        return;
    }
    // As a box: the widest piece, or the pieces one under the other.
    for (const Gtk::Widget* child = get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        if (!child->get_visible()) {
            continue;
        }
        int childMinimum = 0;
        int childNatural = 0;
        int baseline = -1;
        child->measure(orientation, -1, childMinimum, childNatural, baseline, baseline);
        if (orientation == Gtk::Orientation::HORIZONTAL) {
            minimum = std::max(minimum, childMinimum);
            natural = std::max(natural, childNatural);
        } else {
            minimum += childMinimum;
            natural += childNatural;
        }
    }
}

void TranscriptPieces::size_allocate_vfunc(int width, int, int)
{
    flow(width, true);
}

int TranscriptPieces::flow(int width, bool place)
{
    int bottom = 0;
    // The line the next piece goes on with: its top, and where it ends.
    int lineTop = 0;
    int lineEnd = width;
    // A line with less room left than this is full: the next piece starts
    // on the line below, as the text would have wrapped there.
    int room = -1;
    for (Gtk::Widget* child = get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        if (!child->get_visible()) {
            continue;
        }
        auto* label = dynamic_cast<TranscriptLabel*>(child);
        int top = bottom;
        if (label != nullptr) {
            if (room < 0) {
                auto context = label->get_pango_context();
                const auto metrics = context->get_metrics(context->get_font_description());
                room = 2 * PANGO_PIXELS_CEIL(metrics.get_approximate_char_width());
            }
            const bool goesOn = width - lineEnd >= room;
            label->setIndent(goesOn ? lineEnd : 0);
            top = goesOn ? lineTop : bottom;
        }
        // GTK places no widget that was not measured.
        int minimum = 0;
        int natural = 0;
        int baseline = -1;
        child->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, baseline, baseline);
        int height = natural;
        int requestedWidth = -1;
        int requestedHeight = -1;
        child->get_size_request(requestedWidth, requestedHeight);
        if (label != nullptr && requestedHeight >= 0) {
            // A piece far from the screen stands in without its text by
            // the height it had (see TranscriptText::kPiecesKeptWhole); the
            // next starts below it.
            height = requestedHeight;
            lineTop = top + height;
            lineEnd = 0;
        } else if (label != nullptr) {
            const auto flow = label->flowAt(width);
            height = flow.height;
            lineTop = top + flow.lastTop;
            // Pango indents the line after a line break too; the next piece
            // starts it at its beginning.
            lineEnd = flow.endsLine ? 0 : flow.lastEnd;
        } else {
            lineEnd = width;
        }
        if (place) {
            child->size_allocate(Gtk::Allocation(0, top, width, height), -1);
        }
        bottom = std::max(bottom, top + height);
    }
    return bottom;
}

bool TranscriptPieces::shownArea(double& top, double& bottom) const
{
    auto* self = const_cast<GtkWidget*>(Gtk::Widget::gobj());
    auto* scroller = GTK_WIDGET(nearestVerticalScroller(self));
    graphene_rect_t bounds;
    if (scroller == nullptr || !gtk_widget_compute_bounds(scroller, self, &bounds)) {
        return false;
    }
    top = bounds.origin.y;
    bottom = bounds.origin.y + bounds.size.height;
    return true;
}

bool TranscriptPieces::near(const Gtk::Widget& piece, double screens) const
{
    if (nearestVerticalScroller(const_cast<GtkWidget*>(Gtk::Widget::gobj())) == nullptr) {
        return true;
    }
    double top = 0;
    double bottom = 0;
    if (!get_mapped() || !shownArea(top, bottom)) {
        return false;
    }
    const double screen = bottom - top;
    const Gtk::Allocation place = piece.get_allocation();
    return place.get_height() > 0 && place.get_y() < bottom + screens * screen
        && place.get_y() + place.get_height() > top - screens * screen;
}

void TranscriptPieces::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot)
{
    double top = 0;
    double bottom = 0;
    const bool culling = shownArea(top, bottom);
    if (culling) {
        // A screen more on each side: a short scroll finds its pieces drawn.
        const double screen = bottom - top;
        top -= screen;
        bottom += screen;
    }
    m_culled = false;
    m_firstDrawn = 0;
    m_endDrawn = 0;
    bool any = false;
    bool standingIn = false;
    std::size_t index = 0;
    for (Gtk::Widget* child = get_first_child(); child != nullptr; child = child->get_next_sibling(), ++index) {
        if (!child->get_visible()) {
            continue;
        }
        if (culling) {
            const Gtk::Allocation place = child->get_allocation();
            if (place.get_y() > bottom) {
                // The pieces are in order: the rest are further down.
                m_culled = true;
                break;
            }
            if (place.get_y() + place.get_height() < top) {
                m_culled = true;
                continue;
            }
        }
        snapshot_child(*child, snapshot);
        // A piece standing in without its text is drawn here: it is given
        // its text on the next frame. Only now is it known to be near, where
        // the scroller moved it.
        int requestedWidth = -1;
        int requestedHeight = -1;
        child->get_size_request(requestedWidth, requestedHeight);
        standingIn = standingIn || requestedHeight >= 0;
        if (!any) {
            m_firstDrawn = index;
            any = true;
        }
        m_endDrawn = index + 1;
    }
    if (standingIn && m_moved) {
        m_moved();
    }
}

void TranscriptPieces::watchScroller()
{
    unwatchScroller();
    GtkScrolledWindow* scroller = nearestVerticalScroller(Gtk::Widget::gobj());
    if (scroller == nullptr) {
        return;
    }
    m_adjustment = GTK_ADJUSTMENT(g_object_ref(gtk_scrolled_window_get_vadjustment(scroller)));
    // The pieces move under the scroller without changing: GTK draws them
    // again from what it kept, which left out those that were away.
    auto drawAgain = +[](TranscriptPieces* self) {
        if (self->m_culled) {
            self->queue_draw();
        }
        if (self->m_moved) {
            self->m_moved();
        }
    };
    m_valueHandler = g_signal_connect_swapped(m_adjustment, "value-changed", G_CALLBACK(drawAgain), this);
    // Its page size (the scroller's height) or the text above changed.
    m_changedHandler = g_signal_connect_swapped(m_adjustment, "changed", G_CALLBACK(drawAgain), this);
}

void TranscriptPieces::unwatchScroller()
{
    if (m_adjustment == nullptr) {
        return;
    }
    g_signal_handler_disconnect(m_adjustment, m_valueHandler);
    g_signal_handler_disconnect(m_adjustment, m_changedHandler);
    g_object_unref(m_adjustment);
    m_adjustment = nullptr;
}

} // namespace quillet
