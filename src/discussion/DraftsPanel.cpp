/*
 * Shows the local drafts of a review and, below them, the drafts left from an earlier push.
 * refresh() reads the models, sets the fixed widgets at the top and describes the rest as a list
 * of Row values, which the list turns into widgets through buildRow. The builders take what they
 * display and enable from the Row alone and reach for the model only in click handlers. Those
 * handlers start the model's work, and its result appears at the next refresh().
 */
#include "discussion/DraftsPanel.h"

#include "core/Task.h"
#include "agent/TranscriptText.h"
#include "review/ReviewModel.h"
#include "window/CopyFeedback.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/frame.h>

namespace quillet {

namespace {

using Resource = ReviewDataModel::Resource;

// No entry in the map means that the resource has no error to show.
std::optional<std::string> errorOf(const ReviewDataModel& details, Resource resource)
{
    const auto found = details.errors().find(resource);
    return found == details.errors().end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace

LineSelection draftLines(const ReviewDraft& draft)
{
    return LineSelection{draft.path, draft.startLine.value_or(draft.line), draft.line, draft.side};
}

// The click handlers read m_model rather than the parameter, which has been moved from by the time
// they are built.
DraftsPanel::DraftsPanel(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12)
    , m_model(std::move(model))
    , m_header("Local drafts", [this] { spawn(m_model->details()->refresh(Resource::drafts)); })
    , m_list([this](const Row& row) { return buildRow(row); })
{
    add_css_class("inspector-panel");
    append(m_header);
    append(*captionLabel("Saved locally. Nothing is submitted to GitHub."));
    m_offline.set_text("Open a live PR to create and edit saved drafts.");
    m_offline.add_css_class("dim-label");
    m_offline.set_wrap(true);
    m_offline.set_xalign(0);
    append(m_offline);
    m_selection.add_css_class("caption");
    m_selection.add_css_class("monospace");
    m_selection.set_selectable(true);
    m_selection.set_wrap(true);
    m_selection.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_selection.set_xalign(0);
    append(m_selection);
    m_compose.set_halign(Gtk::Align::START);
    // The selection is read at the click, so the new draft gets the lines selected then and not
    // those of the last refresh.
    m_compose.signal_clicked().connect([this] { m_model->details()->composeButtonTapped(m_model->selection()); });
    append(m_compose);
    m_empty.set_text("No local drafts.");
    m_empty.add_css_class("dim-label");
    m_empty.set_xalign(0);
    append(m_empty);
    append(m_list);
    refresh();
}

// Safe to repeat, since it keeps no state of its own between calls: the rows are built anew from
// the models each time, local drafts first and the earlier ones after them.
void DraftsPanel::refresh()
{
    const auto& details = *m_model->details();
    const bool loading = details.loading().count(Resource::drafts) > 0;
    m_header.update(m_model->live(), loading, errorOf(details, Resource::drafts));
    m_offline.set_visible(!m_model->live());
    const auto& selection = m_model->selection();
    m_selection.set_visible(selection.has_value());
    // The selectable label is rewritten only for a different selection. With none it is hidden and
    // keeps its old text, which is why selectionText() looks at the visibility first.
    if (selection && std::string(m_selection.get_text()) != selection->label()) {
        m_selection.set_text(selection->label());
    }
    m_compose.set_sensitive(m_model->live() && selection.has_value());
    // Held back during a load, when an empty list does not yet mean that there are no drafts.
    m_empty.set_visible(details.drafts().empty() && !loading);

    std::vector<Row> rows;
    for (const auto& draft : details.drafts()) {
        Row row;
        row.draft = draft;
        // A reply belongs to a thread, so it gets no Show. Other drafts get one only if the
        // current snapshot accepts their lines.
        row.showEnabled = !draft.replyToThreadId && m_model->snapshot().accepts(draftLines(draft));
        // Only this draft's own running delete turns its button off; the other cards stay usable.
        row.deleteEnabled = details.deleting().count(draft.id) == 0;
        rows.push_back(std::move(row));
    }
    // The earlier drafts' heading stands over their rows, and alone only
    // while they load or failed to.
    Row header;
    header.kind = Row::Kind::earlierHeader;
    header.live = m_model->live();
    header.loading = details.loading().count(Resource::outdatedDrafts) > 0;
    header.error = errorOf(details, Resource::outdatedDrafts);
    // With nothing loading, no error and no earlier drafts, neither the header nor the box is
    // added.
    if (header.loading || header.error || !details.outdatedDrafts().empty()) {
        rows.push_back(std::move(header));
    }
    if (!details.outdatedDrafts().empty()) {
        Row box;
        box.kind = Row::Kind::earlierBox;
        box.earlier = details.outdatedDrafts();
        for (const auto& draft : box.earlier) {
            // Kept in step with box.earlier: entry i here belongs to draft i there, and
            // buildEarlierBox reads both with one index. These deletes also need a live review.
            box.earlierDeleteEnabled.push_back(details.live() && details.deleting().count(draft.id) == 0);
        }
        rows.push_back(std::move(box));
    }
    m_list.update(rows);
}

Gtk::Widget* DraftsPanel::buildRow(const Row& row)
{
    switch (row.kind) {
    case Row::Kind::draft:
        return buildDraft(row);
    case Row::Kind::earlierHeader:
        return buildEarlierHeader(row);
    case Row::Kind::earlierBox:
        return buildEarlierBox(row);
    }
    // The switch covers each Kind; this empty box gives the function a result for a value outside
    // the enum.
    return Gtk::make_managed<Gtk::Box>();
}

// The handlers capture copies of the draft and its lines, because a click comes long after the row
// reference has gone.
Gtk::Widget* DraftsPanel::buildDraft(const Row& row)
{
    const ReviewDraft& draft = row.draft;
    auto* card = cardBox(8);
    // Only the exact value "agent" marks an agent's draft; any other author type is labelled as
    // the reviewer's own.
    const bool agent = draft.authorType == "agent";
    card->append(*symbolCaption(agent ? "sparkles" : "pencil", agent ? "Agent draft" : "Your draft"));
    card->append(*linesLabel(draftLines(draft).label(), true));
    card->append(*body(draft.body));

    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    const LineSelection lines = draftLines(draft);
    actions->append(*rowButton(
        "Show", [this, lines] { m_model->focus(lines); }, row.showEnabled));
    actions->append(*rowButton("Edit", [this, draft] { m_model->details()->editButtonTapped(draft); }));
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    actions->append(*spacer);
    auto* remove = rowButton(
        "Delete", [this, draft] { spawn(m_model->details()->deleteButtonTapped(draft)); }, row.deleteEnabled);
    remove->add_css_class("destructive-action");
    actions->append(*remove);
    card->append(*actions);
    return card;
}

// Bodies the reviewer wrote link no code: no file list, no code-reference
// handler.
Gtk::Widget* DraftsPanel::body(const std::string& markdown)
{
    return makeTranscriptText(markdown, {}, nullptr);
}

// The header is new for each build and starts without state, so update() must follow to give it
// the row's live, loading and error values.
Gtk::Widget* DraftsPanel::buildEarlierHeader(const Row& row)
{
    auto* header = Gtk::make_managed<ResourceHeader>(
        "Earlier drafts", [this] { spawn(m_model->details()->refresh(Resource::outdatedDrafts)); });
    header->update(row.live, row.loading, row.error);
    header->set_margin_top(8);
    return header;
}

// One row holds all the earlier drafts, so they share a frame and a single explanation. They offer
// copy and delete, but no Show or Edit.
Gtk::Widget* DraftsPanel::buildEarlierBox(const Row& row)
{
    auto* frame = Gtk::make_managed<Gtk::Frame>("Drafts from an earlier push");
    frame->set_label_align(0.0f);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    content->set_margin(10);
    content->append(*captionLabel(
        "Their lines changed, so they can\u2019t be submitted. Copy the text to add it again, or delete them."));
    for (std::size_t i = 0; i < row.earlier.size(); ++i) {
        const ReviewDraft draft = row.earlier[i];
        content->append(*linesLabel(draftLines(draft).label(), false));
        content->append(*body(draft.body));
        auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        // The handler needs the button itself to show the feedback on it, so the button is made
        // with an empty action and the real one is connected afterwards.
        auto* copy = rowButton("Copy text", [] {});
        copy->signal_clicked().connect([copy, body = draft.body] { copyWithFeedback(*copy, body); });
        actions->append(*copy);
        auto* remove = rowButton(
            "Delete", [this, draft] { spawn(m_model->details()->deleteButtonTapped(draft)); },
            row.earlierDeleteEnabled[i]);
        remove->add_css_class("destructive-action");
        actions->append(*remove);
        content->append(*actions);
    }
    frame->set_child(*content);
    return frame;
}

} // namespace quillet
