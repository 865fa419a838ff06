/*
 * Builds the window in which one thread is answered and keeps it in step with the reply model. The
 * widgets are put together once from the preview; refresh() then sets what depends on the post
 * whenever the model signals. Typing goes the other way, from the buffer through bodyEdited() to
 * the model, whose signal leads back into refresh(). Buttons, keys and the window's close request
 * end in the same two methods, which check the model again before they act.
 */
#include "discussion/ThreadReplySheet.h"

#include "core/Task.h"
#include "core/UnicodeText.h"
#include "discussion/HostingLink.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/SheetShortcuts.h"
#include "discussion/SheetStyle.h"
#include "window/AccessibleLabel.h"
#include "window/EditorWrap.h"

#include <gtkmm/separator.h>

namespace quillet {

namespace {

constexpr int kReplyWidth = 540;
constexpr int kReplyMinimumHeight = 330;
// The content scrolls beyond this, which keeps the sheet under 650 pixels.
constexpr int kContentMaximumHeight = 460;
constexpr int kReplyEditorMinimumHeight = 160;
// A long reply scrolls in the editor instead of growing the sheet past the
// screen.
constexpr int kReplyEditorMaximumHeight = 360;
// What the sheet shows of the thread's file path and its first comment's
// author, as the hosting service gave them.
constexpr std::size_t kReplyPathCharacters = 300;
constexpr std::size_t kReplyAuthorCharacters = 80;

} // namespace

ThreadReplySheet::ThreadReplySheet(std::shared_ptr<ThreadReplyModel> model, ThreadReplyPreview preview)
    : openLink(openHostingWebLink)
    , m_model(std::move(model))
    , m_preview(std::move(preview))
    , m_height(*this, kReplyWidth, kReplyMinimumHeight)
{
    installSheetStyle();
    build();
    // Connected before the first refresh(), which fills in what build() leaves open, such as the
    // label of the cancel button.
    m_model->signalChanged().connect(sigc::mem_fun(*this, &ThreadReplySheet::refresh));
    refresh();
}

void ThreadReplySheet::build()
{
    set_title("Reply to review thread");
    add_css_class("write-sheet");
    set_resizable(false);
    set_default_size(kReplyWidth, -1);

    m_root.set_margin(20);
    auto* heading = sheetText("Reply to review thread", "title-2");
    m_root.append(*heading);
    m_location.set_text("PR #" + std::to_string(m_preview.scope.prNumber) + " \u00B7 "
                        + unicode::displayLine(m_preview.thread.path, kReplyPathCharacters));
    wrapToSheet(m_location);
    m_location.add_css_class("caption");
    m_location.add_css_class("monospace");
    m_location.set_selectable(true);
    // Selectable with the mouse, but never given the focus, which would show
    // it all selected whenever the editor is disabled.
    m_location.set_focusable(false);
    m_root.append(m_location);

    buildContent();
    buildButtons();
    set_child(m_root);

    // The keys call the same methods as the buttons but bypass the buttons' own disabled state, so
    // those methods test for it themselves.
    addSheetShortcuts(
        *this, [this] { postButtonTapped(); }, [this] { cancelButtonTapped(); });
    signal_close_request().connect(sigc::mem_fun(*this, &ThreadReplySheet::closeRequested), false);
    // Otherwise the selectable location takes the focus, all of it selected.
    set_focus(m_editor);
}

void ThreadReplySheet::buildContent()
{
    // Only the first comment: it says what the thread is about.
    const auto& comments = m_preview.thread.comments;
    m_comment.set_visible(!comments.empty());
    if (!comments.empty()) {
        m_comment.append(
            *sheetText(unicode::displayLine(comments.front().author, kReplyAuthorCharacters), "comment-author"));
        auto* body = sheetText(cutPreview(comments.front().body.str(), "the whole comment is in the Threads tab"));
        body->set_selectable(true);
        body->set_focusable(false);
        m_comment.append(*body);
    }
    m_content.append(m_comment);
    m_content.append(*Gtk::make_managed<Gtk::Separator>());

    m_posted.append(*labelledIcon("emblem-ok-symbolic", "Reply posted", "posted-mark"));
    wrapToSheet(m_postedText);
    m_postedText.set_selectable(true);
    m_postedText.set_focusable(false);
    m_posted.append(m_postedText);
    m_content.append(m_posted);

    m_editorFrame.add_css_class("editor-frame");
    // A refused edit is not part of the model's state, so the keeper gets a callback that redraws
    // the error label directly instead of waiting for a model signal.
    setUpEditor(m_editor, m_editorFrame, m_editRefusal.keeper([this] { showError(); }));
    m_editor.set_accepts_tab(false);
    m_editor.set_hexpand(true);
    setAccessibleLabel(m_editor, "Thread reply");
    m_editor.get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &ThreadReplySheet::bodyEdited));
    // Together with the next two settings this makes the frame follow its text: a text 250 pixels
    // tall gets a frame of 250, a short one 160, and one of 600 gets 360 and scrolls.
    m_editorFrame.set_min_content_height(kReplyEditorMinimumHeight);
    m_editorFrame.set_max_content_height(kReplyEditorMaximumHeight);
    m_editorFrame.set_propagate_natural_height(true);
    m_editorFrame.set_hexpand(true);
    m_compose.append(m_editorFrame);
    // Chosen once, since the preview is constant for the sheet's life; canPost() keeps the post
    // button disabled for an offline one.
    m_note.set_text(m_preview.live ? kLiveNote : kOfflineNote);
    wrapToSheet(m_note);
    m_note.add_css_class("caption");
    m_note.add_css_class("dim-label");
    m_compose.append(m_note);
    m_content.append(m_compose);

    wrapToSheet(m_error);
    m_error.set_selectable(true);
    m_error.set_focusable(false);
    m_error.add_css_class("sheet-error");
    m_content.append(m_error);
    wrapToSheet(m_uncertain);
    m_content.append(m_uncertain);

    m_link.set_halign(Gtk::Align::START);
    m_link.set_visible(m_preview.url.has_value());
    // Connected ahead of GTK's own handler, and returning true stops that one, which would open
    // the button's URI itself; the address comes from the preview instead.
    m_link.signal_activate_link().connect(
        [this] {
            if (m_preview.url && openLink) {
                openLink(*m_preview.url);
            }
            return true;
        },
        false);
    m_content.append(m_link);

    // No horizontal scrolling, so the texts have to wrap; vertically the content takes its natural
    // height up to the maximum.
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_propagate_natural_height(true);
    m_scroller.set_max_content_height(kContentMaximumHeight);
    m_scroller.set_vexpand(true);
    m_scroller.set_child(m_content);
    m_root.append(m_scroller);
}

