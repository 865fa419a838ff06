/*
 * Ties a toolbar button to two models. A click starts the review model's task, and the sheet
 * presenter works from the submission model. Change signals from both models lead to the same
 * refresh(), which works out the button's sensitivity afresh from their current state.
 */
#include "discussion/ReviewSubmissionButton.h"

#include "core/Task.h"
#include "review/ReviewModel.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace quillet {

ReviewSubmissionButton::ReviewSubmissionButton(std::shared_ptr<ReviewModel> review)
    : m_review(std::move(review))
    , m_submission(m_review->submission())
{
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("mail-send-symbolic");
    content->append(*icon);
    content->append(*Gtk::make_managed<Gtk::Label>("Submit review"));
    set_child(*content);
    set_tooltip_text("Preview and submit your review to GitHub");
    signal_clicked().connect([this] { spawn(m_review->reviewButtonTapped()); });

    // The window is looked up at the time of use because get_root() is still null here: the button
    // has no parent during its own construction.
    m_sheets = std::make_unique<SheetPresenter<ReviewSubmissionModel, ReviewSubmissionSheet>>(
        m_submission, [this] { return dynamic_cast<Gtk::Window*>(get_root()); });
    // A preview opened before the button had a window is shown once it has.
    signal_map().connect([this] { m_sheets->refresh(); });

    m_review->observe(ReviewConcern::snapshot | ReviewConcern::status, *this,
                      sigc::mem_fun(*this, &ReviewSubmissionButton::refresh));
    m_submission->signalChanged().connect(sigc::mem_fun(*this, &ReviewSubmissionButton::refresh));
    // Sets the first state, before either model has signalled.
    refresh();
}

void ReviewSubmissionButton::refresh()
{
    set_sensitive(m_review->live() && !m_review->busy() && !m_submission->submitting());
}

} // namespace quillet
