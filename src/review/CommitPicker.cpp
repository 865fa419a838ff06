/*
 * Shows a commit range chooser as a folding list of options and commits above a header button.
 * State runs one way: update() reads the range model and the review and writes what it finds into
 * the widgets, while the click handlers call the range model and leave the widgets alone. Change
 * signals from the models lead back to update(). Within it, rebuildRows() must come before
 * updateRows(), which pairs rows and commits by index. The scroller subclass corrects the height
 * asked for the commit rows, whose titles wrap.
 */
#include "review/CommitPicker.h"

#include "core/Task.h"
#include "core/UnicodeText.h"
#include "review/CommitRangeChoice.h"
#include "review/ReviewModel.h"
#include "window/TooltipText.h"

#include <gtk/gtk.h>
#include <pangomm/attrlist.h>

#include <algorithm>

namespace quillet {

namespace {

// Text sizes relative to the body text, after the platform's caption styles.
constexpr double pickerCaptionScale = 0.85;
constexpr double caption2Scale = 0.77;
// About six commits of two title lines before the list scrolls.
constexpr int kCommitsMaximumHeight = 320;
// What a commit's row shows of its subject (two lines) and author, and the
// header of a chosen commit's subject.
constexpr std::size_t kCommitSubjectCharacters = 200;
constexpr std::size_t kCommitAuthorCharacters = 80;

// Replaces the label's whole attribute list, so any attribute set earlier is lost. The scale has
// no start or end and so covers the whole text, including text set later by update().
void setScale(Gtk::Label& label, double scale)
{
    Pango::AttrList attributes;
    auto attribute = Pango::Attribute::create_attr_scale(scale);
    attributes.insert(attribute);
    label.set_attributes(attributes);
}

// What assistive technologies read for `widget`: its name or its value.
void setAccessibleText(Gtk::Widget& widget, GtkAccessibleProperty property, const std::string& text)
{
    // The call is variadic: the value's type is not checked against the property, so `property`
    // must be one that takes a string. The closing -1 ends the list of properties.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), property, text.c_str(), -1);
}

// "CHANGES_REQUESTED" reads "changes requested".
std::string readableState(const std::string& state)
{
    std::string text = state;
    // Replacing single bytes is sound in UTF-8, as an ASCII byte such as "_" never occurs inside a
    // longer character.
    std::replace(text.begin(), text.end(), '_', ' ');
    // g_utf8_strdown() returns a new string that the caller owns, so it is copied into `text`
    // before it is freed.
    gchar* lower = g_utf8_strdown(text.c_str(), -1);
    text = lower;
    g_free(lower);
    return text;
}

// The first ten characters (not bytes) of the submission time: its date.
std::string datePart(const std::string& submittedAt)
{
    // The character functions below need valid UTF-8. Other text, which here includes text holding
    // a NUL byte, is cut by bytes instead; substr() accepts a string shorter than ten.
    if (!g_utf8_validate(submittedAt.c_str(), static_cast<gssize>(submittedAt.size()), nullptr)) {
        return submittedAt.substr(0, 10);
    }
    const glong length = g_utf8_strlen(submittedAt.c_str(), -1);
    // Stepping ten characters on is allowed only when there are that many. A date with a
    // four-digit year and two hyphens takes 4 + 1 + 2 + 1 + 2 = 10, so what follows it, such as
    // the time of day, is dropped.
    if (length <= 10) {
        return submittedAt;
    }
    const char* end = g_utf8_offset_to_pointer(submittedAt.c_str(), 10);
    return std::string(submittedAt.c_str(), end);
}

void leadingLabel(Gtk::Label& label)
{
    // xalign places the text inside the label and halign places the label inside its parent; both
    // are needed for text to start at the leading edge at any width.
    label.set_xalign(0);
    label.set_halign(Gtk::Align::START);
    label.set_wrap(true);
    // Breaks inside a word when the word alone is wider than the line, so a long unbroken name
    // cannot force the picker wider.
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
}

} // namespace

// Wrapped titles make the rows' height depend on their width. In this mode a parent asks for the
// height with a width given, which measure_vfunc() needs for its correction.
Gtk::SizeRequestMode CommitListScroller::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

// Raises the natural height to what the rows need at the given width, up to the maximum content
// height. With a base natural height of 40 and a maximum of 320, rows of 150 give 150 and rows of
// 400 give 320. The minimum stays as the base class set it.
void CommitListScroller::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const
{
    Gtk::ScrolledWindow::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    const Gtk::Widget* child = get_child();
    // A negative forSize means that no width is known, so the rows' wrapped height cannot be
    // worked out and the base class's answer stands.
    if (orientation != Gtk::Orientation::VERTICAL || forSize < 0 || child == nullptr || !child->get_visible()
        || !get_propagate_natural_height()) {
        return;
    }
    // The rows at the list's whole width: GTK shows the bar, and lays the
    // rows out beside it, only when they are taller than the list at that
    // width, and the list is then as tall as it may be whatever the width.
    // A classic bar's room taken from the width would wrap titles the
    // list does not wrap, and leave a blank band below the last row.
    int unused = 0;
    int rowsMinimum = 0;
    int rows = 0;
    child->measure(Gtk::Orientation::VERTICAL, forSize, rowsMinimum, rows, unused, unused);
    // A negative maximum means no limit; taking the smaller value then would make the height
    // negative.
    if (get_max_content_height() >= 0) {
        rows = std::min(rows, get_max_content_height());
    }
    // A natural size must not be below the minimum, so the minimum takes part too.
    natural = std::max({natural, minimum, rows});
}

// `ranges` must not be null, while `review` may be: the picker then shows the ranges but its
// choices stay insensitive. The widgets are put together first, then the signals are connected,
// and update() fills everything in at the end.
CommitPicker::CommitPicker(std::shared_ptr<ReviewModel> review, std::shared_ptr<CommitRangeModel> ranges)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_review(std::move(review))
    , m_ranges(std::move(ranges))
{
    add_css_class("commit-picker");
    set_halign(Gtk::Align::FILL);
    setAccessibleText(*this, GTK_ACCESSIBLE_PROPERTY_LABEL, "Commits");

    // The list, above the header.
    m_list.set_margin(10);
    m_list.set_margin_bottom(4);
    m_list.set_halign(Gtk::Align::FILL);
    for (Gtk::Button* button : {&m_allChanges, &m_sinceReview, &m_refresh}) {
        button->set_halign(Gtk::Align::START);
    }
    leadingLabel(m_reviewStatus);
    setScale(m_reviewStatus, pickerCaptionScale);
    m_reviewStatus.add_css_class("dim-label");
    leadingLabel(m_reviewState);
    setScale(m_reviewState, caption2Scale);
    m_reviewState.add_css_class("dim-label");
    m_catalogProgress.append(m_catalogSpinner);
    m_catalogProgress.append(m_catalogProgressLabel);
    leadingLabel(m_catalogError);
    setScale(m_catalogError, pickerCaptionScale);
    m_catalogError.add_css_class("error");
    leadingLabel(m_incomplete);
    setScale(m_incomplete, pickerCaptionScale);
    m_incomplete.add_css_class("warning");
    leadingLabel(m_hint);
    setScale(m_hint, caption2Scale);
    m_hint.add_css_class("dim-label");

    m_list.append(m_allChanges);
    m_list.append(m_sinceReview);
    m_list.append(m_reviewStatus);
    m_list.append(m_reviewState);
    m_list.append(m_toggleDivider);
    m_list.append(m_baseMerges);
    m_list.append(m_catalogProgress);
    m_list.append(m_catalogError);
    m_list.append(m_incomplete);
    m_list.append(m_refresh);
    m_rows.set_margin_start(6);
    m_rows.set_margin_end(6);
    m_hint.set_margin(10);
    m_hint.set_margin_top(4);

    // Without horizontal scrolling the rows are held to the list's width, which is what makes long
    // titles wrap.
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_max_content_height(kCommitsMaximumHeight);
    // measure_vfunc() leaves the height alone unless this is set.
    m_scroller.set_propagate_natural_height(true);
    m_scroller.set_child(m_rows);
    m_expanded.append(m_list);
    m_expanded.append(m_scroller);
    m_expanded.append(m_hint);
    append(m_expanded);
    append(m_listDivider);

    // The header: the whole padded row is the button.
    m_header.add_css_class("flat");
    m_header.set_halign(Gtk::Align::FILL);
    m_headerRow.set_margin(10);
    m_headerRow.set_valign(Gtk::Align::CENTER);
    m_headerLabel.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_headerLabel.set_single_line_mode(true);
    m_headerLabel.set_xalign(0);
    m_headerLabel.set_hexpand(true);
    setScale(m_headerLabel, pickerCaptionScale);
    m_rangeSpinner.set_size_request(12, 12);
    m_headerRow.append(m_chevron);
    m_headerRow.append(m_headerLabel);
    m_headerRow.append(m_rangeSpinner);
    m_header.set_child(m_headerRow);
    append(m_header);

    m_header.signal_clicked().connect(sigc::mem_fun(*this, &CommitPicker::headerClicked));
    m_allChanges.signal_clicked().connect(sigc::mem_fun(*this, &CommitPicker::allChangesClicked));
    m_sinceReview.signal_clicked().connect(sigc::mem_fun(*this, &CommitPicker::sinceReviewClicked));
    m_baseMerges.signal_toggled().connect(sigc::mem_fun(*this, &CommitPicker::baseMergesToggled));
    m_refresh.signal_clicked().connect(sigc::mem_fun(*this, &CommitPicker::refreshClicked));

    // Connections made with mem_fun on a trackable widget end with it.
    const auto refresh = sigc::mem_fun(*this, &CommitPicker::update);
    m_ranges->signalChanged().connect(refresh);
    if (m_review) {
        // update() also reads whether a submission or a reply is being sent, so their models are
        // watched besides the review itself.
        m_review->observe(ReviewConcern::snapshot | ReviewConcern::status, *this, refresh);
        m_review->submission()->signalChanged().connect(refresh);
        m_review->details()->replyModel()->signalChanged().connect(refresh);
    }
    update();
}

CommitPicker::~CommitPicker() = default;

// Takes nothing from the signal that caused it and reads all state afresh, so it can run at any
// time and any number of times.
void CommitPicker::update()
{
    const bool live = m_review && m_review->live();
    const bool posting = m_review
        && (m_review->busy() || m_review->submission()->submitting() || m_review->details()->reply().submitting());
    // Insensitivity reaches all children, so the header and the list are both blocked while
    // something is being posted.
    set_sensitive(!posting);

    const bool expanded = m_ranges->expanded();
    m_expanded.set_visible(expanded);
    m_listDivider.set_visible(expanded);

    const auto& catalog = m_ranges->catalog();
    const std::optional<PreviousReview> lastReview = catalog ? catalog->lastReview : std::nullopt;
    m_sinceReview.set_sensitive(m_ranges->sinceReview().has_value() && live);
    m_reviewStatus.set_text(lastReview ? lastReview->status() : "No available previous review");
    m_reviewState.set_visible(lastReview.has_value());
    if (lastReview) {
        m_reviewState.set_text(readableState(lastReview->state) + " \u00B7 " + datePart(lastReview->submittedAt));
    }

    // When this changes the button it emits "toggled", and baseMergesToggled() runs inside this
    // call. It finds button and model equal and returns, so showing the state starts no new work.
    m_baseMerges.set_active(m_ranges->includeBaseMerges());
    m_baseMerges.set_sensitive(live);
    const bool loadingCatalog = m_ranges->loadingCatalog();
    m_catalogProgress.set_visible(loadingCatalog);
    m_catalogSpinner.set_spinning(loadingCatalog);
    m_catalogError.set_visible(m_ranges->catalogError().has_value());
    m_catalogError.set_text(m_ranges->catalogError().value_or(""));
    const std::optional<std::string> incomplete = catalog ? catalog->incomplete : std::nullopt;
    m_incomplete.set_visible(incomplete.has_value());
    m_incomplete.set_text(incomplete.value_or(""));
    m_refresh.set_sensitive(live && !loadingCatalog);

    const auto commits = m_ranges->visibleCommits();
    // Rows are rebuilt only when the commits themselves differ. Other changes, such as a checked
    // commit, keep the existing buttons and go through updateRows() alone.
    if (commits != m_rowCommits) {
        rebuildRows(commits);
    }
    updateRows(live);

    const std::string label = unicode::displayLine(m_ranges->label(), kCommitSubjectCharacters);
    m_chevron.set_from_icon_name(expanded ? "pan-down-symbolic" : "pan-up-symbolic");
    m_headerLabel.set_text(label);
    const bool loading = m_ranges->loading();
    m_rangeSpinner.set_visible(loading);
    m_rangeSpinner.set_spinning(loading);
    setAccessibleText(m_header, GTK_ACCESSIBLE_PROPERTY_LABEL, "Choose commit range: " + label);
    setTooltipIfChanged(m_header, expanded ? "Hide commit history" : "Show commit history and choose a review range");
}

// Makes one button per commit. m_commitRows and m_rowCommits are filled from the same list in the
// same order, so one index serves both.
void CommitPicker::rebuildRows(const std::vector<ReviewCommit>& commits)
{
    for (auto& row : m_commitRows) {
        // The buttons are managed, so the box holds them and removal lets them go. The pointers in
        // m_commitRows must not be used after this, hence the clear() that follows.
        m_rows.remove(*row.button);
    }
    m_commitRows.clear();
    m_rowCommits = commits;

    for (const auto& commit : commits) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->add_css_class("flat");
        button->set_halign(Gtk::Align::FILL);
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        line->set_valign(Gtk::Align::START);
        auto* mark = Gtk::make_managed<Gtk::Image>();
        mark->set_valign(Gtk::Align::START);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
        texts->set_hexpand(true);
        auto* title = Gtk::make_managed<Gtk::Label>(
            unicode::displayLine(commit.shortSha + " " + commit.subject, kCommitSubjectCharacters));
        leadingLabel(*title);
        // The line limit works only on a label that both wraps and ellipsizes; leadingLabel() has
        // turned wrapping on.
        title->set_lines(2);
        title->set_ellipsize(Pango::EllipsizeMode::END);
        setScale(*title, pickerCaptionScale);
        auto* author = Gtk::make_managed<Gtk::Label>(unicode::displayLine(commit.author, kCommitAuthorCharacters)
                                                     + (commit.baseMerge ? " \u00B7 base merge" : ""));
        leadingLabel(*author);
        setScale(*author, caption2Scale);
        author->add_css_class("dim-label");
        texts->append(*title);
        texts->append(*author);
        line->append(*mark);
        line->append(*texts);
        button->set_child(*line);
        button->set_tooltip_text(commit.sha);
        // bind() stores its own copy of the sha, so the handler depends neither on the row's index
        // nor on the `commits` list.
        button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &CommitPicker::commitClicked), commit.sha));
        m_rows.append(*button);
        m_commitRows.push_back(CommitRow{commit.sha, button, mark});
    }
}

