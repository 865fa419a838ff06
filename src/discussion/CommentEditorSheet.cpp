/*
 * Builds the modal editor window for one draft or note and keeps a working copy of it in m_edited.
 * Each text change updates that copy, passes the new body to the model with the editor's id, and
 * refreshes the controls. Saving hands the copy to the model, and cancelling or closing only asks
 * the model to drop the editor. The window never closes itself, so its owner must remove it once
 * the model has let go. The model's saving flag decides what is usable, and whoever changes that
 * state has to get refresh() called.
 */
#include "discussion/CommentEditorSheet.h"

#include "core/Task.h"
#include "core/UnicodeText.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/ReviewDataModel.h"
#include "discussion/SheetPresenter.h"
#include "window/AccessibleLabel.h"
#include "window/DialogShortcuts.h"
#include "window/EditorWrap.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

namespace quillet {

namespace {

// The width is both the default and the minimum; the height is left at -1, so the window takes
// what its content needs.
constexpr int kSheetWidth = 480;
constexpr int kEditorMinimumHeight = 180;
constexpr int kTextInset = 6;
// The bar separates alternative triggers. Keypad Enter has its own key name, so it is listed
// beside Return.
constexpr const char* kSaveKeys = "<Control>Return|<Control>KP_Enter";

} // namespace

// The presence of recordID, not the body, tells editing from composing: a draft with a recordID
// gives "Edit local draft", even when its text is empty.
std::string CommentEditorSheet::title(const CommentEditor& editor)
{
    if (editor.kind == CommentEditor::Kind::note) {
        return editor.recordID ? "Edit private note" : "New private note";
    }
    return editor.recordID ? "Edit local draft" : "New local draft";
}

// The buffer is filled and read back before bodyChanged is connected, so opening the editor is not
// reported to the model as typing.
CommentEditorSheet::CommentEditorSheet(Gtk::Window& parent, std::shared_ptr<ReviewDataModel> details,
                                       CommentEditor editor)
    : m_details(std::move(details))
    , m_edited(std::move(editor))
{
    installInspectorStyle();
    const bool note = m_edited.kind == CommentEditor::Kind::note;
    attachSheet(*this, parent);
    set_title(title(m_edited));
    set_default_size(kSheetWidth, -1);
    add_css_class("comment-editor");

    m_content.add_css_class("editor-sheet");
    m_content.set_size_request(kSheetWidth, -1);
    m_title.set_text(title(m_edited));
    m_title.add_css_class("title-2");
    m_title.set_xalign(0);
    m_content.append(m_title);
    m_content.append(*linesLabel(m_edited.selection.label(), true));

    m_text.get_buffer()->set_text(m_edited.body);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    setUpEditor(m_text, *scroller, m_editRefusal.keeper([this] { showError(); }));
    // The editor cuts a run of marks too long to lay out, and says so: what
    // it holds is what a save keeps.
    m_edited.body = m_text.get_buffer()->get_text();
    // Tab moves the focus on to the buttons instead of putting a tab character in the text.
    m_text.set_accepts_tab(false);
    // The text keeps off the area's border; a text view draws no padding
    // of its style's "text" node.
    m_text.set_left_margin(kTextInset);
    m_text.set_right_margin(kTextInset);
    m_text.set_top_margin(kTextInset);
    m_text.set_bottom_margin(kTextInset);
    setAccessibleLabel(m_text, note ? "Private note" : "Draft comment");
    scroller->set_min_content_height(kEditorMinimumHeight);
    scroller->set_vexpand(true);
    scroller->add_css_class("editor-body");
    m_content.append(*scroller);
    m_text.get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &CommentEditorSheet::bodyChanged));

    m_restored.set_text("Your unsaved text from before is back.");
    m_restored.add_css_class("caption");
    m_restored.set_xalign(0);
    // Read once, when the window is built; refresh() leaves this line as it is, so it stays while
    // the reviewer types.
    m_restored.set_visible(m_details->editorRestored());
    m_content.append(m_restored);
    m_error.add_css_class("inspector-error");
    m_error.set_selectable(true);
    m_error.set_wrap(true);
    m_error.set_xalign(0);
    m_content.append(m_error);
    m_content.append(*captionLabel(note ? "Saved privately for this PR. Never submitted to GitHub."
                                        : "Saved locally until you submit a review."));

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    m_cancel.signal_clicked().connect(sigc::mem_fun(*this, &CommentEditorSheet::cancelButtonTapped));
    buttons->append(m_cancel);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    buttons->append(*spacer);
    buttons->append(m_spinner);
    m_save.set_label(note ? "Save note" : "Save draft");
    m_save.add_css_class("suggested-action");
    m_save.set_tooltip_text("Ctrl+Return");
    m_save.signal_clicked().connect(sigc::mem_fun(*this, &CommentEditorSheet::saveButtonTapped));
    buttons->append(m_save);
    m_content.append(*buttons);
    set_child(m_content);

    // Ctrl+Return saves before the text view turns it into a line break.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(kSaveKeys),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  saveButtonTapped();
                                  // Reports the key as handled even when the save was declined, so
                                  // a blank text does not gain a line break from Ctrl+Return.
                                  return true;
                              })));
    add_controller(shortcuts);
    // Escape and Ctrl+W ask the window to close: a cancel, refused while saving.
    addCloseShortcuts(*this);
    // Connected ahead of GTK's own handler, so that the true from closeRequested stops the default
    // close.
    signal_close_request().connect(sigc::mem_fun(*this, &CommentEditorSheet::closeRequested), false);

    refresh();
    m_text.grab_focus();
}

