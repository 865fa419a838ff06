#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// A wrapping, selectable label of the Markdown view whose width request
// costs no text layout once its text is long.
//
// GTK measures a wrapping label's width by laying its whole text out at
// zero width (one line per character under WORD_CHAR) and unwrapped, and
// answers a width-for-height question by a binary search of layouts at a
// dozen widths; for a 2 KiB piece of a streamed answer that is about 40 ms,
// against under a millisecond for the one layout at the width it is given.
// A long text fills whatever width the view has anyway, so its width
// request, and its height when no width is given (one line), are taken from
// the font's metrics instead; its height for a width stays GTK's own. Short
// texts (table cells, headings, list items) keep GTK's exact measure.
class TranscriptLabel : public Gtk::Label {
public:
    TranscriptLabel() = default;
    ~TranscriptLabel() override;

    TranscriptLabel(const TranscriptLabel&) = delete;
    TranscriptLabel& operator=(const TranscriptLabel&) = delete;

    // How far in its first line starts: a piece of a long text goes on
    // with the last line of the piece before it (see TranscriptPieces).
    void setIndent(int pixels);
    int indent() const noexcept { return m_indent; }

    // The text laid out at `width` from its indent: its height, the top of
    // its last line and where that line ends, and whether the text ends in
    // a line break (its last line is empty).
    struct Flow {
        int height = 0;
        int lastTop = 0;
        int lastEnd = 0;
        bool endsLine = false;
    };
    Flow flowAt(int width) const;
    // Whether the flow at `width` from `indent` is known without laying the
    // text out, and the last flow measured, at whatever width and indent.
    bool flowKnown(int width, int indent) const;
    const Flow& lastFlow() const noexcept { return m_flow; }

    // From this many characters on, the width request is estimated.
    static constexpr int kEstimatedFrom = 256;
    // The natural width of a long text, in characters: a comfortable line.
    static constexpr int kNaturalChars = 80;
    // The minimum width of a long text, in characters.
    static constexpr int kMinimumChars = 2;

    // A text from the agent that may be megabytes long (a permission's or a
    // tool call's title): one label would lay it all out in one turn. Up to
    // kLongTextShown bytes before its last `keptEnd` (a tool call's status),
    // a wrapping label of the whole text; past that, a label of its start
    // and of those last bytes, and a button that shows the whole text
    // instead, in labels of kLongTextPiece bytes added a few each frame.
    static Gtk::Widget* longText(const std::string& text, std::size_t keptEnd = 0);
    // The whole of `text` in wrapping labels of kLongTextPiece bytes, added
    // kLongTextPiecesPerFrame each frame.
    static Gtk::Box* textInPieces(const std::string& text);
    static constexpr std::size_t kLongTextShown = 2000;
    static constexpr std::size_t kLongTextPiece = 2048;
    static constexpr std::size_t kLongTextPiecesPerFrame = 8;

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    // Gives the label's own layout, which GTK makes anew whenever the text
    // or the style changes, the indent.
    void indentLayout();

    int m_indent = 0;
    // The last flow measured, and what it was measured of: GTK's layout of
    // the text (held, so that no other layout takes its address), at a
    // width from an indent.
    mutable PangoLayout* m_flowOf = nullptr;
    mutable int m_flowWidth = -1;
    mutable int m_flowIndent = 0;
    mutable Flow m_flow;
};

// The labels of a long inline text's pieces, of which only those near what
// the nearest vertical scroller shows are drawn. Each piece goes on with the
// line the one before it ended on: its first line starts where that line
// ends, on it (Pango's indent, which it gives each line after a line break
// as well: such a piece ends at its first, see InlinePieces). A piece ending
// in a line break ends on an empty line, which the next one starts at its
// beginning. So the text reads as one, with
// every line break its own and none added, while each label lays out a
// piece of bounded length (a long line of one label costs Pango about the
// square of its length: hundreds of milliseconds at 64 KiB).
//
// GTK draws every child of a box each time it draws the box, and draws
// every glyph of a label even where the scroller clips it away: a streamed
// answer of a megabyte is hundreds of labels, so each frame that follows
// its end would draw the whole answer again, a cost that grows with it,
// for the screen of it that shows. The others are still measured and
// placed, so the text keeps its height; they are drawn once scrolled near.
// A piece standing in without its text (see TranscriptText::kPiecesKeptWhole)
// is hidden from GTK and placed by its height alone, so a frame walks the
// thousands of pieces of a paragraph of megabytes as numbers, not widgets.
//
// A widget added to another makes GTK's accessibility walk the siblings
// before it (to tell its index among them), and restyle them: appended
// one after the other, the thousands of pieces of a paragraph of megabytes
// cost the square of their count. Past the first kPiecesPerGroup, the
// pieces are held in groups of kPiecesPerGroup, and the groups in groups
// of as many again, over kPieceGroupLevels levels, so that adding a piece
// walks a few dozen widgets however many pieces came before it. The
// pieces keep their order, depth first, for focus and assistive
// technologies.
class TranscriptPieces : public Gtk::Box {
public:
    TranscriptPieces();
    ~TranscriptPieces() override;