// Expects m_commitRows to match m_rowCommits, as rebuildRows() leaves them. Checked commits are
// found by sha, so the order of the model's checked list does not matter.
void CommitPicker::updateRows(bool live)
{
    const auto checked = m_ranges->checked();
    for (std::size_t i = 0; i < m_commitRows.size(); ++i) {
        auto& row = m_commitRows[i];
        const bool isChecked = std::find(checked.begin(), checked.end(), row.sha) != checked.end();
        row.mark->set_from_icon_name(isChecked ? "checkbox-checked-symbolic" : "checkbox-symbolic");
        // The check mark is only an icon, so its state is also given as text for assistive
        // technologies.
        setAccessibleText(*row.button, GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, isChecked ? "Selected" : "Not selected");
        // A commit without a parent cannot be clicked, even while the review is live.
        row.button->set_sensitive(live && m_rowCommits[i].parent.has_value());
    }
}

void CommitPicker::headerClicked()
{
    m_ranges->setExpanded(!m_ranges->expanded());
}

void CommitPicker::allChangesClicked()
{
    // The list closes even when the model refuses the change.
    m_ranges->showAllChanges();
    m_ranges->setExpanded(false);
}

void CommitPicker::sinceReviewClicked()
{
    // The choice is asked for again at the click rather than kept from the last update(); when
    // there is none by now, nothing happens.
    if (auto choice = m_ranges->sinceReview()) {
        spawn(m_ranges->choose(std::move(choice)));
    }
}

void CommitPicker::baseMergesToggled()
{
    // Tells a user's click from update() setting the button. After a click the button is on while
    // the model is still off, so the change goes on to the model; after update() both agree.
    if (m_baseMerges.get_active() == m_ranges->includeBaseMerges()) {
        return;
    }
    m_ranges->setIncludeBaseMerges(m_baseMerges.get_active());
    spawn(m_ranges->baseMergesChanged());
}

void CommitPicker::refreshClicked()
{
    spawn(m_ranges->refreshButtonTapped());
}

// Works out the new choice from the commits visible and checked at the time of the click, so each
// click builds on the selection the model holds then.
void CommitPicker::commitClicked(const std::string& sha)
{
    // The list stays open so that several commits can be checked in turn.
    spawn(m_ranges->choose(CommitRangeChoice::toggling(sha, m_ranges->visibleCommits(), m_ranges->checked())));
}

} // namespace quillet
