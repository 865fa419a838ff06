#include "discussion/ReviewSubmissionSheet.h"

#include "core/Task.h"
#include "core/UnicodeText.h"
#include "discussion/HostingLink.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/SheetShortcuts.h"
#include "discussion/SheetStyle.h"
#include "window/AccessibleLabel.h"
#include "window/EditorWrap.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr int kWidth = 560;
constexpr int kMinimumHeight = 220;
// The drafts scroll beyond this, and the summary within its own height:
// the decision below them stays in view however many drafts there are and
// however long the summary, and the sheet within 650 pixels. The error and
// the uncertain notice take their room from the drafts. A draft cut to its
// preview (its location, its author, the five or six lines of its start and
// the count of what is left out) shows whole: a box a few pixels shorter
// drew half of that count, with nothing saying the box scrolls.
constexpr int kDraftsMaximumHeight = 164;
constexpr int kErrorHeight = 40;
constexpr int kUncertainHeight = 80;
constexpr int kSummaryHeight = 110;
// The pull request's title under the heading: a few lines of the sheet.
constexpr std::size_t kSheetTitleCharacters = 300;

// "0 line comments", "1 line comment", "2 line comments".
std::string countText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " line comment" : " line comments");
}

// One draft about to be posted: its lines, who wrote it and its body as
// plain text (never rendered as Markdown).
Gtk::Box* draftRow(const ReviewDraft& draft)
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    row->add_css_class("draft-row");
    const LineSelection lines{draft.path, draft.startLine.value_or(draft.line), draft.line, draft.side};
    auto* location = sheetText(lines.label(), "caption");
    location->add_css_class("monospace");
    row->append(*location);
    const bool agent = draft.authorType == "agent";
    auto* author = agent ? labelledIcon("starred-symbolic", "Agent draft", "caption")
                         : labelledIcon("document-edit-symbolic", "Your draft", "caption");
    author->add_css_class("dim-label");
    row->append(*author);
    auto* body = sheetText(cutPreview(draft.body, "the whole draft is in the Drafts tab"));
    body->set_selectable(true);
    row->append(*body);
    return row;
}

} // namespace

ReviewSubmissionSheet::ReviewSubmissionSheet(std::shared_ptr<ReviewSubmissionModel> model,
                                             ReviewSubmissionPreview preview)
    : openLink(openHostingWebLink)
    , m_model(std::move(model))
    , m_preview(std::move(preview))
    , m_height(*this, kWidth, kMinimumHeight)
{
    installSheetStyle();
    build();
    m_model->signalChanged().connect(sigc::mem_fun(*this, &ReviewSubmissionSheet::refresh));
    refresh();
}

void ReviewSubmissionSheet::build()
{
    set_title("Submit review");
    add_css_class("write-sheet");
    set_resizable(false);
    set_default_size(kWidth, -1);

    m_root.set_margin(20);
    m_heading.set_text("Review PR #" + std::to_string(m_preview.scope.prNumber));
    m_heading.add_css_class("title-2");
    m_heading.set_xalign(0);
    m_root.append(m_heading);
    m_title.set_text(unicode::displayLine(m_preview.title, kSheetTitleCharacters));
    m_title.add_css_class("dim-label");
    wrapToSheet(m_title);
    m_root.append(m_title);

    m_result.append(*labelledIcon("emblem-ok-symbolic", "Review submitted", "posted-mark"));
    m_resultLink.set_label("View on GitHub");
    m_resultLink.set_halign(Gtk::Align::START);
    m_resultLink.signal_activate_link().connect(
        [this] {
            if (const auto& url = m_model->resultURL(); url && openLink) {
                openLink(*url);
            }
            return true;
        },
        false);
    m_result.append(m_resultLink);
    m_root.append(m_result);

    buildForm();
    buildButtons();
    set_child(m_root);

    addSheetShortcuts(
        *this, [this] { submitButtonTapped(); }, [this] { cancelButtonTapped(); });
    signal_close_request().connect(sigc::mem_fun(*this, &ReviewSubmissionSheet::closeRequested), false);
    // Otherwise the first draft's selectable text takes the focus, all of
    // it selected.
    set_focus(m_summary);
}

