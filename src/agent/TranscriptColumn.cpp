#include "agent/TranscriptColumn.h"

#include "agent/TranscriptScroll.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace quillet {

namespace {

std::int64_t measureBudgetUs = TranscriptColumn::kMeasureBudgetUs;

// What the last frame laid out and left waiting, for tests.
struct FrameCount {
    std::int64_t frame = -1;
    std::size_t laidOut = 0;
    std::size_t deferred = 0;
} frameCount;

FrameCount& countFor(std::int64_t frame)
{
    if (frameCount.frame != frame) {
        frameCount = FrameCount{frame};
    }
    return frameCount;
}

} // namespace

void TranscriptColumn::setMeasureBudget(std::int64_t microseconds) noexcept
{
    measureBudgetUs = microseconds >= 0 ? microseconds : kMeasureBudgetUs;
}

std::size_t TranscriptColumn::laidOutInFrame(std::int64_t frame) noexcept
{
    return frameCount.frame == frame ? frameCount.laidOut : 0;
}

std::size_t TranscriptColumn::deferredInFrame(std::int64_t frame) noexcept
{
    return frameCount.frame == frame ? frameCount.deferred : 0;
}

Glib::RefPtr<TranscriptColumn> TranscriptColumn::create(int spacing)
{
    return Glib::make_refptr_for_instance(new TranscriptColumn(spacing));
}

TranscriptColumn::TranscriptColumn(int spacing)
    : Glib::ObjectBase(typeid(TranscriptColumn))
    , Gtk::LayoutManager()
    , m_spacing(spacing)
{
}

TranscriptColumn::~TranscriptColumn()
{
    if (m_adjustment != nullptr) {
        g_signal_handler_disconnect(m_adjustment, m_scrolledHandler);
        g_object_unref(m_adjustment);
    }
}

void TranscriptColumn::setChildren(const std::vector<Gtk::Widget*>& children)
{
    // The view appends, replaces and removes blocks: most entries keep
    // their place, the others are found by their widget.
    std::vector<Entry> entries;
    entries.reserve(children.size());
    std::unordered_map<GtkWidget*, std::size_t> moved;
    GtkWidget* column = get_widget() != nullptr ? get_widget()->gobj() : nullptr;
    for (std::size_t i = 0; i < children.size(); ++i) {
        GtkWidget* widget = children[i] != nullptr ? children[i]->gobj() : nullptr;
        if (i < m_entries.size() && m_entries[i].widget == widget) {
            entries.push_back(m_entries[i]);
            continue;
        }
        if (moved.empty()) {
            for (std::size_t j = 0; j < m_entries.size(); ++j) {
                if (m_entries[j].widget != nullptr) {
                    moved.emplace(m_entries[j].widget, j);
                }
            }
        }
        const auto found = widget != nullptr ? moved.find(widget) : moved.end();
        if (found != moved.end()) {
            entries.push_back(m_entries[found->second]);
        } else {
            Entry entry;
            entry.widget = widget;
            entries.push_back(entry);
        }
    }
    m_entries = std::move(entries);
    // The stand-in is the mean of the children there now: a text drawn over
    // another (plain text replaced by its parse, one long paragraph by
    // thousands of short ones) would otherwise stand in by the heights of
    // blocks gone, pages of a long paragraph tens of thousands of pixels
    // high each, placing the pages built at once too far to keep and, over
    // thousands of pages, summing past the range of a height.
    m_measuredHeights = 0;
    m_measuredCount = 0;
    for (const Entry& entry : m_entries) {
        if (entry.width >= 0) {
            m_measuredHeights += entry.height;
            ++m_measuredCount;
        }
    }
    findGroups(column);
    if (column != nullptr) {
        gtk_widget_queue_resize(column);
        // New pages near the screen are laid out before the window is.
        keepSettling(column);
    }
}

void TranscriptColumn::setChildWidget(std::size_t index, Gtk::Widget* widget)
{
    if (index < m_entries.size()) {
        Entry& entry = m_entries[index];
        entry.widget = widget != nullptr ? widget->gobj() : nullptr;
        entry.shown = entry.widget != nullptr && gtk_widget_get_child_visible(entry.widget) != FALSE;
    }
}

