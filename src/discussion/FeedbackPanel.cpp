/*
 * Shows the reviewer's earlier comment threads with their status, the agent's verdicts and buttons
 * that ask the agent about them. refresh() copies the model's state into the fixed widgets, builds
 * one Row for each thread that passes the filter and ends in loadWhenShown(), which may start a
 * first load. Loading is tied to being on screen: mapping the panel refreshes it, and unmapping
 * forgets which revision was checked. Agent asks run as a coroutine that holds the review only
 * weakly, so a slow answer may outlast the window.
 */
#include "discussion/FeedbackPanel.h"

#include "core/CountedText.h"
#include "core/Task.h"
#include "core/UnicodeText.h"
#include "discussion/InspectorWidgets.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"
#include "window/SymbolIcons.h"

#include <gtkmm/flowbox.h>
#include <gtkmm/stringlist.h>

namespace quillet {

namespace {

using Filter = ReviewFeedbackModel::Filter;
// A thread's file path as the hosting service gave it, on its card's link.
constexpr std::size_t kFeedbackPathCharacters = 300;

// codeChanged has three states, and the first test asks whether it is known at all, not whether it
// is false. A resolved, outdated thread with a known false reads "Resolved · Outdated · No code
// change".
std::string statusLine(const FeedbackThread& thread)
{
    std::string line = thread.resolved ? "Resolved" : "Open";
    if (thread.outdated) {
        line += " \u00B7 Outdated";
    }
    if (thread.authorReplied) {
        line += " \u00B7 Replied";
    }
    if (!thread.codeChanged) {
        line += " \u00B7 Code changes unknown";
    } else {
        line += *thread.codeChanged ? " \u00B7 Code changed" : " \u00B7 No code change";
    }
    return line;
}

// Sends an agent ask of the Feedback tab; a sent summary request shows the
// Agent tab, a sent check stays here.
Task<void> ask(std::weak_ptr<ReviewModel> weak, bool summary)
{
    auto review = weak.lock();
    if (!review) {
        co_return;
    }
    auto feedback = review->feedback();
    auto agent = review->agent();
    // Given to the model so that it can check whether the ask still matters: the answer is no once
    // the review is gone, its window is closing or it is busy.
    std::function<bool()> isCurrent = [weak] {
        auto current = weak.lock();
        return current && !current->windowIsClosing() && !current->busy();
    };
    // The strong reference is dropped before the wait; otherwise a pending ask would keep the
    // review alive after its window.
    review.reset();
    const bool sent = co_await feedback->askButtonTapped(summary, std::move(agent), std::move(isCurrent));
    // The review may have gone during the wait, so it is locked again and tested before the tab is
    // switched.
    review = weak.lock();
    if (sent && summary && review) {
        review->details()->setTab(ReviewDataModel::Tab::agent);
    }
}

// Appends the label before returning it, so the order of calls is the order on the card. The
// caller sets the text. Wrapping may break inside a word, which keeps long unbroken text from
// widening the pane.
Gtk::Label* plainRowLabel(Gtk::Box& box, const char* css = nullptr)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    if (css) {
        label->add_css_class(css);
    }
    box.append(*label);
    return label;
}

} // namespace

