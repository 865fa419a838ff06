// The pieces of a Markdown view's inline texts: their labels, and the
// budgets that show them over a few frames.

#include "agent/TranscriptColumn.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptText+Frame.h"
#include "agent/TranscriptText.h"

#include <algorithm>

namespace quillet {

using transcriptFrame::FrameBudget;
using transcriptFrame::InViewsFrame;

namespace {

// Whether a piece stands in by a height of its own, without its text (see
// kPiecesKeptWhole).
bool standsIn(const Gtk::Label& piece)
{
    int width = -1;
    int height = -1;
    piece.get_size_request(width, height);
    return height >= 0;
}

} // namespace

std::pair<std::size_t, std::size_t> TranscriptText::blockPiecesDrawn(std::size_t index) const
{
    const TranscriptPieces* text = built(index) ? m_shown.shown(index)->text : nullptr;
    return text != nullptr ? std::pair{text->firstDrawn(), text->endDrawn()} : std::pair<std::size_t, std::size_t>{};
}

std::vector<std::string> TranscriptText::blockPieceTexts(std::size_t index) const
{
    if (!built(index)) {
        // A block far from the screen: what its pieces would show.
        std::vector<std::string> markup;
        PackedBlocks::blockOf(m_shown.record(index), 0, &markup);
        std::vector<std::string> texts;
        for (const auto& piece : markup) {
            char* text = nullptr;
            texts.emplace_back(pango_parse_markup(piece.c_str(), -1, 0, nullptr, &text, nullptr, nullptr) ? text : "");
            g_free(text);
        }
        return texts;
    }
    const Shown& shown = *m_shown.shown(index);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < shown.markup.size(); ++i) {
        const Gtk::Label* piece = i < shown.pieces.size() ? shown.pieces[i] : nullptr;
        if (piece != nullptr && piece->get_visible() && !standsIn(*piece)) {
            texts.emplace_back(piece->get_text());
            continue;
        }
        char* text = nullptr;
        texts.emplace_back(pango_parse_markup(shown.markup[i].c_str(), -1, 0, nullptr, &text, nullptr, nullptr) ? text
                                                                                                                : "");
        g_free(text);
    }
    return texts;
}

bool TranscriptText::revealing() const noexcept
{
    return m_revealTick != 0 || m_held != nullptr;
}

Gtk::Label* TranscriptText::inlineLabel(bool selectable)
{
    auto* label = Gtk::make_managed<TranscriptLabel>();
    // Hidden first: it changes nothing of the layout until it is shown.
    label->set_visible(selectable);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_valign(Gtk::Align::START);
    label->set_hexpand(true);
    label->set_halign(Gtk::Align::FILL);
    label->set_selectable(selectable);
    label->signal_activate_link().connect([this](const Glib::ustring& uri) { return activateLink(uri); }, false);
    return label;
}

std::vector<std::vector<InlineRun>> TranscriptText::pieces(std::vector<InlineRun> runs)
{
    return InlinePieces::cut(std::move(runs));
}

bool TranscriptText::setInline(Shown& shown, std::vector<std::string> pieces)
{
    if (pieces.empty()) {
        // No text is one empty piece.
        pieces.emplace_back();
    }
    bool changed = pieces.size() != shown.markup.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i >= shown.pieces.size()) {
            // A piece without its label yet waits for the next frames, and
            // so do those after it.
            if (i > shown.pieces.size() || !takeLabelBudget()) {
                shown.markup.resize(std::max(shown.markup.size(), i + 1));
                shown.markup[i] = std::move(pieces[i]);
                holdPieces();
                continue;
            }
            const bool held = m_revealTick != 0 || !takeRevealBudget(revealCost(pieces[i]));
            addPiece(shown, !held);
            if (held) {
                holdPieces();
            }
        }
        Gtk::Label& label = *shown.pieces[i];
        // A piece held back is given its markup when it is shown: each costs
        // a parse of the markup, and the hundreds of a long answer would all
        // be paid in one turn.
        if (!label.get_visible() || standsIn(label)) {
            shown.markup[i] = std::move(pieces[i]);
            continue;
        }
        // The earlier pieces of a streamed paragraph keep their markup: their
        // labels are not touched.
        const char* drawn = gtk_label_get_text(label.gobj());
        const bool drawnEmpty = drawn == nullptr || *drawn == '\0';
        if (pieces[i] != shown.markup[i] || drawnEmpty != pieces[i].empty()) {
            label.set_markup(pieces[i]);
            ++m_labelsMarked;
            shown.markup[i] = std::move(pieces[i]);
            changed = true;
        }
    }
    while (shown.markup.size() > pieces.size()) {
        if (shown.pieces.size() == shown.markup.size()) {
            shown.text->removeLastPiece();
            shown.pieces.pop_back();
        }
        shown.markup.pop_back();
    }
    return changed;
}

void TranscriptText::addPiece(Shown& shown, bool visible)
{
    // A new piece is styled as the first one.
    auto* piece = inlineLabel(visible);
    auto attributes = shown.label->get_attributes();
    piece->set_attributes(attributes);
    piece->set_css_classes(shown.label->get_css_classes());
    shown.text->appendPiece(*piece);
    shown.pieces.push_back(piece);
    if (shown.markup.size() < shown.pieces.size()) {
        shown.markup.emplace_back();
    } else {
        // Waiting, it kept its markup; the label is given it below or when
        // shown.
        shown.markup[shown.pieces.size() - 1].clear();
    }
}

void TranscriptText::holdPieces()
{
    if (m_revealTick == 0) {
        m_revealTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            const InViewsFrame inFrame;
            if (revealStep()) {
                return true;
            }
            m_revealTick = 0;
            return false;
        });
    }
}