void TranscriptColumn::childChanged(std::size_t index)
{
    if (index >= m_entries.size()) {
        return;
    }
    m_entries[index].changed = true;
    m_entries[index].ready = false;
    if (Gtk::Widget* column = get_widget()) {
        gtk_widget_queue_resize(column->gobj());
        keepSettling(column->gobj());
    }
}

Gtk::SizeRequestMode TranscriptColumn::get_request_mode_vfunc(const Gtk::Widget&) const
{
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

bool TranscriptColumn::budgetLeft(GtkWidget* column)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(column);
    const std::int64_t frame = clock != nullptr ? gdk_frame_clock_get_frame_counter(clock) : -1;
    if (frame != m_frame) {
        m_frame = frame;
        m_spentUs = 0;
    }
    return m_spentUs < measureBudgetUs;
}

void TranscriptColumn::measureWidths(int& minimum, int& natural)
{
    // Only blocks that were laid out count: the width of a block away from
    // the screen costs a layout or two of its text, and the column fills the
    // scroller's width anyway. It widens when wider blocks come near.
    minimum = 0;
    natural = 0;
    for (const Entry& entry : m_entries) {
        if (entry.widthsKnown) {
            minimum = std::max(minimum, entry.minimumWidth);
            natural = std::max(natural, entry.naturalWidth);
        }
    }
    m_minimumWidth = minimum;
}

void TranscriptColumn::updateWindow(GtkWidget* column, bool allocated)
{
    GtkWidget* scroller = GTK_WIDGET(nearestVerticalScroller(column));
    if (scroller == nullptr) {
        m_windowKnown = false;
        return;
    }
    // What the scroller shows, in the column's coordinates, and a page more
    // on each side so that a wheel notch finds its blocks laid out. Before
    // the column has a place, its top is taken to be shown.
    const double page = gtk_widget_get_height(scroller);
    double top = 0;
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t at;
    if ((allocated || m_windowKnown) && gtk_widget_compute_point(scroller, column, &origin, &at)) {
        top = at.y;
    } else if (m_windowKnown) {
        return;
    }
    m_windowTop = top - page;
    m_windowBottom = top + 2 * page;
    m_windowValue = scrolledTo(column);
    m_windowKnown = true;
}

bool TranscriptColumn::inWindow(double top, double bottom, double shift) const noexcept
{
    return !m_windowKnown || (top < m_windowBottom + shift && bottom > m_windowTop + shift);
}

bool TranscriptColumn::inShownPart(double top, double bottom, double shift) const noexcept
{
    const double margin = (m_windowBottom - m_windowTop) / 3;
    return !m_windowKnown || (top < m_windowBottom - margin + shift && bottom > m_windowTop + margin + shift);
}

double TranscriptColumn::scrolledTo(GtkWidget* column)
{
    GtkScrolledWindow* scroller = nearestVerticalScroller(column);
    return scroller != nullptr ? gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(scroller)) : 0;
}

bool TranscriptColumn::bringIn(GtkWidget* column)
{
    if (m_width < 0) {
        // Never allocated: the width to lay out at is not known yet.
        return false;
    }
    // Where the window is now: the scroller may have moved since the
    // column was last allocated.
    const double shift = m_windowKnown ? scrolledTo(column) - m_windowValue : 0;
    // Contents further than this from the shown part go.
    const double past = kReleasedPast * (m_windowBottom - m_windowTop);
    const bool releasing = m_windowKnown && m_contents.release;
    budgetLeft(column);
    FrameCount& count = countFor(m_frame);
    // What the scroller shows is built and laid out first, from its top
    // down, the margins after it: at least one child a frame, more while
    // the frame's budget lasts. The others stand in meanwhile.
    std::vector<std::size_t> order;
    std::vector<std::size_t> margins;
    int y = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (i > 0) {
            y += m_spacing;
        }
        const int height = entry.width >= 0 ? entry.height : m_standIn;
        const bool near = inWindow(y, y + height, shift);
        if ((near || entry.waiting) && !entry.ready) {
            (inShownPart(y, y + height, shift) ? order : margins).push_back(i);
        } else if (releasing && !near
                   && (y >= m_windowBottom + shift + past || y + height <= m_windowTop + shift - past) && built(i)) {
            release(entry, i);
        }
        y += height;
    }
    order.insert(order.end(), margins.begin(), margins.end());
    bool first = true;
    for (const std::size_t i : order) {
        Entry& entry = m_entries[i];
        if (!first && m_spentUs >= measureBudgetUs) {
            // Laid out on a later frame, which has a budget of its own; it
            // stands in meanwhile.
            ++count.deferred;
            continue;
        }
        first = false;
        const std::int64_t started = g_get_monotonic_time();
        if (!built(i)) {
            m_contents.build(i);
        }
        layOutAlone(entry);
        m_spentUs += g_get_monotonic_time() - started;
        ++count.laidOut;
    }
    return !order.empty();
}