// Everything that makes sense only with loaded data sits in m_block, so refresh() can hide it with
// one call. The header, notices, error and retry stay outside it, in m_top.
FeedbackPanel::FeedbackPanel(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12)
    , m_model(std::move(model))
    , m_list([this](const Row& row) { return buildRow(row); })
{
    add_css_class("inspector-panel");
    setAccessibleLabel(*this, "Previous feedback");

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* title = Gtk::make_managed<Gtk::Label>("Your previous feedback");
    title->add_css_class("heading");
    title->set_xalign(0);
    title->set_hexpand(true);
    header->append(*title);
    m_refresh.set_child(*iconImage(iconNameForSymbol("arrow.clockwise")));
    m_refresh.add_css_class("flat");
    m_refresh.set_tooltip_text("Refresh previous feedback");
    m_refresh.signal_clicked().connect([this] { spawn(m_model->feedback()->refreshButtonTapped()); });
    header->append(m_refresh);
    m_top.append(*header);

    m_offline.set_text("Fictional offline preview \u00B7 agent actions disabled");
    m_offline.add_css_class("caption");
    m_offline.add_css_class("dim-label");
    m_offline.set_xalign(0);
    m_offline.set_wrap(true);
    m_top.append(m_offline);
    m_loadingRow.append(m_loadingSpinner);
    m_loadingRow.append(*Gtk::make_managed<Gtk::Label>("Loading your comments\u2026"));
    m_top.append(m_loadingRow);
    m_error.add_css_class("inspector-error");
    m_error.set_selectable(true);
    m_error.set_wrap(true);
    m_error.set_xalign(0);
    m_top.append(m_error);
    m_retry.set_halign(Gtk::Align::START);
    m_retry.signal_clicked().connect([this] { spawn(m_model->feedback()->refreshButtonTapped()); });
    m_top.append(m_retry);
    m_hint.set_text("Refresh to load your previous review comments.");
    m_hint.add_css_class("dim-label");
    m_hint.set_xalign(0);
    m_hint.set_wrap(true);
    m_top.append(m_hint);

    m_counts.add_css_class("caption");
    m_counts.add_css_class("dim-label");
    m_counts.set_xalign(0);
    m_block.append(m_counts);
    m_baseline.add_css_class("caption");
    m_baseline.add_css_class("monospace");
    m_baseline.add_css_class("dim-label");
    m_baseline.set_xalign(0);
    m_baseline.set_wrap(true);
    m_block.append(m_baseline);
    // Side by side when the pane is wide enough, else one under the other.
    auto* asks = Gtk::make_managed<Gtk::FlowBox>();
    asks->set_selection_mode(Gtk::SelectionMode::NONE);
    asks->set_max_children_per_line(2);
    asks->set_column_spacing(6);
    asks->set_row_spacing(6);
    m_check.signal_clicked().connect([this] { askButtonTapped(false); });
    m_summarize.signal_clicked().connect([this] { askButtonTapped(true); });
    asks->append(m_check);
    asks->append(m_summarize);
    // A flow box wraps each child in a focusable widget of its own. Turning that off leaves one
    // Tab stop per button instead of two, and it must come after the appends that create the
    // wrappers.
    for (auto* child = asks->get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        child->set_focusable(false);
    }
    m_block.append(*asks);
    m_askingRow.append(m_askingSpinner);
    m_askingRow.append(*Gtk::make_managed<Gtk::Label>("Asking the agent\u2026"));
    m_block.append(m_askingRow);
    m_askError.add_css_class("inspector-error");
    m_askError.set_selectable(true);
    m_askError.set_wrap(true);
    m_askError.set_xalign(0);
    m_block.append(m_askError);

    std::vector<Glib::ustring> labels;
    // The labels follow the order of allFilters, so a position in the drop-down is also an index
    // into that array. The handler below and refresh() both depend on this.
    for (Filter filter : ReviewFeedbackModel::allFilters) {
        labels.emplace_back(ReviewFeedbackModel::rawValue(filter));
    }
    m_filter.set_model(Gtk::StringList::create(labels));
    setAccessibleLabel(m_filter, "Feedback filter");
    m_filter.property_selected().signal_changed().connect([this] {
        const guint position = m_filter.get_selected();
        // With nothing selected GTK reports the largest guint, which this range check turns away
        // along with any other position beyond the array.
        if (position < ReviewFeedbackModel::allFilters.size()) {
            m_model->feedback()->setFilter(ReviewFeedbackModel::allFilters[position]);
        }
    });
    auto* filterRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* filterLabel = Gtk::make_managed<Gtk::Label>("Feedback filter");
    filterLabel->set_xalign(0);
    filterLabel->set_hexpand(true);
    filterRow->append(*filterLabel);
    filterRow->append(m_filter);
    m_block.append(*filterRow);
    m_empty.add_css_class("dim-label");
    m_empty.set_xalign(0);
    m_empty.set_wrap(true);
    m_block.append(m_empty);
    m_top.append(m_block);

    append(m_top);
    append(m_list);
    // Needed for the first load: the refresh() at the end of the constructor runs before the panel
    // is mapped, when loadWhenShown() does nothing.
    signal_map().connect([this] { refresh(); });
    // Showing the tab again checks again whether anything is loaded.
    signal_unmap().connect([this] { m_loadedRevision.reset(); });
    refresh();
}

