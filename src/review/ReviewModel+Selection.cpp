// Which lines the reviewer may act on in what the window shows, how a
// selection from the diff page enters the model, and how other parts of the
// window ask the page to show lines.

#include "review/ReviewModel.h"

namespace quillet {

bool ReviewModel::allowsLineActions(const LineSelection& selection) const
{
    if (m_displayLoading || whitespaceHidden() || m_ranges->loading()) {
        return false;
    }
    // The lines must exist in the variant shown and in the pull request's own
    // diff: a range may hold lines the pull request no longer has.
    if (!m_snapshot.accepts(selection)) {
        return false;
    }
    // Without a variant the shown snapshot is the pull request's own; spare
    // the copy, this rule is asked for every card at every push.
    if ((m_ranges->active() || m_whitespaceDiff) && !displayedSnapshot()->accepts(selection)) {
        return false;
    }
    const std::string mode = commentMode();
    if (mode == "full") {
        return true;
    }
    return mode == "new-side" && selection.side == LineSelection::Side::right;
}

void ReviewModel::selectionChanged(std::optional<LineSelection> selection)
{
    if (!selection) {
        m_selection.reset();
        notify(ReviewConcern::selection);
    } else {
        // The file follows the selection even when the lines stay refused.
        if (displayedSnapshot()->accepts(*selection)) {
            setSelectedPath(selection->path);
        }
        if (allowsLineActions(*selection)) {
            m_selection = std::move(selection);
        } else {
            m_selection.reset();
            // A range that is still loading refuses everything for a moment;
            // that is no reason to tell the reviewer off.
            if (!m_ranges->loading()) {
                m_status = whitespaceHidden() ? kLineActionsRefusedForWhitespace : kLineActionsRefused;
            }
        }
        notify(ReviewConcern::selection | ReviewConcern::status);
    }
    reportView();
}

void ReviewModel::focus(const LineSelection& selection)
{
    if (!m_snapshot.accepts(selection)) {
        return;
    }
    m_overview->setVisible(false);
    if (!allowsLineActions(selection)) {
        m_ranges->showAllChanges();
    }
    if (!allowsLineActions(selection)) {
        return;
    }
    selectionChanged(selection);
    m_agentFocus = selection;
    ++m_focusSequence;
    notify(ReviewConcern::selection);
}

} // namespace quillet