void TranscriptColumn::release(Entry& entry, std::size_t index)
{
    // Hidden first: its widget may go with its content.
    if (std::exchange(entry.shown, false)) {
        gtk_widget_set_child_visible(entry.widget, FALSE);
    }
    m_contents.release(index);
    // It keeps the height it had, which stands in until it is built again.
    entry.ready = entry.waiting = entry.near = entry.changed = false;
}

void TranscriptColumn::layOutAlone(Entry& entry)
{
    if (!entry.shown) {
        gtk_widget_set_child_visible(entry.widget, TRUE);
        entry.shown = true;
    }
    // A text view that lays its text out for the first time asks for a new
    // size; the page is laid out again at that size, a few times at most.
    int height = -1;
    for (int pass = 0; pass < 3; ++pass) {
        int minimum = 0;
        int natural = 0;
        gtk_widget_measure(entry.widget, GTK_ORIENTATION_VERTICAL, m_width, &minimum, &natural, nullptr, nullptr);
        if (natural == height) {
            break;
        }
        height = natural;
        const GtkAllocation allocation = {0, entry.top, m_width, height};
        gtk_widget_size_allocate(entry.widget, &allocation, -1);
    }
    if (entry.width < 0) {
        m_newMeasured = true;
    }
    setHeight(entry, m_width, height);
    // Its width is measured again when it is placed.
    entry.widthsKnown = entry.widthsKnown && !entry.changed;
    entry.changed = false;
    entry.ready = true;
    entry.waiting = false;
}

void TranscriptColumn::setHeight(Entry& entry, int width, int height)
{
    if (entry.width >= 0) {
        m_measuredHeights -= entry.height;
        --m_measuredCount;
    }
    entry.width = width;
    entry.height = height;
    if (width >= 0) {
        m_measuredHeights += height;
        ++m_measuredCount;
    }
}

int TranscriptColumn::laidOutHeight() const
{
    int y = 0;
    for (const Entry& entry : m_entries) {
        y += (entry.width >= 0 ? entry.height : m_standIn) + m_spacing;
    }
    return m_entries.empty() ? 0 : y - m_spacing;
}

int TranscriptColumn::measureHeights(GtkWidget* column, int width)
{
    if (width >= 0 && width != m_width) {
        if (m_allocated) {
            // A scroller whose bars take room asks how high the column
            // would be at its whole width before it lays the column out
            // beside its bar, every frame: measuring there would make every
            // height stale at the width the column is shown at, and the
            // frame's budget would go on measuring the same blocks at the
            // two widths, never done. The heights the column has answer;
            // its allocation says at which width it is laid out.
            return laidOutHeight();
        }
        // A height measured at another width stands in until measured again.
        m_width = width;
    }
    // One stand-in for the whole measure and the allocation after it: the
    // column places its blocks at the heights it said it has.
    m_standIn = m_measuredCount > 0 ? static_cast<int>(m_measuredHeights / m_measuredCount) : kStandIn;
    updateWindow(column, false);
    bool unsettled = false;
    bool budget = budgetLeft(column);
    int y = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (i > 0) {
            y += m_spacing;
        }
        const bool known = entry.width >= 0;
        const int height = known ? entry.height : m_standIn;
        if (!built(i)) {
            // Built on the next frame's update when near the screen; its
            // height stands in until then.
            unsettled = unsettled || inWindow(y, y + height);
            y += height;
            continue;
        }
        const bool stale = !known || entry.width != m_width || entry.changed;
        if (!stale) {
            y += height;
            continue;
        }
        // What the scroller shows is measured whatever it costs; the rest,
        // the margins too, while the frame's budget lasts.
        const bool near = inShownPart(y, y + height);
        if (m_width >= 0 && (near || budget)) {
            const std::int64_t started = g_get_monotonic_time();
            int minimum = 0;
            int natural = 0;
            gtk_widget_measure(entry.widget, GTK_ORIENTATION_VERTICAL, m_width, &minimum, &natural, nullptr, nullptr);
            if (!known) {
                m_newMeasured = true;
            }
            setHeight(entry, m_width, natural);
            // Its width is measured again when it comes near.
            entry.widthsKnown = entry.widthsKnown && !entry.changed;
            entry.changed = false;
            m_spentUs += g_get_monotonic_time() - started;
            budget = m_spentUs < measureBudgetUs;
            y += natural;
            continue;
        }
        unsettled = true;
        y += height;
    }
    m_unsettled = unsettled;
    if (unsettled || m_newMeasured) {
        keepSettling(column);
    }
    return y;
}

