// The groups the pieces of a long inline text are held in (see
// TranscriptPieces): where each piece goes, how the groups are placed over
// their pieces, and which of them draw.

#include "agent/TranscriptLabel.h"

#include <gtkmm/snapshot.h>

#include <algorithm>

namespace quillet {

namespace {

// How many pieces a group of `level` holds when full.
constexpr std::size_t piecesUnder(std::size_t level)
{
    std::size_t pieces = TranscriptPieces::kPiecesPerGroup;
    for (std::size_t at = 0; at < level; ++at) {
        pieces *= TranscriptPieces::kPiecesPerGroup;
    }
    return pieces;
}

} // namespace

TranscriptPieces::Group::Group(TranscriptPieces& pieces, std::size_t level, std::size_t index)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , level(level)
    , index(index)
    , m_pieces(pieces)
{
    // Placed by the pieces' flow, not by a layout manager.
    gtk_widget_set_layout_manager(Gtk::Widget::gobj(), nullptr);
}

void TranscriptPieces::Group::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot)
{
    m_pieces.snapshotGroup(*this, snapshot->gobj());
}

std::pair<std::size_t, std::size_t> TranscriptPieces::groupPieces(std::size_t level, std::size_t index) const
{
    // The first kPiecesPerGroup pieces are the box's own children; the
    // groups hold those after them.
    const std::size_t first = kPiecesPerGroup + index * piecesUnder(level);
    return {first, std::min(m_pieces.size(), first + piecesUnder(level))};
}

void TranscriptPieces::appendPiece(Gtk::Widget& piece)
{
    const std::size_t at = m_pieces.size();
    m_pieces.push_back(piece.gobj());
    if (at < kPiecesPerGroup) {
        append(piece);
        return;
    }
    const std::size_t inGroups = at - kPiecesPerGroup;
    Gtk::Box* parent = this;
    for (std::size_t level = kPieceGroupLevels; level-- > 0;) {
        const std::size_t index = inGroups / piecesUnder(level);
        auto& groups = m_groups[level];
        if (index == groups.size()) {
            groups.push_back(Gtk::make_managed<Group>(*this, level, index));
            parent->append(*groups.back());
        }
        parent = groups[index];
    }
    parent->append(piece);
}

void TranscriptPieces::removeLastPiece()
{
    if (m_pieces.empty()) {
        return;
    }
    GtkWidget* piece = m_pieces.back();
    m_pieces.pop_back();
    gtk_box_remove(GTK_BOX(gtk_widget_get_parent(piece)), piece);
    const std::size_t at = m_pieces.size();
    if (at < kPiecesPerGroup) {
        return;
    }
    // The groups it was the first piece of are empty now.
    const std::size_t inGroups = at - kPiecesPerGroup;
    for (std::size_t level = 0; level < kPieceGroupLevels && inGroups % piecesUnder(level) == 0; ++level) {
        Group* group = m_groups[level].back();
        m_groups[level].pop_back();
        std::erase(m_partlyDrawn, group);
        GtkWidget* widget = GTK_WIDGET(group->gobj());
        gtk_box_remove(GTK_BOX(gtk_widget_get_parent(widget)), widget);
    }
}

void TranscriptPieces::placePieces(int width, const std::vector<Placing>& placing)
{
    // Each group spans its pieces, from the top of the first placed to the
    // bottom of the lowest; one with none placed has no height, where the
    // one before it ends.
    struct Span {
        int top = 0;
        int bottom = 0;
    };
    std::array<std::vector<Span>, kPieceGroupLevels> spans;
    int end = 0;
    for (std::size_t index = 0; index < std::min(kPiecesPerGroup, m_places.size()); ++index) {
        end = std::max(end, m_places[index].top + m_places[index].height);
    }
    for (std::size_t level = 0; level < kPieceGroupLevels; ++level) {
        spans[level].resize(m_groups[level].size());
        int below = end;
        for (std::size_t index = 0; index < m_groups[level].size(); ++index) {
            Span span{below, below};
            bool any = false;
            const auto add = [&](int top, int bottom) {
                span.top = any ? std::min(span.top, top) : top;
                span.bottom = any ? std::max(span.bottom, bottom) : bottom;
                any = true;
            };
            if (level == 0) {
                const auto [from, to] = groupPieces(0, index);
                for (std::size_t piece = from; piece < std::min(to, m_places.size()); ++piece) {
                    if (m_places[piece].height > 0) {
                        add(m_places[piece].top, m_places[piece].top + m_places[piece].height);
                    }
                }
            } else {
                const std::size_t from = index * kPiecesPerGroup;
                for (std::size_t sub = from; sub < std::min(from + kPiecesPerGroup, spans[level - 1].size()); ++sub) {
                    if (spans[level - 1][sub].bottom > spans[level - 1][sub].top) {
                        add(spans[level - 1][sub].top, spans[level - 1][sub].bottom);
                    }
                }
            }
            spans[level][index] = span;
            below = span.bottom;
        }
    }
    // From the top level down: GTK places a child within its parent's
    // place.
    for (std::size_t level = kPieceGroupLevels; level-- > 0;) {
        for (std::size_t index = 0; index < m_groups[level].size(); ++index) {
            const int parentTop = level + 1 < kPieceGroupLevels ? spans[level + 1][index / kPiecesPerGroup].top : 0;
            const Span& span = spans[level][index];
            GtkWidget* group = GTK_WIDGET(m_groups[level][index]->gobj());
            int minimum = 0;
            int natural = 0;
            gtk_widget_measure(group, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
            const GtkAllocation allocation = {0, span.top - parentTop, width, span.bottom - span.top};
            gtk_widget_size_allocate(group, &allocation, -1);
        }
    }
    for (const Placing& piece : placing) {
        const int parentTop
            = piece.index < kPiecesPerGroup ? 0 : spans[0][(piece.index - kPiecesPerGroup) / kPiecesPerGroup].top;
        placeChild(m_pieces[piece.index], piece.top - parentTop, width, piece.height);
    }
}

void TranscriptPieces::snapshotGroup(Group& group, GtkSnapshot* snapshot)
{
    const auto [from, to] = groupPieces(group.level, group.index);
    const std::size_t first = std::max(from, m_drawFirst);
    const std::size_t end = std::min(to, m_drawEnd);
    if ((first > from || end < to)
        && std::find(m_partlyDrawn.begin(), m_partlyDrawn.end(), &group) == m_partlyDrawn.end()) {
        // GTK keeps what it drew, which a scroll makes stale.
        m_partlyDrawn.push_back(&group);
    }
    GtkWidget* self = GTK_WIDGET(group.gobj());
    if (group.level == 0) {
        for (std::size_t index = first; index < end; ++index) {
            if (drawable(index)) {
                gtk_widget_snapshot_child(self, m_pieces[index], snapshot);
            }
        }
        return;
    }
    const auto& below = m_groups[group.level - 1];
    const std::size_t firstSub = group.index * kPiecesPerGroup;
    for (std::size_t sub = firstSub; sub < std::min(firstSub + kPiecesPerGroup, below.size()); ++sub) {
        const auto [subFrom, subTo] = groupPieces(group.level - 1, sub);
        if (subFrom < end && subTo > first) {
            gtk_widget_snapshot_child(self, GTK_WIDGET(below[sub]->gobj()), snapshot);
        }
    }
}

} // namespace quillet
