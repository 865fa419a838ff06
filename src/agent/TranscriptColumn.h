#pragma once

#include <gtkmm/layoutmanager.h>

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quillet {

// The layout of the Markdown view's blocks (of its pages of blocks): a
// column like a vertical box, except that only the children near what the
// nearest vertical scroller shows are laid out, allocated and drawn; the
// others are hidden from GTK (not child-visible) and stand in by the height
// they last had.
//
// The pages may be held in groups, and groups in groups, children of the
// column whose layout is `groupLayout()`: the column measures and places
// the pages through their groups, showing only the groups near the screen
// and, in those, only the groups and pages near it. Adding a child makes
// GTK restyle all its siblings and what they hold (their place among them
// may match a style); with a few dozen children to a widget, an added page
// costs a few dozen siblings, not the whole answer.
//
// A box lays out, allocates and snapshots every child on every frame its
// size changes: an answer of tens of thousands of short blocks, built a
// step a frame, costs the whole growing box each frame, hundreds of
// milliseconds a frame and minutes in all. Here a frame costs the blocks on
// screen, a walk over the others that only adds heights, and the measuring
// of blocks whose height is not known at the current width (new ones, or all
// after the width changed) for at most kMeasureBudgetUs a frame; until then
// such a block stands in by its previous height, or by the mean height of
// the measured ones. The blocks the scroller shows are laid out first, from
// its top down, at least one a frame and more while the frame's budget
// lasts; those in the margins around them (a page each side, laid out so
// that a wheel notch finds them ready) come after them, on what is left.
// The others wait, hidden, for a frame with some budget: a page of short
// blocks takes about 12 ms to lay out, and a scroll to a new place of an
// answer of thousands of them, three or four pages a screen, stalled the
// window 50-120 ms in one frame.
//
// A block coming near gets its first layout before GTK lays the window out
// (on the frame's update), never inside the column's allocation: a code
// block's text view asks for a new size when it first lays its text out,
// and asked from inside GTK's layout, that marks the boxes above it, laid
// out already for this frame, as needing a layout again, which GTK then
// draws without. A block that comes near only while GTK lays the window
// out (the scroller moved there) is shown on the next frame.
class TranscriptColumn : public Gtk::LayoutManager {
public:
    static Glib::RefPtr<TranscriptColumn> create(int spacing);
    ~TranscriptColumn() override;

    // Microseconds a frame spent laying out and measuring blocks beyond
    // the first one it lays out.
    static constexpr std::int64_t kMeasureBudgetUs = 8000;
    // For tests: another budget (0: one child laid out a frame, and none
    // measured away from the screen), kMeasureBudgetUs when negative.
    static void setMeasureBudget(std::int64_t microseconds) noexcept;
    // For tests: how many children were given their layout near the
    // screen in frame `frame` of a frame clock, and how many waited there.
    static std::size_t laidOutInFrame(std::int64_t frame) noexcept;
    static std::size_t deferredInFrame(std::int64_t frame) noexcept;

    // The column's children in order, as the view keeps them: the column
    // walks this list, not the widgets, whose memory is spread wide (a walk
    // over forty thousand widgets costs milliseconds). A child is the
    // column widget's own or one of a group's, consecutive with the rest of
    // that group; a group is the column's or another group's. A child
    // without its content may have no widget (nullptr): its group is then
    // the one `Contents::holder` names, and it is known by its place.
    void setChildren(const std::vector<Gtk::Widget*>& children);
    // The widget of the child at `index` made or let go with its content.
    void setChildWidget(std::size_t index, Gtk::Widget* widget);
    // A layout for a widget holding consecutive children of `setChildren`
    // or consecutive groups, which places them where the column says.
    static Glib::RefPtr<Gtk::LayoutManager> groupLayout();
    // The child at `index` changed its size, maybe away from the screen,
    // where GTK's own notice does not say which child it was.
    void childChanged(std::size_t index);

    // What makes the content of a child (a page of blocks) only while it is
    // near the screen: an answer of hundreds of thousands of blocks would
    // hold a few kilobytes of widgets for each, gigabytes in all, for the
    // screenful shown. A child without its content stands in by the height
    // it last had, or by the mean height of the measured ones; it is built
    // before it is laid out near the screen (on the frame's update, as a
    // block coming near is laid out), and let go once it is further than
    // kReleasedPast shown parts from it.
    // A child's widget may go with its content and come back with it (see
    // setChildWidget): an empty box costs GTK a couple of kilobytes, as
    // much as the blocks of a page of short list items kept packed.
    struct Contents {
        std::function<bool(std::size_t)> built;
        std::function<void(std::size_t)> build;
        std::function<void(std::size_t)> release;
        // The group that holds the child at `index`, for a child kept
        // without a widget; nullptr for the column itself.
        std::function<GtkWidget*(std::size_t)> holder;
    };
    // Without it, every child has its content.
    void setContents(Contents contents) { m_contents = std::move(contents); }
    static constexpr double kReleasedPast = 2;
    // Whether some heights are standing in still, or blocks near the
    // screen wait for their layout.
    bool settling() const noexcept { return m_unsettled; }
    // Emitted on the frame after the heights of new blocks were all
    // measured, when the column's height is right again.
    sigc::signal<void()>& signalSettled() noexcept { return m_settled; }
    // The part of the column that is laid out, in its coordinates (for
    // tests).
    double windowTop() const noexcept { return m_windowTop; }
    double windowBottom() const noexcept { return m_windowBottom; }

protected:
    explicit TranscriptColumn(int spacing);

    Gtk::SizeRequestMode get_request_mode_vfunc(const Gtk::Widget& widget) const override;
    void measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void allocate_vfunc(const Gtk::Widget& widget, int width, int height, int baseline) override;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Entry {
        GtkWidget* widget = nullptr;
        // The width `height` was measured for; -1 when never measured.
        int width = -1;
        int height = 0;
        bool widthsKnown = false;
        int minimumWidth = 0;
        int naturalWidth = 0;
        // Changed since it was measured.
        bool changed = false;
        // Child-visible, with an allocation.
        bool shown = false;
        // Laid out since it last changed: only then may it be shown anew
        // inside the column's allocation.
        bool ready = false;
        // Near the screen at the last allocation, and left hidden for want
        // of its layout.
        bool waiting = false;
        // The group holding it (its index in m_groups), or none when it is
        // the column's own child.
        std::size_t group = kNone;
        // Where the last allocation placed it, in the coordinates of its
        // group (or the column), and at what height; whether it was near.
        int top = 0;
        int extent = 0;
        bool near = false;
    };

    // A widget holding consecutive entries [first, end) directly (`level`
    // 0) or through the consecutive groups [kidsFirst, kidsEnd) of the level
    // below.
    struct Group {
        GtkWidget* widget = nullptr;
        std::size_t level = 0;
        std::size_t first = 0;
        std::size_t end = 0;
        std::size_t kidsFirst = 0;
        std::size_t kidsEnd = 0;
        // The group holding it, or none when it is the column's own child.
        std::size_t parent = kNone;
        // As for entries: where the last allocation placed it, in its
        // parent's coordinates, how wide and high, and whether it was near.
        int top = 0;
        int width = 0;
        int height = 0;
        bool near = false;
        // Its place in the column, and whether one of its children came
        // near, went or moved, in the allocation running.
        int columnTop = 0;
        bool moved = false;
    };
    class GroupLayout;

    // Heights at `width`: those near the screen always, the others while
    // the frame's budget lasts. Returns the column's height.
    int measureHeights(GtkWidget* column, int width);
    void measureWidths(int& minimum, int& natural);
    void updateWindow(GtkWidget* column, bool allocated);
    // Whether a span from `top` to `bottom` (column coordinates) meets the
    // shown part, moved by `shift`; true while the shown part is unknown.
    bool inWindow(double top, double bottom, double shift = 0) const noexcept;
    // The same for the part the scroller shows, the window without its
    // margins.
    bool inShownPart(double top, double bottom, double shift = 0) const noexcept;
    // The value of the scroller's vertical adjustment, 0 without one.
    static double scrolledTo(GtkWidget* column);
    // Lays out the blocks near what the scroller shows now that did not
    // have their layout since they changed; whether there were some.
    bool bringIn(GtkWidget* column);
    // Shows `entry` and lays it out at the column's width, again while its
    // height changes from its own layout.
    void layOutAlone(Entry& entry);
    // Gives `entry` a height measured at `width`, in the mean of the
    // measured children's heights once each.
    void setHeight(Entry& entry, int width, int height);
    bool built(std::size_t index) const { return !m_contents.built || m_contents.built(index); }
    // Lets the content of a child far from the screen go.
    void release(Entry& entry, std::size_t index);
    void findGroups(GtkWidget* column);
    // Adds `child` (an entry at level 0, else a group of the level below)
    // to the last group of `groups` from `levelStart` on, or to a new one
    // for `parent`; returns that group's index.
    std::size_t joinGroup(std::vector<Group>& groups, std::size_t levelStart, GtkWidget* parent, std::size_t level,
                          std::size_t child) const;
    const Group* groupOf(GtkWidget* widget) const;
    // Shows and places a group near the screen, or hides it.
    void placeGroup(Group& group, int width);
    // Places the children of a group near the screen (hides the others)
    // where the column's last allocation put them.
    void allocateGroup(GtkWidget* group, int width);
    // Shows and places an entry near the screen, or hides it.
    static void place(Entry& entry, int width);
    bool budgetLeft(GtkWidget* column);
    // The column's height from the heights it has, measuring none.
    int laidOutHeight() const;
    void watchScroller(GtkWidget* column);
    void keepSettling(GtkWidget* column);
    static void onScrolled(GtkAdjustment* adjustment, gpointer data);

    // A block's height before any is measured.
    static constexpr int kStandIn = 20;

    int m_spacing;
    std::vector<Entry> m_entries;
    std::vector<Group> m_groups;
    // The width the blocks are measured at: the column's last allocation's,
    // or the first asked before it has one.
    int m_width = -1;
    bool m_allocated = false;
    // The height a block not measured at that width stands in by: the mean
    // of the measured ones when the column was last measured.
    int m_standIn = kStandIn;
    int m_minimumWidth = 0;
    // Shown part (with a page of margin on each side), column coordinates.
    double m_windowTop = 0;
    double m_windowBottom = 0;
    // The scroller's value when the window was taken: the window moves by
    // as much as the value before the column is allocated again.
    double m_windowValue = 0;
    bool m_windowKnown = false;
    std::int64_t m_frame = -1;
    std::int64_t m_spentUs = 0;
    // The sum of the heights of the children measured (at any width), and
    // how many they are.
    std::int64_t m_measuredHeights = 0;
    std::int64_t m_measuredCount = 0;
    bool m_unsettled = false;
    bool m_newMeasured = false;
    bool m_scrolled = false;
    guint m_tick = 0;
    GtkWidget* m_tickWidget = nullptr;
    GtkAdjustment* m_adjustment = nullptr;
    gulong m_scrolledHandler = 0;
    sigc::signal<void()> m_settled;
    Contents m_contents;
};

} // namespace quillet
