#pragma once

#include "discussion/ReviewSubmissionModel.h"
#include "discussion/SheetHeight.h"
#include "window/EditorLength.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace quillet {

// The modal sheet that previews the local drafts about to be posted, takes
// the summary and the decision, posts the review and reports the outcome.
// The review (number, title, drafts, page link) is read from the preview the
// sheet was opened for; everything that changes while it is open is read
// from the model whenever the model changes. It cannot be closed while the
// review is being submitted.
class ReviewSubmissionSheet : public Gtk::Window {
public:
    ReviewSubmissionSheet(std::shared_ptr<ReviewSubmissionModel> model, ReviewSubmissionPreview preview);

    const ReviewSubmissionPreview& preview() const noexcept { return m_preview; }

    // Opens a result or pull-request link; https links on the hosting
    // service's web host only.
    std::function<void(const std::string&)> openLink;

    // What the "Cancel"/"Close" button and Escape do.
    void cancelButtonTapped();
    // What "Submit to GitHub" and Ctrl+Return do.
    void submitButtonTapped();

    Gtk::Label& heading() { return m_heading; }
    Gtk::Label& countLabel() { return m_count; }
    Gtk::Box& draftRows() { return m_drafts; }
    // The drafts, summary and decision; only the drafts scroll, in their
    // own area.
    Gtk::Widget& form() { return m_form; }
    Gtk::Widget& formArea() { return m_form; }
    Gtk::ScrolledWindow& draftsArea() { return m_scroller; }
    Gtk::TextView& summaryEditor() { return m_summary; }
    Gtk::CheckButton& decisionButton(ReviewSubmissionModel::Decision decision);
    Gtk::Box& resultRow() { return m_result; }
    Gtk::LinkButton& resultLink() { return m_resultLink; }
    Gtk::Label& errorLabel() { return m_error; }
    // The uncertain notice with its pull-request link.
    Gtk::Box& uncertainNotice() { return m_uncertain; }
    Gtk::Label& uncertainLabel() { return m_uncertainText; }
    Gtk::LinkButton& pullRequestLink() { return m_pullRequestLink; }
    Gtk::Button& cancelButton() { return m_cancel; }
    Gtk::Button& submitButton() { return m_submit; }
    // The "Submitting…" progress row.
    Gtk::Box& progress() { return m_progress; }

    static constexpr const char* kUncertainNotice
        = "The result is uncertain. Check GitHub before reopening this sheet to try again.";

private:
    void build();
    void buildForm();
    void buildButtons();
    void refresh();
    void showError();
    void summaryEdited();
    void decisionToggled(ReviewSubmissionModel::Decision decision);
    bool closeRequested();

    std::shared_ptr<ReviewSubmissionModel> m_model;
    const ReviewSubmissionPreview m_preview;

    Gtk::Box m_root{Gtk::Orientation::VERTICAL, 16};
    Gtk::Label m_heading;
    Gtk::Label m_title;
    Gtk::Box m_result{Gtk::Orientation::VERTICAL, 8};
    Gtk::LinkButton m_resultLink;
    Gtk::Box m_form{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label m_count;
    Gtk::ScrolledWindow m_scroller;
    Gtk::Box m_drafts{Gtk::Orientation::VERTICAL, 8};
    Gtk::TextView m_summary;
    std::array<Gtk::CheckButton, 3> m_decisions;
    Gtk::Label m_error;
    EditRefusal m_editRefusal;
    Gtk::Box m_uncertain{Gtk::Orientation::VERTICAL, 4};
    Gtk::Label m_uncertainText{kUncertainNotice};
    Gtk::LinkButton m_pullRequestLink;
    Gtk::Button m_cancel;
    Gtk::Box m_progress{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_spinner;
    Gtk::Button m_submit{"Submit to GitHub"};
    // Set while controls are set from the model, so their change signals
    // are not written back.
    bool m_refreshing = false;
    SheetHeight m_height;
};

} // namespace quillet