// Widgets inside m_block are updated only when there is data, since they are hidden without it.
// The list is updated either way, so missing data empties it.
void FeedbackPanel::refresh()
{
    const auto& feedback = *m_model->feedback();
    const auto& agent = *m_model->agent();
    const bool live = feedback.live();
    const auto& data = feedback.data();
    m_refresh.set_sensitive(live && !feedback.loading());
    m_retry.set_sensitive(live && !feedback.loading());
    m_offline.set_visible(!live);
    m_loadingRow.set_visible(feedback.loading());
    m_loadingSpinner.set_spinning(feedback.loading());
    m_error.set_visible(feedback.error().has_value());
    m_error.set_text(feedback.error().value_or(""));
    m_retry.set_visible(feedback.error().has_value());
    // Shown only when nothing is loaded, running or failed, so that it never stands beside the
    // spinner or an error.
    m_hint.set_visible(!data && !feedback.loading() && !feedback.error());
    m_block.set_visible(data.has_value());

    std::vector<Row> rows;
    if (data) {
        // Counted over all threads, whatever the filter shows: five threads of which two are
        // resolved give 3 open and 5 - 3 = 2 resolved.
        std::size_t open = 0;
        for (const auto& thread : data->threads) {
            open += thread.resolved ? 0 : 1;
        }
        const std::size_t total = data->threads.size();
        m_counts.set_text(counted(total, "thread", "threads") + " \u00B7 " + std::to_string(open) + " open \u00B7 "
                          + std::to_string(total - open) + " resolved");
        // Cuts the commit to its first seven characters; substr leaves a shorter one whole.
        m_baseline.set_text(data->sinceCommit ? "Since review " + data->sinceCommit->substr(0, 7)
                                              : "Code changes unknown \u00B7 no previous review");
        // Shared by both asks: one at a time, and none while the agent is changing or has an
        // active prompt. On top of that, a check needs an open thread and a summary needs a commit
        // to start from.
        const bool canAsk = live && !feedback.asking() && !agent.changing() && !agent.activePrompt();
        m_check.set_sensitive(canAsk && open > 0);
        m_summarize.set_sensitive(canAsk && data->sinceCommit.has_value());
        m_askingRow.set_visible(feedback.asking());
        m_askingSpinner.set_spinning(feedback.asking());
        m_askError.set_visible(feedback.askError().has_value());
        m_askError.set_text(feedback.askError().value_or(""));
        for (guint position = 0; position < ReviewFeedbackModel::allFilters.size(); ++position) {
            // Selecting a position fires the handler that calls setFilter, so it is written only
            // when the drop-down and the model disagree.
            if (ReviewFeedbackModel::allFilters[position] == feedback.filter() && m_filter.get_selected() != position) {
                m_filter.set_selected(position);
            }
        }
        const auto visible = feedback.visible();
        m_empty.set_visible(visible.empty());
        // Tells having no threads at all from having some that the filter hides.
        m_empty.set_text(total == 0 ? "You haven\u2019t commented on this PR yet. Threads you start or reply to "
                                      "appear here."
                                    : "No threads match this filter.");
        for (const auto& thread : visible) {
            Row row{thread, std::nullopt, std::nullopt, {}};
            // The last comment is shown as a reply only when someone else wrote it; the reviewer's
            // own last word adds no line to the card.
            if (thread.lastAuthor != data->viewer) {
                row.reply = thread.lastAuthor + ": " + thread.lastBody;
            }
            // A thread the agent has not judged keeps an empty verdict, and buildRow then leaves
            // out both the verdict and its note.
            if (const auto verdict = feedback.verdicts().find(thread.threadId); verdict != feedback.verdicts().end()) {
                row.verdict = std::string("Agent: ") + FeedbackVerdict::label(verdict->second.verdict);
                row.verdictNote = verdict->second.note;
            }
            rows.push_back(std::move(row));
        }
    }
    m_list.update(rows);
    loadWhenShown();
}

