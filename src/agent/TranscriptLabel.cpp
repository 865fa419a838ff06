#include "agent/TranscriptLabel.h"

#include "agent/TranscriptScroll.h"
#include "core/UnicodeText.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/snapshot.h>
#include <pangomm/context.h>
#include <pangomm/fontmetrics.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillet {

namespace {

// Where `text` may be cut at or before `at`, after `from`, without splitting
// a character a reader sees as one.
std::size_t characterBoundary(const std::string& text, std::size_t at, std::size_t from = 0)
{
    return unicode::clusterBoundary(text, at, from);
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

} // namespace

Gtk::Box* TranscriptLabel::textInPieces(const std::string& text)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto pieces = std::make_shared<std::vector<std::string>>();
    // Each label after the first starts a line of its own: a piece ends at
    // a line break of the text (which the next label stands for), else
    // after a space, and only in a word of a line without either.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t limit = std::min(text.size(), at + TranscriptLabel::kLongTextPiece);
        if (limit == text.size()) {
            pieces->push_back(text.substr(at));
            break;
        }
        const std::string_view window(text.data() + at, limit - at);
        if (const auto lineEnd = window.rfind('\n'); lineEnd != std::string_view::npos) {
            pieces->push_back(text.substr(at, lineEnd));
            at += lineEnd + 1;
            continue;
        }
        std::size_t end = at;
        if (const auto space = window.rfind(' '); space != std::string_view::npos && space > 0) {
            end = at + space + 1;
        } else {
            end = characterBoundary(text, limit, at);
        }
        if (end <= at) {
            end = limit;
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
    // Laid out at the width and indent its allocation gives it: GTK then
    // keeps these lines for the allocation and the drawing, where a copy
    // would be shaped again (milliseconds for a piece of 2 KiB).
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_indent(layout, m_indent * PANGO_SCALE);
    Flow flow;
    int height = 0;
    pango_layout_get_size(layout, nullptr, &height);
    flow.height = PANGO_PIXELS_CEIL(height);
    PangoLayoutIter* line = pango_layout_get_iter(layout);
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

bool TranscriptLabel::flowKnown(int width, int indent) const
{
    return gtk_label_get_layout(const_cast<GtkLabel*>(gobj())) == m_flowOf && std::max(width, 1) == m_flowWidth
        && indent == m_flowIndent;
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

namespace {

// The pieces' layouts in the frame running (see kLayoutBudgetUs), shared by
// every view: a conversation opened on many long answers shares the frame.
struct LayoutFrame {
    gint64 frame = G_MININT64;
    std::int64_t spentUs = 0;
    std::size_t laidOut = 0;
    std::size_t deferred = 0;
};
LayoutFrame layoutFrame;
std::int64_t layoutBudgetUs = TranscriptPieces::kLayoutBudgetUs;

} // namespace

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
    // When GTK destroyed the widget first, its tick went with it.
    if (m_laterTick != 0 && Gtk::Widget::gobj() != nullptr) {
        remove_tick_callback(m_laterTick);
    }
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
    // As a box: the widest piece, or the pieces one under the other. A
    // piece standing in counts by the height it stands in by.
    const auto gtkOrientation = static_cast<GtkOrientation>(orientation);
    for (GtkWidget* child : m_pieces) {
        if (!gtk_widget_get_visible(child)) {
            continue;
        }
        const int standing = standInHeight(child);
        int childMinimum = 0;
        int childNatural = 0;
        if (standing >= 0) {
            childMinimum = childNatural = orientation == Gtk::Orientation::VERTICAL ? standing : 0;
        } else {
            gtk_widget_measure(child, gtkOrientation, -1, &childMinimum, &childNatural, nullptr, nullptr);
        }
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

int TranscriptPieces::standInHeight(GtkWidget* piece)
{
    if (!GTK_IS_LABEL(piece)) {
        return -1;
    }
    int width = -1;
    int height = -1;
    gtk_widget_get_size_request(piece, &width, &height);
    return height;
}

int TranscriptPieces::flow(int width, bool place)
{
    // The C API, not gtkmm's: each wrapper costs a lookup, and a paragraph of
    // megabytes is thousands of pieces, walked on every change of one.
    int bottom = 0;
    // The line the next piece goes on with: its top, and where it ends.
    int lineTop = 0;
    int lineEnd = width;
    // A line with less room left than this is full: the next piece starts
    // on the line below, as the text would have wrapped there.
    int room = -1;
    // A line's height, for a piece that waits for its layout.
    int lineHeight = 0;
    bool deferred = false;
    // Placed once every piece's place is known: their groups first.
    std::vector<Placing> placing;
    if (place) {
        m_places.clear();
        m_placedCount = 0;
    }
    for (std::size_t index = 0; index < m_pieces.size(); ++index) {
        GtkWidget* child = m_pieces[index];
        if (!gtk_widget_get_visible(child)) {
            if (place) {
                m_places.push_back({0, 0});
            }
            continue;
        }
        const bool isLabel = GTK_IS_LABEL(child);
        if (isLabel && room < 0) {
            PangoContext* context = gtk_widget_get_pango_context(child);
            PangoFontMetrics* metrics
                = pango_context_get_metrics(context, pango_context_get_font_description(context), nullptr);
            room = 2 * PANGO_PIXELS_CEIL(pango_font_metrics_get_approximate_char_width(metrics));
            lineHeight = PANGO_PIXELS_CEIL(pango_font_metrics_get_height(metrics));
            pango_font_metrics_unref(metrics);
        }
        const bool goesOn = isLabel && width - lineEnd >= room;
        int top = goesOn ? lineTop : bottom;
        int height = 0;
        const int standing = standInHeight(child);
        if (standing >= 0) {
            // A piece far from the screen stands in without its text by the
            // height it had (see TranscriptText::kPiecesKeptWhole); the next
            // starts below it. It is neither measured nor placed: hidden from
            // GTK, it costs a frame nothing, wherever it is.
            height = standing;
            lineTop = top + height;
            lineEnd = 0;
            if (place && gtk_widget_get_child_visible(child)) {
                gtk_widget_set_child_visible(child, FALSE);
            }
        } else if (auto* label = isLabel ? dynamic_cast<TranscriptLabel*>(Glib::wrap(child)) : nullptr;
                   label != nullptr && !label->flowKnown(width, goesOn ? lineEnd : 0) && !layoutBudgetLeft()) {
            // Laid out anew on a later frame. Meanwhile it starts a line of
            // its own: as it was laid out, from the indent it had, or when
            // never laid out at this width, hidden at the height it last had.
            deferred = true;
            ++layoutFrame.deferred;
            top = bottom;
            if (label->flowKnown(width, label->indent())) {
                const TranscriptLabel::Flow& flow = label->lastFlow();
                height = flow.height;
                lineTop = top + flow.lastTop;
                lineEnd = flow.endsLine ? 0 : flow.lastEnd;
                if (place) {
                    placing.push_back({index, top, height});
                }
            } else {
                height = std::max(label->lastFlow().height, lineHeight);
                lineTop = top + height;
                lineEnd = 0;
                if (place && gtk_widget_get_child_visible(child)) {
                    gtk_widget_set_child_visible(child, FALSE);
                }
            }
        } else {
            const bool known = label == nullptr || label->flowKnown(width, goesOn ? lineEnd : 0);
            const std::int64_t started = known ? 0 : g_get_monotonic_time();
            if (label != nullptr) {
                label->setIndent(goesOn ? lineEnd : 0);
            } else {
                top = bottom;
            }
            // GTK places no widget that was not measured.
            int minimum = 0;
            int natural = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
            height = natural;
            if (label != nullptr) {
                const auto flow = label->flowAt(width);
                height = flow.height;
                lineTop = top + flow.lastTop;
                // Pango indents the line after a line break too; the next
                // piece starts it at its beginning.
                lineEnd = flow.endsLine ? 0 : flow.lastEnd;
            } else {
                lineEnd = width;
            }
            if (!known) {
                layoutFrame.spentUs += g_get_monotonic_time() - started;
                ++layoutFrame.laidOut;
            }
            if (place) {
                placing.push_back({index, top, height});
            }
        }
        if (place) {
            m_places.push_back({top, height});
        }
        bottom = std::max(bottom, top + height);
    }
    if (place) {
        placePieces(width, placing);
    }
    if (deferred) {
        layOutLater();
    }
    return bottom;
}

void TranscriptPieces::placeChild(GtkWidget* child, int top, int width, int height)
{
    if (!gtk_widget_get_child_visible(child)) {
        gtk_widget_set_child_visible(child, TRUE);
    }
    // GTK places no widget that was not measured.
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
    const GtkAllocation allocation = {0, top, width, height};
    gtk_widget_size_allocate(child, &allocation, -1);
    ++m_placedCount;
}

bool TranscriptPieces::layoutBudgetLeft() const
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(const_cast<GtkWidget*>(Gtk::Widget::gobj()));
    if (clock == nullptr) {
        // Out of a window: no frames to spread the pieces over.
        return true;
    }
    const gint64 frame = gdk_frame_clock_get_frame_counter(clock);
    if (frame != layoutFrame.frame) {
        layoutFrame = {frame, 0, 0, 0};
    }
    return layoutFrame.laidOut == 0 || layoutFrame.spentUs < layoutBudgetUs;
}

void TranscriptPieces::setLayoutBudget(std::int64_t microseconds) noexcept
{
    layoutBudgetUs = microseconds >= 0 ? microseconds : kLayoutBudgetUs;
}

std::size_t TranscriptPieces::laidOutInFrame(gint64 frame) noexcept
{
    return layoutFrame.frame == frame ? layoutFrame.laidOut : 0;
}

std::size_t TranscriptPieces::deferredInFrame(gint64 frame) noexcept
{
    return layoutFrame.frame == frame ? layoutFrame.deferred : 0;
}

void TranscriptPieces::layOutLater()
{
    if (m_laterTick != 0) {
        return;
    }
    // On the next frame's update, before its layout, which has a budget
    // of its own.
    m_laterTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        m_laterTick = 0;
        queue_resize();
        return false;
    });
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

std::pair<std::size_t, std::size_t> TranscriptPieces::piecesNear(double screens) const
{
    const std::size_t count = m_places.size();
    if (nearestVerticalScroller(const_cast<GtkWidget*>(Gtk::Widget::gobj())) == nullptr) {
        return {0, count};
    }
    double top = 0;
    double bottom = 0;
    if (!get_mapped() || !shownArea(top, bottom)) {
        return {0, 0};
    }
    const double screen = bottom - top;
    top -= screens * screen;
    bottom += screens * screen;
    // The pieces are placed in order, each at or below the one before.
    std::size_t first = 0;
    while (first < count && (m_places[first].height <= 0 || m_places[first].top + m_places[first].height <= top)) {
        // Skipped in long strides: thousands of pieces may lie above.
        std::size_t step = 1;
        while (first + 2 * step < count && m_places[first + 2 * step].height > 0
               && m_places[first + 2 * step].top + m_places[first + 2 * step].height <= top) {
            step *= 2;
        }
        first += step;
    }
    std::size_t end = first;
    while (end < count && (m_places[end].height <= 0 || m_places[end].top < bottom)) {
        ++end;
    }
    return {first, end};
}

void TranscriptPieces::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot)
{
    double top = 0;
    double bottom = 0;
    const bool culling = shownArea(top, bottom);
    const std::size_t count = std::min(m_places.size(), m_pieces.size());
    std::size_t first = 0;
    std::size_t end = count;
    if (culling) {
        // A screen more on each side: a short scroll finds its pieces drawn.
        std::tie(first, end) = piecesNear(1);
        end = std::min(end, count);
    }
    m_culled = first > 0 || end < count;
    m_firstDrawn = 0;
    m_endDrawn = 0;
    bool any = false;
    bool standingIn = false;
    for (std::size_t index = first; index < end; ++index) {
        GtkWidget* child = m_pieces[index];
        if (!gtk_widget_get_visible(child) || m_places[index].height <= 0) {
            continue;
        }
        // A piece standing in without its text is not drawn: it is given its
        // text on the next frame. Only now is it known to be near, where the
        // scroller moved it.
        if (standInHeight(child) >= 0) {
            standingIn = true;
        }
        if (!any) {
            m_firstDrawn = index;
            any = true;
        }
        m_endDrawn = index + 1;
    }
    m_drawFirst = first;
    m_drawEnd = end;
    GtkWidget* self = Gtk::Widget::gobj();
    for (std::size_t index = first; index < std::min(end, kPiecesPerGroup); ++index) {
        if (drawable(index)) {
            gtk_widget_snapshot_child(self, m_pieces[index], snapshot->gobj());
        }
    }
    constexpr std::size_t top_level = kPieceGroupLevels - 1;
    for (std::size_t group = 0; group < m_groups[top_level].size(); ++group) {
        const auto [from, to] = groupPieces(top_level, group);
        if (from < end && to > first) {
            gtk_widget_snapshot_child(self, GTK_WIDGET(m_groups[top_level][group]->gobj()), snapshot->gobj());
        }
    }
    if (standingIn && m_moved) {
        m_moved();
    }
}

bool TranscriptPieces::drawable(std::size_t index) const
{
    GtkWidget* piece = m_pieces[index];
    return index < m_places.size() && m_places[index].height > 0 && gtk_widget_get_visible(piece)
        && standInHeight(piece) < 0;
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
            // GTK draws again only the groups told to.
            for (Group* group : self->m_partlyDrawn) {
                gtk_widget_queue_draw(GTK_WIDGET(group->gobj()));
            }
            self->m_partlyDrawn.clear();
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