    TranscriptPieces(const TranscriptPieces&) = delete;
    TranscriptPieces& operator=(const TranscriptPieces&) = delete;

    static constexpr std::size_t kPiecesPerGroup = 16;
    static constexpr std::size_t kPieceGroupLevels = 3;
    // Adds `piece` after the others, or takes the last one away (and the
    // groups it leaves empty).
    void appendPiece(Gtk::Widget& piece);
    void removeLastPiece();
    std::size_t pieceCount() const noexcept { return m_pieces.size(); }

    // For tests: the first piece the last drawing drew and the one after
    // the last (children in order, hidden ones counted).
    std::size_t firstDrawn() const noexcept { return m_firstDrawn; }
    std::size_t endDrawn() const noexcept { return m_endDrawn; }
    // The pieces (children in order, hidden ones counted) placed within
    // `screens` of what the scroller shows, [first, end): all of them
    // without a scroller, none while unmapped.
    std::pair<std::size_t, std::size_t> piecesNear(double screens) const;
    // For tests: how many pieces the last placing measured and placed; the
    // pieces standing in are neither (see flow).
    std::size_t placedCount() const noexcept { return m_placedCount; }

    // Microseconds a frame spends laying out the text of pieces, by all the
    // views together (one piece at least). A piece of 2 KiB costs Pango a
    // few milliseconds, and a scroll through a paragraph of megabytes brings
    // a screen of them near at once, each moving the line the next one goes
    // on with: the pieces past the budget stand in, hidden, by the height
    // they last had, and are laid out on the next frames.
    static constexpr std::int64_t kLayoutBudgetUs = 8000;
    // For tests: another budget (0: one piece a frame), kLayoutBudgetUs
    // again when negative.
    static void setLayoutBudget(std::int64_t microseconds) noexcept;
    // For tests: how many pieces' text was laid out in the frame `frame`
    // of a window's clock, and how many waited for a later one; the counts
    // of the last frame that laid some out.
    static std::size_t laidOutInFrame(gint64 frame) noexcept;
    static std::size_t deferredInFrame(gint64 frame) noexcept;
    // Called when the scroller moves or changes.
    void onMoved(std::function<void()> moved) { m_moved = std::move(moved); }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    // Lays the pieces out at `width`, each after the one before, and places
    // them when `place`; their height.
    int flow(int width, bool place);
    // What the scroller shows, in this widget's coordinates; false when it
    // has none or it cannot be placed here.
    bool shownArea(double& top, double& bottom) const;
    // The height a piece stands in by, without its text; -1 when it has its
    // text (see TranscriptText::kPiecesKeptWhole).
    static int standInHeight(GtkWidget* piece);
    // Whether this frame's budget allows laying out another piece's text.
    bool layoutBudgetLeft() const;
    // Lays the pieces out again on the next frame: some waited.
    void layOutLater();
    // Shows `child` and places it.
    void placeChild(GtkWidget* child, int top, int width, int height);
    void watchScroller();
    void unwatchScroller();

    class Group;
    // The pieces [first, end) the group `index` of `level` holds, whatever
    // depth below it.
    std::pair<std::size_t, std::size_t> groupPieces(std::size_t level, std::size_t index) const;
    // Places the groups over the pieces they hold, and the pieces placed by
    // the last flow in their groups.
    struct Placing {
        std::size_t index = 0;
        int top = 0;
        int height = 0;
    };
    void placePieces(int width, const std::vector<Placing>& placing);
    // Draws what of the pieces near the screen `group` holds.
    void snapshotGroup(Group& group, GtkSnapshot* snapshot);
    // Whether the piece `index` is drawn: shown, placed and with its text.
    bool drawable(std::size_t index) const;

    // The pieces in order, and the groups of each level: a piece's group is
    // found from its index.
    std::vector<GtkWidget*> m_pieces;
    std::array<std::vector<Group*>, kPieceGroupLevels> m_groups;
    // The pieces the last drawing drew from, [first, end), and the groups
    // that drew only some of theirs: GTK keeps what each drew, which a
    // scroll makes stale.
    std::size_t m_drawFirst = 0;
    std::size_t m_drawEnd = 0;
    std::vector<Group*> m_partlyDrawn;

    GtkAdjustment* m_adjustment = nullptr;
    gulong m_valueHandler = 0;
    gulong m_changedHandler = 0;
    // Whether the last drawing left some piece out: a scroll then draws
    // again.
    bool m_culled = false;
    std::size_t m_firstDrawn = 0;
    std::size_t m_endDrawn = 0;
    // Where the last placing put each piece, by child (hidden ones at no
    // height): a piece standing in has no allocation of its own.
    struct Place {
        int top = 0;
        int height = 0;
    };
    std::vector<Place> m_places;
    std::size_t m_placedCount = 0;
    guint m_laterTick = 0;
    std::function<void()> m_moved;
};

// A group of pieces, or of groups of them (see TranscriptPieces), which
// places and draws nothing itself: its pieces do as they decide.
class TranscriptPieces::Group : public Gtk::Box {
public:
    Group(TranscriptPieces& pieces, std::size_t level, std::size_t index);

    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    const std::size_t level;
    const std::size_t index;

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    TranscriptPieces& m_pieces;
};

} // namespace quillet