// Starts a load at most once per showing and revision. An empty m_loadedRevision equals no
// revision, so after an unmap the next showing checks again.
void FeedbackPanel::loadWhenShown()
{
    const auto& feedback = *m_model->feedback();
    if (!get_mapped() || m_loadedRevision == feedback.revision()) {
        return;
    }
    // Marked before the load starts, and also when none is needed. Otherwise each refresh() after
    // a failed load, with data still missing, would start another one for the same revision.
    m_loadedRevision = feedback.revision();
    if (feedback.live() && !feedback.data() && !feedback.loading()) {
        spawn(m_model->feedback()->refreshButtonTapped());
    }
}

std::string FeedbackPanel::noticeText() const
{
    std::string text;
    for (const Gtk::Label* label : {&m_offline, &m_hint, &m_empty}) {
        // m_empty lies inside m_block, and get_visible() reports only a widget's own flag, so the
        // block has to be checked too or a hidden text would be returned.
        if (label->get_visible() && (label != &m_empty || m_block.get_visible())) {
            text += (text.empty() ? "" : "\n") + std::string(label->get_text());
        }
    }
    return text;
}

// Switches to all changes before asking for the thread, so a narrower range is no longer in force
// when showThread() starts.
void FeedbackPanel::threadButtonTapped(const std::string& threadID)
{
    m_model->ranges()->showAllChanges();
    spawn(m_model->showThread(threadID));
}

void FeedbackPanel::askButtonTapped(bool summary)
{
    spawn(ask(m_model, summary));
}

Gtk::Widget* FeedbackPanel::buildRow(const Row& row)
{
    const FeedbackThread& thread = row.thread;
    auto* card = cardBox(8);
    auto* title = Gtk::make_managed<Gtk::Button>();
    auto* titleText
        = textLabel(unicode::displayLine(thread.line ? thread.path + ":" + std::to_string(*thread.line) : thread.path,
                                         kFeedbackPathCharacters),
                    {"caption", "monospace"});
    title->set_child(*titleText);
    title->add_css_class("flat");
    title->add_css_class("link-button");
    title->set_halign(Gtk::Align::START);
    // Copied out of the row, because both buttons on the card use the id long after this call.
    const std::string id = thread.threadId;
    title->signal_clicked().connect([this, id] { threadButtonTapped(id); });
    card->append(*title);
    card->append(*captionLabel(statusLine(thread)));
    auto* body = plainRowLabel(*card);
    constexpr int kBodyLines = 5;
    body->set_text(previewText(thread.firstBody, kBodyLines));
    // The preview limits the text itself, while this limits the lines on screen, as a single long
    // paragraph can wrap into many. GTK applies it only to a label that both wraps and ellipsizes,
    // so the next call is needed too.
    body->set_lines(kBodyLines);
    body->set_ellipsize(Pango::EllipsizeMode::END);
    body->set_selectable(true);
    if (row.reply) {
        auto* reply = plainRowLabel(*card, "dim-label");
        // Unlike the first comment, the reply is not held to a number of lines, so the cut is what
        // bounds it; the message says where the rest can be read.
        reply->set_text(cutPreview(*row.reply, "the whole comment is in the Threads tab"));
        reply->set_selectable(true);
    }
    if (row.verdict) {
        plainRowLabel(*card, "verdict")->set_text(*row.verdict);
        auto* note = plainRowLabel(*card);
        note->set_text(cutPreview(row.verdictNote, ""));
        note->set_selectable(true);
    }
    auto* open = Gtk::make_managed<Gtk::Button>("Open discussion");
    open->set_halign(Gtk::Align::START);
    open->signal_clicked().connect([this, id] { threadButtonTapped(id); });
    card->append(*open);
    return card;
}

} // namespace quillet