void ThreadReplySheet::buildButtons()
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    m_cancel.signal_clicked().connect(sigc::mem_fun(*this, &ThreadReplySheet::cancelButtonTapped));
    row->append(m_cancel);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    row->append(*space);
    m_progress.append(m_spinner);
    m_progress.append(*Gtk::make_managed<Gtk::Label>("Posting\u2026"));
    m_progress.set_valign(Gtk::Align::CENTER);
    row->append(m_progress);
    m_post.add_css_class("suggested-action");
    m_post.set_tooltip_text("Ctrl+Return");
    m_post.signal_clicked().connect(sigc::mem_fun(*this, &ThreadReplySheet::postButtonTapped));
    row->append(m_post);
    m_root.append(*row);
}

void ThreadReplySheet::refresh()
{
    m_refreshing = true;
    const ThreadReplyModel& model = *m_model;
    const bool settled = model.posted() || model.uncertain();

    // Submitting is tested first because a successful post signals twice: first with posted and
    // submitting both true, which still counts as sending, then with submitting cleared, which
    // gives done.
    m_height.phaseIs(model.submitting()      ? SheetPhase::sending
                         : model.posted()    ? SheetPhase::done
                         : model.uncertain() ? SheetPhase::uncertain
                                             : SheetPhase::writing);
    m_posted.set_visible(model.posted());
    m_postedText.set_text(model.posted() ? cutPreview(model.body(), "the whole reply is in the Threads tab") : "");
    m_compose.set_visible(!model.posted());
    // After a keystroke the model already holds the buffer's text, so nothing is replaced and the
    // cursor stays where it is. Only a body that differs from the buffer is written into it.
    if (!model.posted() && std::string(m_editor.get_buffer()->get_text()) != model.body()) {
        m_editor.get_buffer()->set_text(model.body());
    }
    m_editor.set_sensitive(!model.submitting() && !model.uncertain());

    showError();
    m_uncertain.set_visible(model.uncertain());
    m_link.set_label(model.posted() ? "View on GitHub" : "Open pull request on GitHub");

    m_cancel.set_label(settled ? "Close" : "Cancel");
    m_cancel.set_sensitive(!model.submitting());
    m_progress.set_visible(model.submitting());
    m_spinner.set_spinning(model.submitting());
    // Once the outcome is posted or uncertain this composer is finished: the post button is hidden
    // rather than disabled, and closing is all that is left.
    m_post.set_visible(!settled);
    m_post.set_sensitive(model.canPost());
    m_refreshing = false;
}

void ThreadReplySheet::showError()
{
    // A refused edit is told until the text changes; the post's error is
    // still there after.
    const auto error = m_editRefusal.over(m_model->error());
    m_error.set_visible(error.has_value());
    m_error.set_text(error.value_or(""));
}

void ThreadReplySheet::bodyEdited()
{
    if (!m_refreshing) {
        m_height.textEdited();
        // setBody() signals at once when the text differs, so refresh() runs inside this handler
        // before it returns.
        m_model->setBody(m_editor.get_buffer()->get_text());
    }
}

void ThreadReplySheet::cancelButtonTapped()
{
    if (m_cancel.get_sensitive() && !m_model->submitting()) {
        // The sheet does not hide itself: the model drops its preview and signals, and whoever
        // presents the sheet takes it down.
        m_model->close();
    }
}

void ThreadReplySheet::postButtonTapped()
{
    if (m_post.get_visible() && m_model->canPost()) {
        // Nothing waits for the result here; the outcome arrives through the model's signal.
        spawn(m_model->postButtonTapped());
    }
}

bool ThreadReplySheet::closeRequested()
{
    // The sheet goes away through the model; while posting it stays.
    cancelButtonTapped();
    // Tells GTK the request is handled, so its default does not destroy the window.
    return true;
}

} // namespace quillet
