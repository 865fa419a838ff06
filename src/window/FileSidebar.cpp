/*
 * Lays out a vertical column of header, overview row, file outline or empty-state panel, and
 * commit picker, and keeps it in step with the review model. The constructor builds the lasting
 * widgets, subscribes and calls refresh once; each later notice runs refresh again, which reads
 * the model afresh and rewrites texts, visibility and filter buttons. Input goes the other way,
 * from the buttons to the model. The outline alone comes and goes with the files, and an idle
 * callback places it, so that callback must be cancelled before the outline is dropped.
 */
#include "window/FileSidebar.h"

#include "agent/OverviewRow.h"
#include "core/CountedText.h"
#include "core/Task.h"
#include "review/CommitPicker.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"
#include "window/ChangedFilesOutline.h"
#include "window/ReviewLoading.h"
#include "window/TooltipText.h"

#include <glibmm/main.h>

#include <cstdint>

namespace quillet {

namespace {

struct Totals {
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
};

// Sums in 64 bits whatever width the records use; an empty list gives zero for both.
Totals totalsOf(const std::vector<DiffFile>& files)
{
    Totals totals;
    for (const auto& file : files) {
        totals.additions += file.additions;
        totals.deletions += file.deletions;
    }
    return totals;
}

std::string plusMinus(const Totals& totals)
{
    // Zeros are written too, and the second sign is a true minus, not a hyphen: 12 and 3 give "+12
    // −3".
    return "+" + std::to_string(totals.additions) + " \u2212" + std::to_string(totals.deletions);
}

} // namespace

FileSidebar::FileSidebar(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_model(std::move(model))
{
    add_css_class("file-sidebar");

    m_header.set_margin_start(12);
    m_header.set_margin_end(12);
    m_header.set_margin_top(10);
    m_header.set_margin_bottom(10);

    m_counts.set_xalign(0);
    m_counts.add_css_class("caption-heading");
    m_counts.add_css_class("dim-label");
    m_header.append(m_counts);

    m_totals.set_xalign(0);
    m_totals.add_css_class("caption");
    m_totals.add_css_class("dim-label");
    m_totals.set_wrap(true);
    m_header.append(m_totals);

    m_filter.add_css_class("linked");
    m_filter.set_homogeneous(true);
    setAccessibleLabel(m_filter, "Filter changed files");
    m_filter.set_tooltip_text("Show all changed files or only files you have not viewed");
    // Grouped, the two act as radio buttons: turning one on turns the other off, and both then
    // emit toggled.
    m_filterUnviewed.set_group(m_filterAll);
    m_filter.append(m_filterAll);
    m_filter.append(m_filterUnviewed);
    m_filterAll.signal_toggled().connect([this] { filterToggled(FileReviewFilter::all); });
    m_filterUnviewed.signal_toggled().connect([this] { filterToggled(FileReviewFilter::unviewed); });
    m_header.append(m_filter);

    auto* syncText = Gtk::make_managed<Gtk::Label>("Syncing viewed files\u2026");
    syncText->add_css_class("caption");
    m_syncSpinner.set_size_request(12, 12);
    m_syncing.append(m_syncSpinner);
    m_syncing.append(*syncText);
    m_header.append(m_syncing);

    m_syncErrorLabel.add_css_class("sync-warning");
    m_syncErrorLabel.append(*iconImage("dialog-warning-symbolic"));
    auto* warningText = Gtk::make_managed<Gtk::Label>("Viewed state not synced");
    warningText->add_css_class("caption");
    m_syncErrorLabel.append(*warningText);
    m_syncErrorLabel.set_hexpand(true);
    m_syncErrorLabel.set_valign(Gtk::Align::START);
    m_retry.add_css_class("flat");
    m_retry.add_css_class("caption");
    m_retry.set_valign(Gtk::Align::START);
    m_retry.signal_clicked().connect([this] { spawn(m_model->refreshViewedButtonTapped()); });
    m_syncError.append(m_syncErrorLabel);
    m_syncError.append(m_retry);
    m_header.append(m_syncError);

    append(m_header);
    m_overviewSlot.append(*Gtk::make_managed<OverviewRow>(m_model, m_model->overview()));
    append(m_overviewSlot);

    // This slot and the empty panel both expand, and refresh shows exactly one of them, so either
    // way the divider and commit picker stay at the bottom.
    m_outlineSlot.set_vexpand(true);
    append(m_outlineSlot);

    m_empty.set_vexpand(true);
    m_empty.set_valign(Gtk::Align::CENTER);
    m_empty.set_halign(Gtk::Align::CENTER);
    m_empty.append(m_emptySpinner);
    m_emptyText.add_css_class("dim-label");
    m_empty.append(m_emptyText);
    m_showAll.set_halign(Gtk::Align::CENTER);
    m_showAll.signal_clicked().connect([this] { m_model->setFileFilter(FileReviewFilter::all); });
    m_empty.append(m_showAll);
    append(m_empty);

    append(m_divider);
    append(*Gtk::make_managed<CommitPicker>(m_model, m_model->ranges()));

    // The slot tracks the sidebar, a sigc::trackable, unlike a lambda that captures `this`.
    const auto refresh = sigc::mem_fun(*this, &FileSidebar::refresh);
    m_model->observe(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::viewed | ReviewConcern::status,
                     *this, refresh);
    // The totals line says whether a commit range is shown.
    m_model->ranges()->signalChanged().connect(refresh);
    refresh();
}

FileSidebar::~FileSidebar()
{
    // The idle callback captures a bare `this`, so it must not outlive the sidebar. Disconnecting
    // is harmless if it already ran or was never set.
    m_placeOutline.disconnect();
    if (m_outline && m_outline->widget().get_parent() != nullptr) {
        m_outlineSlot.remove(m_outline->widget());
    }
    m_outline.reset();
}

// With a range active, displayed sums of 5 and 1 and whole sums of 12 and 4 give "+5 −1 · PR: ",
// the counted files, then "+12 −4"; without one, just "+5 −1".
std::string FileSidebar::totalsLine(const std::vector<DiffFile>& displayedFiles, const std::vector<DiffFile>& prFiles,
                                    bool rangeActive)
{
    std::string line = plusMinus(totalsOf(displayedFiles));
    if (rangeActive) {
        line += " \u00B7 PR: " + counted(prFiles.size(), "file", "files") + " " + plusMinus(totalsOf(prFiles));
    }
    return line;
}

void FileSidebar::refresh()
{
    // The placeholder's counts and totals would read as an empty pull request.
    const bool loading = awaitsPullRequest(*m_model);
    m_counts.set_visible(!loading);
    m_totals.set_visible(!loading);
    // Built once: a displayed variant is a fresh copy on every call.
    const DisplayedSnapshot displayed = m_model->displayedSnapshot();
    const auto displayedFiles = displayed->diff.files.size();
    const auto viewed = m_model->displayedViewedCount();
    m_counts.set_text(counted(displayedFiles, "file", "files") + " \u00B7 " + std::to_string(viewed) + " viewed");
    // Where the label shows 7 files and 3 viewed as two facts, a screen reader gets one phrase, "3
    // of" the 7 files.
    setAccessibleLabel(m_counts,
                       std::to_string(viewed) + " of " + counted(displayedFiles, "file", "files") + " viewed");
    m_totals.set_text(
        totalsLine(displayed->diff.files, m_model->snapshot().diff.files, m_model->ranges()->active().has_value()));

    const FileReviewFilter filter = m_model->fileFilter();
    // Setting a button to the state it already has emits nothing. When the model's filter did
    // change, the button turned on calls filterToggled, which writes back the value just read.
    m_filterAll.set_active(filter == FileReviewFilter::all);
    m_filterUnviewed.set_active(filter == FileReviewFilter::unviewed);

    m_syncing.set_visible(m_model->syncingViewed());
    if (m_model->syncingViewed()) {
        m_syncSpinner.start();
    } else {
        m_syncSpinner.stop();
    }
    const auto& syncError = m_model->viewedSyncError();
    // A running sync hides the last error, so the warning and the spinner never show together.
    m_syncError.set_visible(!m_model->syncingViewed() && syncError.has_value());
    setTooltipIfChanged(m_syncErrorLabel, syncError.value_or(""));
    m_retry.set_sensitive(m_model->live() && !m_model->busy());

    // Judged by the tree, not the displayed diff: the tree can be empty while the diff still has
    // files.
    const bool hasFiles = !m_model->fileTree().files.empty();
    if (hasFiles && !m_outline) {
        // Created now but placed later; holding it already keeps another refresh from making a
        // second one while the placing waits.
        m_outline = ChangedFilesOutline::create(m_model);
        // Placing the list builds its first rows. GLib runs every ready
        // source of one priority in the same turn of the main loop: at the
        // page's own priority the rows would be built in one turn with the
        // snapshot the page is sent, and the two would stall it together.
        // Still ahead of the frame, so the first frame with files shows them.
        m_placeOutline = Glib::signal_idle().connect(
            [this] {
                m_outlineSlot.append(m_outline->widget());
                // False removes the idle source, so the outline is appended once.
                return false;
            },
            kPlaceOutlinePriority);
    } else if (!hasFiles && m_outline) {
        // Cancelled first, since a pending callback would use m_outline after the reset below.
        m_placeOutline.disconnect();
        // The widget has no parent yet if the files went away before the callback ran.
        if (m_outline->widget().get_parent() != nullptr) {
            m_outlineSlot.remove(m_outline->widget());
        }
        m_outline.reset();
    }
    m_outlineSlot.set_visible(hasFiles);
    m_empty.set_visible(!hasFiles);
    const bool unviewed = filter == FileReviewFilter::unviewed;
    m_emptySpinner.set_visible(loading);
    // Spins only while the panel holding it is visible.
    m_emptySpinner.set_spinning(loading && !hasFiles);
    if (loading) {
        m_emptyText.set_text("Loading changed files\u2026");
    } else {
        // With the unviewed filter on and no files in the tree, 4 displayed files read as all
        // viewed, while 0 read as no changes.
        m_emptyText.set_text(unviewed && displayedFiles > 0 ? "All files viewed" : "No changed files");
    }
    m_showAll.set_visible(unviewed && !loading);
}

// Moving from all to unviewed calls this twice: the button going off writes nothing, the one
// coming on sets the filter.
void FileSidebar::filterToggled(FileReviewFilter filter)
{
    // Only an active button writes, and refresh activates the model's own
    // filter only.
    const bool active = filter == FileReviewFilter::all ? m_filterAll.get_active() : m_filterUnviewed.get_active();
    if (active) {
        m_model->setFileFilter(filter);
    }
}

} // namespace quillet
