/*
 * Lays out all sections of the strip once, then only shows, hides and fills them. The constructor
 * connects the range model's change signal, and some of the review model's concerns, to update(),
 * which rereads the models from scratch on each run. Button handlers change no widget: they call
 * the range model, whose signal leads back to update(). Loads are passed to spawn as tasks, so a
 * click does not wait for the diff.
 */
#include "review/CommitRangeBanner.h"

#include "core/Task.h"
#include "review/ReviewModel.h"

#include <pangomm/attrlist.h>

namespace quillet {

namespace {

// Sizes relative to the body text, after the platform's caption and
// subheadline styles.
constexpr double captionScale = 0.85;
constexpr double subheadlineScale = 0.92;

// The scale multiplies the font size in effect, so the label follows the user's font settings.
// WORD_CHAR breaks inside a word when no word boundary fits, so that a long unbroken string, as an
// error may hold, cannot force the strip wide.
void styleLabel(Gtk::Label& label, double scale, bool bold = false)
{
    label.set_xalign(0);
    label.set_halign(Gtk::Align::START);
    label.set_wrap(true);
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    Pango::AttrList attributes;
    auto size = Pango::Attribute::create_attr_scale(scale);
    attributes.insert(size);
    if (bold) {
        auto weight = Pango::Attribute::create_attr_weight(Pango::Weight::BOLD);
        attributes.insert(weight);
    }
    label.set_attributes(attributes);
}

} // namespace

CommitRangeBanner::CommitRangeBanner(std::shared_ptr<ReviewModel> review, std::shared_ptr<CommitRangeModel> ranges)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8)
    , m_review(std::move(review))
    , m_ranges(std::move(ranges))
{
    add_css_class("commit-range-banner");
    set_halign(Gtk::Align::FILL);

    m_progress.append(m_spinner);
    m_progress.append(m_progressLabel);
    styleLabel(m_progressLabel, captionScale);
    m_progressLabel.set_hexpand(true);

    styleLabel(m_error, captionScale);
    m_error.add_css_class("error");
    m_error.set_selectable(true);

    styleLabel(m_activeTitle, subheadlineScale, true);
    styleLabel(m_lineActions, captionScale);
    styleLabel(m_baseMergeWarning, captionScale);
    m_baseMergeWarning.add_css_class("warning");
    m_active.append(m_activeTitle);
    m_active.append(m_lineActions);
    m_active.append(m_baseMergeWarning);
    m_active.append(m_activeAllChanges);

    styleLabel(m_offerTitle, subheadlineScale, true);
    m_dismiss.add_css_class("flat");
    m_offerButtons.set_valign(Gtk::Align::CENTER);
    m_offerButtons.append(m_showSinceReview);
    m_offerButtons.append(m_dismiss);
    m_offer.append(m_offerTitle);
    m_offer.append(m_offerButtons);

    // In a vertical box a button would otherwise stretch over the whole width.
    for (Gtk::Button* button : {&m_retry, &m_activeAllChanges, &m_showSinceReview, &m_dismiss, &m_errorAllChanges}) {
        button->set_halign(Gtk::Align::START);
    }

    // The order here is the order on screen; update() changes visibility alone, and a hidden child
    // takes no room.
    append(m_progress);
    append(m_error);
    append(m_retry);
    append(m_active);
    append(m_offer);
    append(m_errorAllChanges);

    m_retry.signal_clicked().connect(sigc::mem_fun(*this, &CommitRangeBanner::retryClicked));
    m_activeAllChanges.signal_clicked().connect(sigc::mem_fun(*this, &CommitRangeBanner::allChangesClicked));
    m_errorAllChanges.signal_clicked().connect(sigc::mem_fun(*this, &CommitRangeBanner::allChangesClicked));
    m_showSinceReview.signal_clicked().connect(sigc::mem_fun(*this, &CommitRangeBanner::showSinceReviewClicked));
    m_dismiss.signal_clicked().connect(sigc::mem_fun(*this, &CommitRangeBanner::dismissClicked));

    // Connections made with mem_fun on a trackable widget end with it.
    const auto refresh = sigc::mem_fun(*this, &CommitRangeBanner::update);
    // The range model must not be null, while a missing review model is allowed and leaves just
    // this one source of updates.
    m_ranges->signalChanged().connect(refresh);
    if (m_review) {
        // The comment mode follows the review's displayed variant.
        m_review->observe(ReviewConcern::snapshot | ReviewConcern::display, *this, refresh);
    }
    // The signals report later changes only, so the state at construction has to be drawn here.
    update();
}