void TranscriptColumn::keepSettling(GtkWidget* column)
{
    if (m_tick != 0) {
        return;
    }
    m_tickWidget = column;
    // Each frame lays out the blocks coming near and measures more, until
    // every height is known; the frame after that says the column's height
    // is right.
    m_tick = gtk_widget_add_tick_callback(
        column,
        [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
            auto* self = dynamic_cast<TranscriptColumn*>(Glib::wrap(gtk_widget_get_layout_manager(widget), true).get());
            if (self == nullptr) {
                return G_SOURCE_REMOVE;
            }
            // Before GTK lays the window out: the blocks coming near have
            // their first layout in a pass of their own.
            const bool laidOut = self->bringIn(widget);
            if (self->m_scrolled) {
                self->m_scrolled = false;
                gtk_widget_queue_allocate(widget);
            }
            if (self->m_unsettled || laidOut) {
                gtk_widget_queue_resize(widget);
                return G_SOURCE_CONTINUE;
            }
            self->m_tick = 0;
            if (self->m_newMeasured) {
                self->m_newMeasured = false;
                self->m_settled.emit();
            }
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void TranscriptColumn::measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int forSize, int& minimum,
                                     int& natural, int& minimumBaseline, int& naturalBaseline) const
{
    auto* self = const_cast<TranscriptColumn*>(this);
    GtkWidget* column = const_cast<GtkWidget*>(widget.gobj());
    minimumBaseline = -1;
    naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        self->measureWidths(minimum, natural);
        return;
    }
    minimum = natural = self->measureHeights(column, forSize);
}

void TranscriptColumn::watchScroller(GtkWidget* column)
{
    GtkWidget* scroller = GTK_WIDGET(nearestVerticalScroller(column));
    GtkAdjustment* adjustment
        = scroller != nullptr ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)) : nullptr;
    if (adjustment == m_adjustment) {
        return;
    }
    if (m_adjustment != nullptr) {
        g_signal_handler_disconnect(m_adjustment, m_scrolledHandler);
        g_object_unref(m_adjustment);
    }
    m_adjustment = adjustment != nullptr ? GTK_ADJUSTMENT(g_object_ref(adjustment)) : nullptr;
    m_scrolledHandler = adjustment != nullptr
        ? g_signal_connect(adjustment, "value-changed", G_CALLBACK(&TranscriptColumn::onScrolled), this)
        : 0;
}

void TranscriptColumn::onScrolled(GtkAdjustment*, gpointer data)
{
    // The scroller moves the column without allocating it again: the
    // blocks coming into view need it. The value may change while GTK lays
    // the window out (a scroller following its end), so the column is laid
    // out again on the next frame, not in the middle of this one.
    auto* self = static_cast<TranscriptColumn*>(data);
    if (Gtk::Widget* column = self->get_widget()) {
        self->m_scrolled = true;
        self->keepSettling(column->gobj());
    }
}

