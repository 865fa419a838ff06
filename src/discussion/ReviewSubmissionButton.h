#pragma once

#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/SheetPresenter.h"

#include <gtkmm/button.h>

#include <memory>

namespace quillet {

class ReviewModel;

// The review window's "Submit review" toolbar button. It asks the review
// model to open the submission sheet (which reloads the drafts first) and
// presents the sheet for the submission model's preview. Disabled on an
// offline review, while the review model is busy and while a review is
// being submitted.
class ReviewSubmissionButton : public Gtk::Button {
public:
    explicit ReviewSubmissionButton(std::shared_ptr<ReviewModel> review);

    // The sheet on screen, if any.
    ReviewSubmissionSheet* sheet() const { return m_sheets->sheet(); }

private:
    void refresh();

    std::shared_ptr<ReviewModel> m_review;
    std::shared_ptr<ReviewSubmissionModel> m_submission;
    std::unique_ptr<SheetPresenter<ReviewSubmissionModel, ReviewSubmissionSheet>> m_sheets;
};

} // namespace quillet
