#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstddef>
#include <functional>
#include <string>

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
    static constexpr std::size_t kLongTextShown = 2000;
    static constexpr std::size_t kLongTextPiece = 2048;
    static constexpr std::size_t kLongTextPiecesPerFrame = 8;

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
};

// The labels of a long inline text's pieces, one under the other, of which
// only those near what the nearest vertical scroller shows are drawn.
//
// GTK draws every child of a box each time it draws the box, and draws
// every glyph of a label even where the scroller clips it away: a streamed
// answer of a megabyte is hundreds of labels, so each frame that follows
// its end would draw the whole answer again, a cost that grows with it,
// for the screen of it that shows. The others are still measured and
// placed, so the text keeps its height; they are drawn once scrolled near.
class TranscriptPieces : public Gtk::Box {
public:
    TranscriptPieces();
    ~TranscriptPieces() override;

    TranscriptPieces(const TranscriptPieces&) = delete;
    TranscriptPieces& operator=(const TranscriptPieces&) = delete;

    // For tests: the first piece the last drawing drew and the one after
    // the last (children in order, hidden ones counted).
    std::size_t firstDrawn() const noexcept { return m_firstDrawn; }
    std::size_t endDrawn() const noexcept { return m_endDrawn; }
    // Whether `piece`, a child laid out, lies within `screens` of what the
    // scroller shows; always without a scroller, never while unmapped.
    bool near(const Gtk::Widget& piece, double screens) const;
    // Called when the scroller moves or changes.
    void onMoved(std::function<void()> moved) { m_moved = std::move(moved); }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    // What the scroller shows, in this widget's coordinates; false when it
    // has none or it cannot be placed here.
    bool shownArea(double& top, double& bottom) const;
    void watchScroller();
    void unwatchScroller();

    GtkAdjustment* m_adjustment = nullptr;
    gulong m_valueHandler = 0;
    gulong m_changedHandler = 0;
    // Whether the last drawing left some piece out: a scroll then draws
    // again.
    bool m_culled = false;
    std::size_t m_firstDrawn = 0;
    std::size_t m_endDrawn = 0;
    std::function<void()> m_moved;
};

} // namespace quillet