// Can be called at any time, as it derives every control's state afresh. While a save runs the
// text is locked too, so the body on screen stays the one that was sent.
void CommentEditorSheet::refresh()
{
    const bool saving = m_details->saving();
    m_text.set_sensitive(!saving);
    m_cancel.set_sensitive(!saving);
    m_spinner.set_visible(saving);
    m_spinner.set_spinning(saving);
    set_deletable(!saving);
    // Judged on a trimmed copy: a body of two spaces and a line break counts as blank and cannot
    // be saved, while the spaces around real text stay in m_edited.
    const bool blank = unicode::trimWhitespaceAndNewlines(m_edited.body).empty();
    m_save.set_sensitive(!saving && !blank);
    showError();
}

void CommentEditorSheet::showError()
{
    // A refused edit is told until the text changes; the save's error is
    // still there after.
    const auto error = m_editRefusal.over(m_details->editorError());
    m_error.set_visible(error.has_value());
    // This runs on each keystroke through refresh(), so the selectable label is only written when
    // its message differs.
    if (std::string(m_error.get_text()) != error.value_or("")) {
        m_error.set_text(error.value_or(""));
    }
}

void CommentEditorSheet::bodyChanged()
{
    // The copy is updated before refresh(), which decides from it whether Save is enabled.
    m_edited.body = m_text.get_buffer()->get_text();
    m_details->editorBodyChanged(m_edited.id, m_edited.body);
    refresh();
}

void CommentEditorSheet::saveButtonTapped()
{
    // The shortcut arrives here without passing through the button, so the button's state is
    // checked by hand. That one test covers both a running save and a blank body.
    if (!m_save.get_sensitive()) {
        return;
    }
    spawn(m_details->saveButtonTapped(m_edited));
}

void CommentEditorSheet::cancelButtonTapped()
{
    if (!m_details->saving()) {
        m_details->cancelEditor(m_edited.id);
    }
}

bool CommentEditorSheet::closeRequested()
{
    // The inspector takes the window away once the model has no editor.
    cancelButtonTapped();
    // The close is refused in both cases: during a save nothing happens, otherwise the model has
    // been asked to cancel and the window goes away from outside.
    return true;
}

} // namespace quillet