void ReviewSubmissionSheet::buildForm()
{
    m_count.set_text(countText(m_preview.drafts.size()));
    m_count.add_css_class("heading");
    m_count.set_xalign(0);
    m_form.append(m_count);
    for (const auto& draft : m_preview.drafts) {
        m_drafts.append(*draftRow(draft));
    }
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_propagate_natural_height(true);
    m_scroller.set_child(m_drafts);
    m_scroller.set_visible(!m_preview.drafts.empty());
    m_form.append(m_scroller);

    auto* summaryHeading = sheetText("Summary", "heading");
    m_form.append(*summaryHeading);
    auto* frame = Gtk::make_managed<Gtk::Box>();
    frame->add_css_class("editor-frame");
    auto* summaryScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    setUpEditor(m_summary, *summaryScroller, m_editRefusal.keeper([this] { showError(); }));
    m_summary.set_accepts_tab(false);
    m_summary.set_hexpand(true);
    setAccessibleLabel(m_summary, "Review summary");
    m_summary.get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &ReviewSubmissionSheet::summaryEdited));
    summaryScroller->set_min_content_height(kSummaryHeight);
    summaryScroller->set_max_content_height(kSummaryHeight);
    summaryScroller->set_hexpand(true);
    frame->append(*summaryScroller);
    m_form.append(*frame);

    auto* decisionBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* decisionTitle = sheetText("Decision", "heading");
    decisionBox->append(*decisionTitle);
    setAccessibleLabel(*decisionBox, "Decision");
    for (std::size_t index = 0; index < m_decisions.size(); ++index) {
        const auto decision = ReviewSubmissionModel::allDecisions[index];
        auto& button = m_decisions[index];
        button.set_label(ReviewSubmissionModel::label(decision));
        if (index > 0) {
            button.set_group(m_decisions[0]);
        }
        button.signal_toggled().connect([this, decision] { decisionToggled(decision); });
        decisionBox->append(button);
    }
    m_form.append(*decisionBox);
    m_form.append(*sheetText("This posts the displayed comments and decision to GitHub.", "caption"));
    m_form.get_last_child()->add_css_class("dim-label");

    m_root.append(m_form);

    wrapToSheet(m_error);
    m_error.set_selectable(true);
    m_error.set_focusable(false);
    m_error.add_css_class("sheet-error");
    m_root.append(m_error);

    wrapToSheet(m_uncertainText);
    m_uncertain.append(m_uncertainText);
    m_pullRequestLink.set_label("Check pull request on GitHub");
    m_pullRequestLink.set_halign(Gtk::Align::START);
    m_pullRequestLink.set_visible(m_preview.pullRequestURL.has_value());
    m_pullRequestLink.signal_activate_link().connect(
        [this] {
            if (m_preview.pullRequestURL && openLink) {
                openLink(*m_preview.pullRequestURL);
            }
            return true;
        },
        false);
    m_uncertain.append(m_pullRequestLink);
    m_root.append(m_uncertain);
}

void ReviewSubmissionSheet::buildButtons()
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // What the sheet no longer shows leaves its room above the buttons,
    // which stay where they were. An empty box taking that room would cost
    // the drafts the stack's spacing.
    row->set_vexpand(true);
    row->set_valign(Gtk::Align::END);
    m_cancel.signal_clicked().connect(sigc::mem_fun(*this, &ReviewSubmissionSheet::cancelButtonTapped));
    row->append(m_cancel);
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    row->append(*space);
    m_progress.append(m_spinner);
    m_progress.append(*Gtk::make_managed<Gtk::Label>("Submitting\u2026"));
    m_progress.set_valign(Gtk::Align::CENTER);
    row->append(m_progress);
    m_submit.add_css_class("suggested-action");
    m_submit.set_tooltip_text("Ctrl+Return");
    m_submit.signal_clicked().connect(sigc::mem_fun(*this, &ReviewSubmissionSheet::submitButtonTapped));
    row->append(m_submit);
    m_root.append(*row);
}

Gtk::CheckButton& ReviewSubmissionSheet::decisionButton(ReviewSubmissionModel::Decision decision)
{
    for (std::size_t index = 0; index < m_decisions.size(); ++index) {
        if (ReviewSubmissionModel::allDecisions[index] == decision) {
            return m_decisions[index];
        }
    }
    return m_decisions[0];
}

void ReviewSubmissionSheet::refresh()
{
    m_refreshing = true;
    const ReviewSubmissionModel& model = *m_model;
    const bool submitted = model.resultURL().has_value();
    const bool settled = submitted || model.uncertain();

    m_height.phaseIs(model.submitting()      ? SheetPhase::sending
                         : submitted         ? SheetPhase::done
                         : model.uncertain() ? SheetPhase::uncertain
                                             : SheetPhase::writing);
    m_result.set_visible(submitted);
    m_form.set_visible(!submitted);
    m_form.set_sensitive(!model.submitting() && !model.uncertain());
    if (std::string(m_summary.get_buffer()->get_text()) != model.summary()) {
        m_summary.get_buffer()->set_text(model.summary());
    }
    decisionButton(model.decision()).set_active(true);

    showError();
    m_uncertain.set_visible(!submitted && model.uncertain());

    m_cancel.set_label(settled ? "Close" : "Cancel");
    m_cancel.set_sensitive(!model.submitting());
    m_progress.set_visible(model.submitting());
    m_spinner.set_spinning(model.submitting());
    m_submit.set_visible(!settled);
    m_submit.set_sensitive(model.canSubmit());
    m_refreshing = false;
}

void ReviewSubmissionSheet::showError()
{
    const ReviewSubmissionModel& model = *m_model;
    // A refused edit is told until the text changes; the submission's
    // error is still there after.
    const auto error = m_editRefusal.over(model.error());
    m_scroller.set_max_content_height(kDraftsMaximumHeight - (error ? kErrorHeight : 0)
                                      - (model.uncertain() ? kUncertainHeight : 0));
    m_error.set_visible(!model.resultURL() && error.has_value());
    m_error.set_text(error.value_or(""));
}

void ReviewSubmissionSheet::summaryEdited()
{
    if (!m_refreshing) {
        m_height.textEdited();
        m_model->setSummary(m_summary.get_buffer()->get_text());
    }
}

void ReviewSubmissionSheet::decisionToggled(ReviewSubmissionModel::Decision decision)
{
    if (!m_refreshing && decisionButton(decision).get_active()) {
        m_model->setDecision(decision);
    }
}

void ReviewSubmissionSheet::cancelButtonTapped()
{
    if (m_cancel.get_sensitive() && !m_model->submitting()) {
        m_model->close();
    }
}

void ReviewSubmissionSheet::submitButtonTapped()
{
    if (m_submit.get_visible() && m_model->canSubmit()) {
        spawn(m_model->submitButtonTapped());
    }
}

bool ReviewSubmissionSheet::closeRequested()
{
    // The sheet goes away through the model; while submitting it stays.
    cancelButtonTapped();
    return true;
}

} // namespace quillet