CommitRangeBanner::~CommitRangeBanner() = default;

// The offer counts here even while a range is shown, when update() hides it; the result is the
// same, since an active range is content already.
bool CommitRangeBanner::hasContent() const
{
    return m_ranges->active() || m_ranges->loading() || m_ranges->error()
        || (!m_ranges->bannerDismissed() && m_ranges->sinceReview());
}

void CommitRangeBanner::update()
{
    const bool content = hasContent();
    set_margin(content ? 10 : 0);
    set_visible(content);

    const bool loading = m_ranges->loading();
    m_progress.set_visible(loading);
    m_spinner.set_spinning(loading);

    const auto& error = m_ranges->error();
    m_error.set_visible(error.has_value());
    m_retry.set_visible(error.has_value());
    // Setting the text again would clear a selection the user is making in it, and update() also
    // runs for changes that have nothing to do with the error.
    if (error && m_error.get_text().raw() != *error) {
        m_error.set_text(*error);
    }

    const auto& active = m_ranges->active();
    const auto& catalog = m_ranges->catalog();
    // sinceReview() gives nothing without a catalog and a last review; the explicit tests keep the
    // dereference for the offer's title valid on their own.
    const bool offer
        = !active && !m_ranges->bannerDismissed() && m_ranges->sinceReview() && catalog && catalog->lastReview;
    m_active.set_visible(active.has_value());
    m_offer.set_visible(offer);
    // The active section has its own All changes button, so this one appears only after a failure
    // with no range shown and no offer. A failed load over a range already on show leaves just the
    // active section's button.
    m_errorAllChanges.set_visible(!active && !offer && error.has_value());

    if (active) {
        m_activeTitle.set_text(active->choice.kind == CommitRangeChoice::Kind::sinceReview ? "Since your last review"
                                                                                           : "Selected commit range");
        // What may be done follows the displayed variant, not the range's kind.
        const bool newSide = m_review && m_review->commentMode() == "new-side";
        // Without a review model newSide is false, so the historical text appears.
        m_lineActions.set_text(newSide ? "Line actions are available on new-side lines belonging to the full PR diff."
                                       : "Historical range: line actions are unavailable. Use All changes to "
                                         "comment or ask about code.");
        // Both values were stored with the loaded range. The model's current toggle may have
        // changed since that load and would describe a different request.
        m_baseMergeWarning.set_visible(!active->includeBaseMerges && !active->result.baseMergesRemoved);
    }
    if (offer) {
        m_offerTitle.set_text(catalog->lastReview->status());
    }
}

void CommitRangeBanner::retryClicked()
{
    // The copy matters: moving from it leaves the model's own retry choice intact. A range load
    // sets that choice before it can set an error, and both are cleared together, so a visible
    // Retry button has something to load.
    if (auto choice = m_ranges->retryChoice()) {
        spawn(m_ranges->choose(std::move(choice)));
    }
}

void CommitRangeBanner::allChangesClicked()
{
    m_ranges->showAllChanges();
}

// The choice is worked out again at the click, so it uses the current head; if nothing is new any
// more, the click does nothing.
void CommitRangeBanner::showSinceReviewClicked()
{
    if (auto choice = m_ranges->sinceReview()) {
        spawn(m_ranges->choose(std::move(choice)));
    }
}

// Hides the offer alone. The dismissal lasts until the model gets a scope with another key, so a
// new head under the same key does not bring the offer back.
void CommitRangeBanner::dismissClicked()
{
    m_ranges->setBannerDismissed(true);
}

} // namespace quillet
