#pragma once

#include "discussion/SheetHeight.h"
#include "discussion/ThreadReplyModel.h"
#include "window/EditorLength.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

namespace quillet {

// The modal composer in which the reviewer answers one review thread; the
// reply is posted to GitHub at once. The thread, the pull request and the
// page link are read from the preview the sheet was opened for; the reply
// and the fate of its post from the model whenever it changes. Comments are
// shown as plain text. It cannot be closed while the reply is being posted.
class ThreadReplySheet : public Gtk::Window {
public:
    ThreadReplySheet(std::shared_ptr<ThreadReplyModel> model, ThreadReplyPreview preview);

    const ThreadReplyPreview& preview() const noexcept { return m_preview; }

    // Opens the pull request's page; https links on the hosting service's
    // web host only.
    std::function<void(const std::string&)> openLink;

    // What the "Cancel"/"Close" button and Escape do.
    void cancelButtonTapped();
    // What "Post reply to GitHub" and Ctrl+Return do.
    void postButtonTapped();

    Gtk::Label& location() { return m_location; }
    // The first comment's author and body; absent for a thread without comments.
    Gtk::Box& firstComment() { return m_comment; }
    Gtk::TextView& editor() { return m_editor; }
    Gtk::Label& editorNote() { return m_note; }
    Gtk::Box& postedRow() { return m_posted; }
    Gtk::Label& postedText() { return m_postedText; }
    Gtk::Label& errorLabel() { return m_error; }
    Gtk::Label& uncertainLabel() { return m_uncertain; }
    Gtk::LinkButton& pageLink() { return m_link; }
    Gtk::Button& cancelButton() { return m_cancel; }
    Gtk::Button& postButton() { return m_post; }
    // The "Posting…" progress row.
    Gtk::Box& progress() { return m_progress; }

    static constexpr const char* kUncertainNotice
        = "The result is uncertain. Check GitHub before reopening this composer to try again.";
    static constexpr const char* kLiveNote
        = "Posts immediately to GitHub. This reply is separate from your local drafts.";
    static constexpr const char* kOfflineNote = "Offline preview. Open a live PR to post a reply.";

private:
    void build();
    void buildContent();
    void buildButtons();
    void refresh();
    void showError();
    void bodyEdited();
    bool closeRequested();

    std::shared_ptr<ThreadReplyModel> m_model;
    const ThreadReplyPreview m_preview;

    Gtk::Box m_root{Gtk::Orientation::VERTICAL, 14};
    Gtk::Label m_location;
    Gtk::ScrolledWindow m_scroller;
    Gtk::Box m_content{Gtk::Orientation::VERTICAL, 12};
    Gtk::Box m_comment{Gtk::Orientation::VERTICAL, 4};
    Gtk::Box m_compose{Gtk::Orientation::VERTICAL, 6};
    Gtk::ScrolledWindow m_editorFrame;
    Gtk::TextView m_editor;
    Gtk::Label m_note;
    Gtk::Box m_posted{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label m_postedText;
    Gtk::Label m_error;
    EditRefusal m_editRefusal;
    Gtk::Label m_uncertain{kUncertainNotice};
    Gtk::LinkButton m_link;
    Gtk::Button m_cancel;
    Gtk::Box m_progress{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_spinner;
    Gtk::Button m_post{"Post reply to GitHub"};
    // Set while controls are set from the model, so their change signals
    // are not written back.
    bool m_refreshing = false;
    SheetHeight m_height;
};

} // namespace quillet
