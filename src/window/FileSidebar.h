#pragma once

#include "core/DiffRecords.h"
#include "review/FileReviewFilter.h"

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/togglebutton.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {

class ChangedFilesOutline;
class ReviewModel;

// The review window's sidebar column: file and viewed counts, line totals,
// the All/Unviewed filter and the viewed-state sync status above the
// changed-file outline (or its empty state, or the load of the pull request
// while a review window waits for it), the commit picker below. It
// keeps no state of its own: it redraws from the model on every change.
class FileSidebar : public Gtk::Box {
public:
    explicit FileSidebar(std::shared_ptr<ReviewModel> model);
    ~FileSidebar() override;

    FileSidebar(const FileSidebar&) = delete;
    FileSidebar& operator=(const FileSidebar&) = delete;

    // The priority at which a new outline is placed: after the idle work of
    // Glib::PRIORITY_HIGH_IDLE (the page's updates), before the frame.
    static constexpr int kPlaceOutlinePriority = G_PRIORITY_HIGH_IDLE + 10;
    static_assert(kPlaceOutlinePriority < GDK_PRIORITY_REDRAW);

    // The outline while the tree has files; none while the empty state shows.
    const std::shared_ptr<ChangedFilesOutline>& outline() const noexcept { return m_outline; }

    std::string countsText() const { return m_counts.get_text(); }
    std::string totalsText() const { return m_totals.get_text(); }
    Gtk::ToggleButton& filterButton(FileReviewFilter filter)
    {
        return filter == FileReviewFilter::all ? m_filterAll : m_filterUnviewed;
    }
    bool showsEmptyState() const { return m_empty.get_visible(); }
    // The empty state's spinner, while the pull request loads.
    bool showsLoading() const { return m_emptySpinner.get_visible(); }
    std::string emptyText() const { return m_emptyText.get_text(); }
    Gtk::Button& showAllButton() { return m_showAll; }

    // "+120 −45", with the whole pull request's figures while a commit range
    // is shown.
    static std::string totalsLine(const std::vector<DiffFile>& displayedFiles, const std::vector<DiffFile>& prFiles,
                                  bool rangeActive);

private:
    void refresh();
    void filterToggled(FileReviewFilter filter);

    std::shared_ptr<ReviewModel> m_model;
    Gtk::Box m_header{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label m_counts;
    Gtk::Label m_totals;
    Gtk::Box m_filter{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::ToggleButton m_filterAll{"All"};
    Gtk::ToggleButton m_filterUnviewed{"Unviewed"};
    Gtk::Box m_syncing{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_syncSpinner;
    Gtk::Box m_syncError{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Box m_syncErrorLabel{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button m_retry{"Retry"};
    // Where the pull-request overview row goes.
    Gtk::Box m_overviewSlot{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box m_outlineSlot{Gtk::Orientation::VERTICAL, 0};
    std::shared_ptr<ChangedFilesOutline> m_outline;
    // Places a new outline's list in the sidebar on the loop's next turn,
    // ahead of the next frame: the list builds its first rows of a large
    // pull request then, and not in the same turn as the install that
    // brought the files.
    sigc::connection m_placeOutline;
    Gtk::Box m_empty{Gtk::Orientation::VERTICAL, 8};
    Gtk::Spinner m_emptySpinner;
    Gtk::Label m_emptyText;
    Gtk::Button m_showAll{"Show all files"};
    Gtk::Separator m_divider{Gtk::Orientation::HORIZONTAL};
};

} // namespace quillet
