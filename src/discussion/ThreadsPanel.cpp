/*
 * Shows the review threads as a filtered list of cards and passes clicks on to the review model.
 * refresh() reads the details, makes one Row for each thread that passes the filter and hands the
 * rows to the list, which calls buildRow() for a card; buildComments() fills a card when it is
 * open. The filter, the expanded threads and the selection live in the details, not in the
 * widgets, so a rebuilt card comes back as it was. The constructor connects no model signal, so
 * refresh() has to be called after a change.
 */
#include "discussion/ThreadsPanel.h"

#include "core/Task.h"
#include "core/UnicodeText.h"
#include "agent/TranscriptText.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"

#include <glibmm/datetime.h>
#include <glibmm/regex.h>
#include <gtkmm/expander.h>
#include <gtkmm/separator.h>
#include <gtkmm/stringlist.h>

#include <array>

namespace quillet {

namespace {

using ThreadFilter = ReviewDataModel::ThreadFilter;
// A comment's author as the hosting service gave it, on its heading line,
// and a thread's path and line on the two lines of its card.
constexpr std::size_t kCommentAuthorCharacters = 80;
constexpr std::size_t kThreadTitleCharacters = 200;
constexpr std::array<ThreadFilter, 4> kThreadFilters
    = {ThreadFilter::all, ThreadFilter::unresolved, ThreadFilter::resolved, ThreadFilter::outdated};

std::string threadTitle(const ReviewThread& thread)
{
    return unicode::displayLine(thread.line ? thread.path + ":" + std::to_string(*thread.line) : thread.path,
                                kThreadTitleCharacters);
}

std::string threadState(const ReviewThread& thread)
{
    std::string state = thread.isResolved ? "Resolved" : "Open";
    if (thread.isOutdated) {
        state += " \u00B7 Outdated";
    }
    return state;
}

// `text` already cut to what the label shows, on at most `lines` lines.
Gtk::Label* boundedLinesLabel(const std::string& text, int lines, std::initializer_list<const char*> classes)
{
    auto* label = textLabel(text, classes);
    label->set_lines(lines);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    return label;
}

Gtk::Label* clampedLabel(std::string_view text, int lines, std::initializer_list<const char*> classes)
{
    // Cut before the label is made, so a huge text is not laid out, and limited again by the
    // label, whose line count applies after wrapping.
    return boundedLinesLabel(previewText(text, lines), lines, classes);
}

} // namespace

// Gives the day in the reader's own time zone: a comment from 23:30Z shows the next day for a
// reader two hours ahead. A time such as 10:15:00.5Z does not fit the form and yields nothing, and
// the caller then leaves the date out.
std::optional<std::string> commentDateText(const std::string& createdAt)
{
    // The default internet date-time form: whole seconds and a zone.
    static const auto form = Glib::Regex::create(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)");
    if (!form->match(Glib::ustring(createdAt))) {
        return std::nullopt;
    }
    const auto parsed = Glib::DateTime::create_from_iso8601(createdAt);
    // The expression checks digits, not ranges: a month of 13 passes it and is caught here.
    if (!parsed) {
        return std::nullopt;
    }
    return parsed.to_local().format("%b %-d, %Y");
}

ThreadsPanel::ThreadsPanel(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12)
    , m_model(std::move(model))
    , m_header("Review threads", [this] { spawn(m_model->details()->refresh(ReviewDataModel::Resource::threads)); })
    , m_list([this](const Row& row) { return buildRow(row); })
{
    add_css_class("inspector-panel");
    append(m_header);

    // Filled in the order of kThreadFilters, because the position chosen in the drop-down is used
    // as an index into that array.
    std::vector<Glib::ustring> labels;
    for (ThreadFilter filter : kThreadFilters) {
        labels.emplace_back(ReviewDataModel::label(filter));
    }
    m_filter.set_model(Gtk::StringList::create(labels));
    setAccessibleLabel(m_filter, "Thread filter");
    m_filter.property_selected().signal_changed().connect([this] {
        const guint position = m_filter.get_selected();
        // With nothing selected GTK reports its invalid position, a huge number, which this check
        // keeps from indexing the array.
        if (position < kThreadFilters.size()) {
            m_model->details()->setFilter(kThreadFilters[position]);
        }
    });
    auto* filterLabel = Gtk::make_managed<Gtk::Label>("Thread filter");
    filterLabel->set_xalign(0);
    filterLabel->set_hexpand(true);
    m_filterRow.append(*filterLabel);
    m_filterRow.append(m_filter);
    append(m_filterRow);

    m_empty.add_css_class("dim-label");
    m_empty.set_xalign(0);
    m_empty.set_wrap(true);
    append(m_empty);
    append(m_list);
    refresh();
}

void ThreadsPanel::refresh()
{
    const auto& details = *m_model->details();
    const bool loading = details.loading().count(ReviewDataModel::Resource::threads) > 0;
    const auto error = details.errors().find(ReviewDataModel::Resource::threads);
    m_header.update(m_model->live(), loading,
                    error == details.errors().end() ? std::nullopt : std::optional<std::string>(error->second));
    for (guint position = 0; position < kThreadFilters.size(); ++position) {
        if (kThreadFilters[position] == details.filter() && m_filter.get_selected() != position) {
            // Runs the constructor's selection handler, which only hands back the filter the
            // details already hold.
            m_filter.set_selected(position);
        }
    }

    // Each thread is copied once, into its row: ten thousand threads copied
    // twice held the window.
    const bool replyEnabled = details.live() && !details.reply().submitting() && !m_model->busy();
    std::vector<Row> rows;
    for (const auto& thread : details.threads()) {
        if (details.passesFilter(thread)) {
            // Carries what buildRow() and buildComments() show, so cards are built from the row
            // alone. With no thread selected the comparison is false for each row.
            rows.push_back(Row{thread, details.expandedThreads().count(thread.id) > 0,
                               details.selectedThreadID() == thread.id, thread.anchor(m_model->snapshot()),
                               replyEnabled});
        }
    }
    m_empty.set_visible(rows.empty() && !loading);
    // Tells an empty review from a filter that hides everything, by looking at the unfiltered
    // threads.
    m_empty.set_text(details.threads().empty() ? "No review threads." : "No threads match this filter.");
    m_list.update(std::move(rows));
}

void ThreadsPanel::scrollToSelectedThread()
{
    const auto& selected = m_model->details()->selectedThreadID();
    if (!selected) {
        return;
    }
    // Searches the rows of the last refresh(), so that has to come first for a newly selected
    // thread. A selected thread hidden by the filter has no row, and the list stays where it is.
    if (const auto position = m_list.find([&](const Row& row) { return row.thread.id == *selected; })) {
        m_list.scrollToTop(*position);
    }
}

Gtk::Widget* ThreadsPanel::buildRow(const Row& row)
{
    auto* card = cardBox(0);
    if (row.selected) {
        card->add_css_class("selected-thread");
    }
    auto* summary = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    summary->append(*boundedLinesLabel(threadTitle(row.thread), 2, {"caption", "monospace"}));
    // A view, not a string: a comment may be megabytes.
    summary->append(*clampedLabel(row.thread.comments.empty() ? std::string_view("Empty thread")
                                                              : row.thread.comments.front().body.str(),
                                  2, {}));
    summary->append(*captionLabel(threadState(row.thread)));
    summary->set_hexpand(true);

    auto* expander = Gtk::make_managed<Gtk::Expander>();
    expander->set_label_widget(*summary);
    expander->set_expanded(row.expanded);
    // The comments are built when first shown: the list view binds a few
    // hundred cards at once, nearly all of them closed.
    if (row.expanded) {
        expander->set_child(*buildComments(row));
    }
    // Connected after set_expanded(), so building an open card is not reported as a click. The row
    // is captured by copy because the reference lasts only for this call. Closing keeps the
    // comments, so opening the same card again does not build them twice. The model is told last,
    // when the handler is done with the expander.
    expander->property_expanded().signal_changed().connect([this, expander, row] {
        if (expander->get_expanded() && expander->get_child() == nullptr) {
            expander->set_child(*buildComments(row));
        }
        m_model->details()->setExpanded(row.thread.id, expander->get_expanded());
    });
    card->append(*expander);
    return card;
}

Gtk::Widget* ThreadsPanel::buildComments(const Row& row)
{
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    content->set_margin_top(8);
    if (row.anchor) {
        // Copied for the button's callback, which runs long after this call.
        const LineSelection anchor = *row.anchor;
        auto* show = rowButton("Show in diff", [this, anchor] { m_model->focus(anchor); });
        show->set_halign(Gtk::Align::START);
        content->append(*show);
    } else {
        content->append(*captionLabel("No current diff anchor"));
    }
    for (const auto& comment : row.thread.comments) {
        auto* entry = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 5);
        auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* author = textLabel(unicode::displayLine(comment.author, kCommentAuthorCharacters), {"heading"});
        author->set_hexpand(true);
        heading->append(*author);
        if (const auto date = commentDateText(comment.createdAt)) {
            heading->append(*captionLabel(*date));
        }
        entry->append(*heading);
        // Comments link no code: no file list, no code-reference handler.
        // The view reads the review's own bytes: a comment of megabytes
        // copied on opening the tab held the window.
        entry->append(*makeTranscriptText(GrowingText(comment.body.shared()), {}, nullptr));
        content->append(*entry);
        content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    }
    // The click handler keeps the id alone, not the row with its comments.
    const std::string id = row.thread.id;
    auto* reply = Gtk::make_managed<Gtk::Button>("Reply\u2026");
    reply->set_halign(Gtk::Align::START);
    // Decided when refresh() made the row, so the button follows a later change only once its card
    // is built again.
    reply->set_sensitive(row.replyEnabled);
    reply->signal_clicked().connect([this, id] { m_model->replyButtonTapped(id); });
    content->append(*reply);
    return content;
}

} // namespace quillet