void TranscriptColumn::place(Entry& entry, int width)
{
    if (!entry.near) {
        if (entry.shown) {
            gtk_widget_set_child_visible(entry.widget, FALSE);
            entry.shown = false;
        }
        return;
    }
    if (!entry.shown) {
        gtk_widget_set_child_visible(entry.widget, TRUE);
        entry.shown = true;
    }
    const GtkAllocation allocation = {0, entry.top, width, entry.extent};
    gtk_widget_size_allocate(entry.widget, &allocation, -1);
}

void TranscriptColumn::allocate_vfunc(const Gtk::Widget& widget, int width, int, int)
{
    GtkWidget* column = const_cast<GtkWidget*>(widget.gobj());
    watchScroller(column);
    updateWindow(column, true);
    m_width = width;
    m_allocated = true;
    bool resized = false;
    // Where each group starts in the column, from its first entry.
    for (Group& group : m_groups) {
        group.moved = false;
    }
    bool waiting = false;
    int y = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (i > 0) {
            y += m_spacing;
        }
        int height = entry.width >= 0 ? entry.height : m_standIn;
        const bool shownPart = inWindow(y, y + height);
        // A block not laid out since it changed is not shown anew from
        // here: it is laid out before the next frame's layout, and built
        // first when it has no content.
        const bool hasContent = built(i);
        const bool near = shownPart && hasContent && (entry.ready || entry.shown);
        entry.waiting = shownPart && !near;
        waiting = waiting || entry.waiting;
        // A block waiting for its layout is not measured here, which would
        // lay it out past the frame's budget: it stands in until then.
        if (near) {
            // Measured before every allocation, as GTK asks; the answer
            // comes from GTK's cache unless the block changed.
            int minimum = 0;
            int natural = 0;
            gtk_widget_measure(entry.widget, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
            if (entry.width != width || entry.height != natural) {
                resized = true;
                if (entry.width < 0) {
                    m_newMeasured = true;
                }
            }
            if (!entry.widthsKnown || entry.changed) {
                gtk_widget_measure(entry.widget, GTK_ORIENTATION_HORIZONTAL, -1, &entry.minimumWidth,
                                   &entry.naturalWidth, nullptr, nullptr);
                entry.widthsKnown = true;
                // The column's width was given before this block was
                // measured.
                resized = resized || entry.minimumWidth > m_minimumWidth;
            }
            setHeight(entry, width, natural);
            entry.changed = false;
            entry.ready = entry.ready || near;
            height = natural;
        }
        // Every group whose first entry this is starts here.
        for (std::size_t g = entry.group; g != kNone && m_groups[g].first == i; g = m_groups[g].parent) {
            m_groups[g].columnTop = y;
        }
        int top = y;
        if (entry.group != kNone) {
            Group& group = m_groups[entry.group];
            top -= group.columnTop;
            group.moved = group.moved || near != entry.near || (near && (top != entry.top || height != entry.extent));
        }
        entry.near = near;
        entry.top = top;
        entry.extent = height;
        y += height;
    }
    // The groups, from the entries up: each spans its first entry's top to
    // its last entry's bottom.
    for (Group& group : m_groups) {
        const Entry& last = m_entries[group.end - 1];
        const int bottom = last.top + last.extent + (last.group != kNone ? m_groups[last.group].columnTop : 0);
        const int height = bottom - group.columnTop;
        const bool near = inWindow(group.columnTop, bottom);
        int top = group.columnTop;
        if (group.parent != kNone) {
            // A group is reached through its parent's allocation: the
            // parent is allocated again when the group has to be.
            Group& parent = m_groups[group.parent];
            top -= parent.columnTop;
            parent.moved = parent.moved || near != group.near
                || (near && (group.moved || top != group.top || height != group.height));
        }
        group.near = near;
        group.top = top;
        group.height = height;
    }
    for (Entry& entry : m_entries) {
        if (entry.group == kNone) {
            place(entry, width);
        }
    }
    for (Group& group : m_groups) {
        if (group.parent == kNone) {
            placeGroup(group, width);
        }
    }
    // The column's height was given before these blocks were measured, or
    // blocks wait to be shown.
    if (resized || waiting) {
        m_unsettled = true;
        keepSettling(column);
    }
}

} // namespace quillet
