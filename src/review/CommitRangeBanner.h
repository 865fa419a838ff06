#pragma once

#include "review/CommitRangeModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <memory>

namespace quillet {

class ReviewModel;

// The strip above the diff that says which part of the history is shown and
// offers the way back: progress while a range loads, the last range error
// with a retry, the shown range with what line actions it allows, and the
// offer of the changes since the reviewer's last review. Holds no state of
// its own and hides itself when it has nothing to say.
class CommitRangeBanner : public Gtk::Box {
public:
    CommitRangeBanner(std::shared_ptr<ReviewModel> review, std::shared_ptr<CommitRangeModel> ranges);
    ~CommitRangeBanner() override;

    // A range is shown or loading, a range error is pending, or the
    // since-your-review offer stands.
    bool hasContent() const;

private:
    void update();

    void retryClicked();
    void allChangesClicked();
    void showSinceReviewClicked();
    void dismissClicked();

    std::shared_ptr<ReviewModel> m_review;
    std::shared_ptr<CommitRangeModel> m_ranges;

    Gtk::Box m_progress{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_spinner;
    Gtk::Label m_progressLabel{"Loading commit range…"};

    Gtk::Label m_error;
    Gtk::Button m_retry{"Retry range"};

    // A range is shown.
    Gtk::Box m_active{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label m_activeTitle;
    Gtk::Label m_lineActions;
    Gtk::Label m_baseMergeWarning{"Git could not remove base merges; this range includes their changes."};
    Gtk::Button m_activeAllChanges{"All changes"};

    // The since-your-review offer.
    Gtk::Box m_offer{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label m_offerTitle;
    Gtk::Box m_offerButtons{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button m_showSinceReview{"Show changes since your review"};
    Gtk::Button m_dismiss{"Dismiss"};

    // The way back after a failed first load.
    Gtk::Button m_errorAllChanges{"All changes"};
};

} // namespace quillet
