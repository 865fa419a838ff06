/*
 * Shows the private notes as a flat list of rows and sends the clicks on them back to the model.
 * The constructor builds the fixed widgets once; refresh() then reads the filter, loading state,
 * error and visible notes from the details model, turns the notes into Row values and hands them
 * to the list, which calls buildRow() for the widgets. Buttons and the filter call the model and
 * leave the rows alone, so a change is seen here at the next refresh(). The one piece of view
 * state the panel keeps itself is whether the done notes are expanded.
 */
#include "discussion/NotesPanel.h"

#include "core/Task.h"
#include "agent/TranscriptText.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"

#include <glibmm/main.h>
#include <gtkmm/expander.h>
#include <gtkmm/stringlist.h>

#include <array>

namespace quillet {

namespace {

using NoteFilter = ReviewDataModel::NoteFilter;
using Resource = ReviewDataModel::Resource;
// The order here is the order in the dropdown. The labels, the selection handler and refresh() all
// translate between position and filter through this array, so position 0 means open and position
// 2 means done.
constexpr std::array<NoteFilter, 4> kNoteFilters
    = {NoteFilter::open, NoteFilter::all, NoteFilter::done, NoteFilter::outdated};

LineSelection storedLines(const PrivateReviewNote& note)
{
    return LineSelection{note.path, note.startLine.value_or(note.line), note.line, note.side};
}

} // namespace

NotesPanel::NotesPanel(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12)
    , m_model(std::move(model))
    , m_header("Private notes", [this] { spawn(m_model->details()->refresh(Resource::notes)); })
    , m_list([this](const Row& row) { return buildRow(row); })
{
    add_css_class("inspector-panel");
    append(m_header);
    append(*captionLabel("Kept for this PR across pushes. Never submitted to GitHub."));

    std::vector<Glib::ustring> labels;
    for (NoteFilter filter : kNoteFilters) {
        labels.emplace_back(ReviewDataModel::label(filter));
    }
    m_filter.set_model(Gtk::StringList::create(labels));
    setAccessibleLabel(m_filter, "Note filter");
    // This also runs when refresh() moves the selection, and then only hands the model the filter
    // it already holds. The range check drops the invalid position GTK reports when nothing is
    // selected, which would otherwise index past the array.
    m_filter.property_selected().signal_changed().connect([this] {
        const guint position = m_filter.get_selected();
        if (position < kNoteFilters.size()) {
            m_model->details()->setNoteFilter(kNoteFilters[position]);
        }
    });
    auto* filterLabel = Gtk::make_managed<Gtk::Label>("Note filter");
    filterLabel->set_xalign(0);
    filterLabel->set_hexpand(true);
    m_filterRow.append(*filterLabel);
    m_filterRow.append(m_filter);
    append(m_filterRow);

    m_compose.set_halign(Gtk::Align::START);
    m_compose.signal_clicked().connect([this] { m_model->details()->composeNoteButtonTapped(m_model->selection()); });
    append(m_compose);
    m_empty.set_text("No matching private notes.");
    m_empty.add_css_class("dim-label");
    m_empty.set_xalign(0);
    append(m_empty);
    append(m_list);
    refresh();
}

void NotesPanel::setDoneExpanded(bool expanded)
{
    // An unchanged value returns without a refresh, so the list is not filled again for nothing.
    if (m_doneExpanded != expanded) {
        m_doneExpanded = expanded;
        refresh();
    }
}

void NotesPanel::refresh()
{
    const auto& details = *m_model->details();
    const bool loading = details.loading().count(Resource::notes) > 0;
    const auto error = details.errors().find(Resource::notes);
    m_header.update(m_model->live(), loading,
                    error == details.errors().end() ? std::nullopt : std::optional<std::string>(error->second));
    for (guint position = 0; position < kNoteFilters.size(); ++position) {
        // The selection is set only when it differs from the model's filter, because setting it
        // runs the handler connected in the constructor.
        if (kNoteFilters[position] == details.noteFilter() && m_filter.get_selected() != position) {
            m_filter.set_selected(position);
        }
    }
    // A new note needs both a live review and selected lines to attach to.
    m_compose.set_sensitive(m_model->live() && m_model->selection().has_value());

    const auto visible = details.visibleNotes();
    // While notes are loading an empty list proves nothing yet, so the text waits until loading
    // has ended.
    m_empty.set_visible(visible.empty() && !loading);
    std::vector<Row> rows;
    // Only this filter splits the notes. With three open and two done notes the rows are the open
    // groups, then a "Done (2)" head, then the done groups if expanded. Each half keeps the order
    // of the visible notes, and without done notes there is no head.
    if (details.noteFilter() == NoteFilter::all) {
        std::vector<PrivateReviewNote> open;
        std::vector<PrivateReviewNote> done;
        for (const auto& note : visible) {
            (note.done ? done : open).push_back(note);
        }
        appendGroups(rows, open);
        if (!done.empty()) {
            Row head;
            head.kind = Row::Kind::doneGroup;
            head.doneCount = done.size();
            head.expanded = m_doneExpanded;
            rows.push_back(std::move(head));
            if (m_doneExpanded) {
                appendGroups(rows, done);
            }
        }
    } else {
        appendGroups(rows, visible);
    }
    m_list.update(rows);
}

void NotesPanel::appendGroups(std::vector<Row>& rows, const std::vector<PrivateReviewNote>& notes) const
{
    const auto& details = *m_model->details();
    const auto& snapshot = m_model->snapshot();
    // Flattens the groups: each file gives a path row followed by its notes, so two files with two
    // notes and one note become five rows.
    for (const auto& group : ReviewDataModel::noteGroups(notes, snapshot)) {
        Row head;
        head.kind = Row::Kind::group;
        head.path = group.path;
        rows.push_back(std::move(head));
        for (const auto& note : group.notes) {
            Row row;
            row.path = group.path;
            row.note = note;
            // Empty when the note has no anchor, belongs to another pull request, matches no file
            // of the diff, or has lines the snapshot does not accept. buildNote() then falls back
            // to the stored lines.
            row.selection = note.selection(snapshot);
            // A note whose id is among the changing ones has its Edit, Done and Delete buttons
            // disabled, so no second change can be started from this card meanwhile.
            row.enabled = details.live() && details.changingNotes().count(note.id) == 0;
            rows.push_back(std::move(row));
        }
    }
}

Gtk::Widget* NotesPanel::buildRow(const Row& row)
{
    switch (row.kind) {
    case Row::Kind::group: {
        auto* path = textLabel(row.path, {"caption", "monospace", "group-path"});
        // Long paths stay on one line and lose their middle, which keeps the file name readable;
        // the tooltip has the whole path.
        path->set_wrap(false);
        path->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        path->set_tooltip_text(row.path);
        return path;
    }
    case Row::Kind::doneGroup: {
        auto* expander = Gtk::make_managed<Gtk::Expander>();
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_text("Done (" + std::to_string(row.doneCount) + ")");
        label->add_css_class("heading");
        expander->set_label_widget(*label);
        // Set before the handler is connected, so building the row does not count as a click.
        expander->set_expanded(row.expanded);
        expander->property_expanded().signal_changed().connect([this, expander] {
            // The list is rebuilt from here: not while the click runs.
            const bool expanded = expander->get_expanded();
            // The state is read before the idle call, since the expander may be gone by the time
            // it runs. track_obj drops the call if the panel is destroyed first.
            Glib::signal_idle().connect_once(sigc::track_obj([this, expanded] { setDoneExpanded(expanded); }, *this));
        });
        return expander;
    }
    case Row::Kind::note:
        return buildNote(row);
    }
    return Gtk::make_managed<Gtk::Box>();
}

Gtk::Widget* NotesPanel::buildNote(const Row& row)
{
    const PrivateReviewNote& note = row.note;
    auto* card = cardBox(8);
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    heading->append(
        *symbolCaption(note.done ? "checkmark.circle.fill" : "note.text", note.done ? "Done" : "Private note"));
    // This depends on the anchor alone. A note that has an anchor but no usable selection shows
    // its stored lines without this caption.
    if (!note.anchor) {
        heading->append(*captionLabel("Outdated"));
    }
    card->append(*heading);
    card->append(*linesLabel((row.selection ? *row.selection : storedLines(note)).label(), true));
    // A body the reviewer wrote links no code.
    card->append(*makeTranscriptText(note.body, {}, nullptr));

    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    // The callbacks run long after this method has returned, so they capture copies of the id or
    // the note, never the row reference.
    const std::string id = note.id;
    actions->append(
        *rowButton(row.selection ? "Show in diff" : "Show file", [this, id] { spawn(m_model->showPrivateNote(id)); }));
    actions->append(*rowButton(
        "Edit", [this, note] { m_model->details()->editNoteButtonTapped(note); }, row.enabled));
    actions->append(*rowButton(
        note.done ? "Reopen" : "Done", [this, note] { spawn(m_model->details()->noteDoneButtonTapped(note)); },
        row.enabled));
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    actions->append(*spacer);
    auto* remove = rowButton(
        "Delete", [this, note] { spawn(m_model->details()->deleteNoteButtonTapped(note)); }, row.enabled);
    remove->add_css_class("destructive-action");
    actions->append(*remove);
    card->append(*actions);
    return card;
}

} // namespace quillet
