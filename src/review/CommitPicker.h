#pragma once

#include "review/CommitRangeModel.h"
#include "core/CommitRangeRecords.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;

// The commit list's scroller, as tall as its rows at the width it gets (up
// to its largest content height). GTK measures a scroller's child for its
// natural height without a width, where every title takes one line: laid out
// at the sidebar's width, titles of two lines overran that height and the
// last rows were cut by the list's end.
class CommitListScroller : public Gtk::ScrolledWindow {
protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
};

// The sidebar's foot: one header line naming the part of the pull request's
// history the window shows and, when opened, the list to choose another part
// (All changes, since the last review, a run of checked commits). Holds no
// state of its own; everything shown follows the review and commit-range
// models, and every action is one of the commit-range model's operations.
class CommitPicker : public Gtk::Box {
public:
    CommitPicker(std::shared_ptr<ReviewModel> review, std::shared_ptr<CommitRangeModel> ranges);
    ~CommitPicker() override;

private:
    // One checkable line of the commit list.
    struct CommitRow {
        std::string sha;
        Gtk::Button* button = nullptr;
        Gtk::Image* mark = nullptr;
    };

    void update();
    void rebuildRows(const std::vector<ReviewCommit>& commits);
    void updateRows(bool live);

    void headerClicked();
    void allChangesClicked();
    void sinceReviewClicked();
    void baseMergesToggled();
    void refreshClicked();
    void commitClicked(const std::string& sha);

    std::shared_ptr<ReviewModel> m_review;
    std::shared_ptr<CommitRangeModel> m_ranges;

    // The open picker: its choices and toggles, then the commits, which
    // alone scroll, so that several of them show at once.
    Gtk::Box m_expanded{Gtk::Orientation::VERTICAL, 0};
    CommitListScroller m_scroller;
    Gtk::Separator m_listDivider{Gtk::Orientation::HORIZONTAL};
    Gtk::Box m_list{Gtk::Orientation::VERTICAL, 6};
    Gtk::Button m_allChanges{"All changes"};
    Gtk::Button m_sinceReview{"Since your last review"};
    Gtk::Label m_reviewStatus;
    Gtk::Label m_reviewState;
    Gtk::Separator m_toggleDivider{Gtk::Orientation::HORIZONTAL};
    Gtk::CheckButton m_baseMerges{"Show base merges"};
    Gtk::Box m_catalogProgress{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_catalogSpinner;
    Gtk::Label m_catalogProgressLabel{"Loading commits…"};
    Gtk::Label m_catalogError;
    Gtk::Label m_incomplete;
    Gtk::Button m_refresh{"Refresh commits"};
    Gtk::Box m_rows{Gtk::Orientation::VERTICAL, 2};
    Gtk::Label m_hint{"Checked commits form one continuous range."};

    Gtk::Button m_header;
    Gtk::Box m_headerRow{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image m_chevron;
    Gtk::Label m_headerLabel;
    Gtk::Spinner m_rangeSpinner;

    // The commits the rows were built for, to rebuild only when they change.
    std::vector<ReviewCommit> m_rowCommits;
    std::vector<CommitRow> m_commitRows;
};

} // namespace quillet
