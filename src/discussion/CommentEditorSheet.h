#pragma once

#include "discussion/CommentEditor.h"
#include "window/EditorLength.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

namespace quillet {

class ReviewDataModel;

// The draft and note editor: a modal window over the review window, built
// for one opening of the editor (one CommentEditor id). It edits its own
// copy of the text, tells the model what is typed (so text a review change
// closes it on is offered again), saves through the model and shows the
// model's save state. Escape or closing the window cancels, Ctrl+Return
// saves, Return starts a new line; nothing closes it while a save runs.
class CommentEditorSheet : public Gtk::Window {
public:
    CommentEditorSheet(Gtk::Window& parent, std::shared_ptr<ReviewDataModel> details, CommentEditor editor);

    const std::string& editorID() const noexcept { return m_edited.id; }
    // Reads the model's saving flag and save failure again.
    void refresh();
    void showError();

    void saveButtonTapped();
    void cancelButtonTapped();

    Gtk::TextView& textView() { return m_text; }
    Gtk::Button& saveButton() { return m_save; }
    Gtk::Button& cancelButton() { return m_cancel; }
    std::string titleText() const { return m_title.get_text(); }
    std::string errorText() const { return m_error.get_visible() ? std::string(m_error.get_text()) : ""; }
    // Shown when the editor opened on text kept from an earlier, unsaved one.
    bool showsRestoredNote() const { return m_restored.get_visible(); }

    // "New local draft", "Edit private note" …
    static std::string title(const CommentEditor& editor);

private:
    void bodyChanged();
    bool closeRequested();

    std::shared_ptr<ReviewDataModel> m_details;
    CommentEditor m_edited;
    Gtk::Box m_content{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label m_title;
    Gtk::TextView m_text;
    Gtk::Label m_restored;
    Gtk::Label m_error;
    EditRefusal m_editRefusal;
    Gtk::Button m_cancel{"Cancel"};
    Gtk::Spinner m_spinner;
    Gtk::Button m_save;
};

} // namespace quillet