bool TranscriptText::takeLabelBudget()
{
    // Shared by every view of the window, as the pieces shown are.
    static FrameBudget budget;
    std::size_t& left = budget.leftIn(*this, kLabelsPerFrame);
    if (left == 0) {
        return false;
    }
    --left;
    return true;
}

std::size_t TranscriptText::revealCost(const std::string& markup)
{
    std::size_t links = 0;
    for (std::size_t at = markup.find("<a "); at != std::string::npos; at = markup.find("<a ", at + 3)) {
        ++links;
    }
    return 1 + links / kLinksPerPiece;
}

bool TranscriptText::takeRevealBudget(std::size_t cost)
{
    // One budget for every view of the window: a conversation opened on
    // many long answers shares the frame.
    static FrameBudget budget;
    std::size_t& left = budget.leftIn(*this, kPiecesPerFrame);
    // A piece dearer than what is left waits for the next frame, unless
    // the frame has shown nothing yet.
    if (left == 0 || (cost > left && left < kPiecesPerFrame)) {
        return false;
    }
    left -= std::min(cost, left);
    return true;
}

bool TranscriptText::revealStep()
{
    std::size_t shownNow = 0;
    bool left = false;
    // Only the blocks of built pages have labels; the others are built
    // with theirs when they come near.
    for (std::size_t page = 0; page < m_pages.size() && !left; ++page) {
        if (m_pageBuilt[page] == 0) {
            continue;
        }
        const std::size_t end = m_shown.pageEnd(page);
        for (std::size_t index = m_shown.pageStart(page); index < end && !left; ++index) {
            left = revealPieces(*m_shown.shown(index), index, shownNow);
        }
    }
    if (shownNow > 0) {
        m_revealed.emit();
    }
    return left;
}

namespace {

// A height for a piece not laid out: its lines at the width of `text`, at
// an average character's width.
int estimatedHeight(const std::string& markup, const Gtk::Widget& text)
{
    constexpr int kCharWidth = 7;
    constexpr int kLineHeight = 18;
    const std::size_t perLine = static_cast<std::size_t>(std::max(20, text.get_width() / kCharWidth));
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start <= markup.size()) {
        std::size_t stop = markup.find('\n', start);
        if (stop == std::string::npos) {
            stop = markup.size();
        }
        lines += 1 + (stop - start) / perLine;
        start = stop + 1;
    }
    return static_cast<int>(lines) * kLineHeight;
}

} // namespace

bool TranscriptText::revealPieces(Shown& shown, std::size_t index, std::size_t& shownNow)
{
    // The labels of pieces waiting for one, hidden until shown below.
    bool waiting = false;
    while (shown.pieces.size() < shown.markup.size()) {
        if (!takeLabelBudget()) {
            waiting = true;
            break;
        }
        std::string markup = std::move(shown.markup[shown.pieces.size()]);
        addPiece(shown, false);
        shown.markup[shown.pieces.size() - 1] = std::move(markup);
    }
    const bool paged = shown.markup.size() > kPiecesKeptWhole;
    if (paged) {
        shown.text->onMoved([this] { holdPieces(); });
    }
    // Where the scroller is, found once: thousands of pieces are walked.
    const auto near = paged ? shown.text->piecesNear(1) : std::pair<std::size_t, std::size_t>{};
    const auto kept = paged ? shown.text->piecesNear(3) : std::pair<std::size_t, std::size_t>{};
    const auto within = [](const std::pair<std::size_t, std::size_t>& range, std::size_t i) {
        return i >= range.first && i < range.second;
    };
    bool left = false;
    for (std::size_t i = 0; i < shown.pieces.size(); ++i) {
        Gtk::Label* piece = shown.pieces[i];
        if (paged) {
            if (!piece->get_visible()) {
                // Shown without its text, which it is given once laid out
                // near the screen (below, on a later frame). Made
                // selectable then: that costs a label its event
                // controllers, and a text of megabytes has thousands of
                // pieces standing in.
                piece->set_size_request(-1, estimatedHeight(shown.markup[i], *shown.text));
                piece->set_visible(true);
                m_column->childChanged(m_shown.pageOf(index));
                ++shownNow;
                left = true;
                continue;
            }
            const bool empty = standsIn(*piece);
            if (empty && within(near, i)) {
                if (!takeRevealBudget(revealCost(shown.markup[i]))) {
                    return true;
                }
                piece->set_size_request(-1, -1);
                piece->set_selectable(true);
                piece->set_markup(shown.markup[i]);
                // A piece standing in is hidden from GTK and, hidden before
                // it was laid out again (the width changed as a classic
                // scroll bar came), keeps the request for a new size GTK
                // does not pass on twice: the pieces are laid out again
                // from here, or the piece stays hidden.
                shown.text->queue_resize();
                ++m_labelsMarked;
                m_column->childChanged(m_shown.pageOf(index));
                ++shownNow;
                // Its height is known once laid out: those after it move.
                left = true;
            } else if (!empty && !within(kept, i)) {
                const int height = piece->get_height();
                piece->set_size_request(-1, height > 0 ? height : estimatedHeight(shown.markup[i], *shown.text));
                piece->set_text("");
            }
            continue;
        }
        if (piece->get_visible()) {
            continue;
        }
        if (!takeRevealBudget(revealCost(shown.markup[i]))) {
            return true;
        }
        piece->set_selectable(true);
        piece->set_markup(shown.markup[i]);
        ++m_labelsMarked;
        piece->set_visible(true);
        m_column->childChanged(m_shown.pageOf(index));
        ++shownNow;
    }
    return left || waiting;
}

} // namespace quillet
