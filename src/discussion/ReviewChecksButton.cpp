/*
 * Sums up the CI checks on a toolbar button and lists them in its popover. The constructor builds
 * the widgets and connects refresh() to the model's change signal; refresh() updates the summary,
 * icon, caption and messages, then fillRows() converts the checks with rowOf() and rebuilds the
 * row widgets if anything in them changed. The rows on display are kept in m_shownRows, which the
 * link buttons index into, so that vector and the widgets must be replaced together.
 */
#include "discussion/ReviewChecksButton.h"

#include "core/Task.h"
#include "core/UnicodeText.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/ReviewDataModel.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"
#include "window/SymbolIcons.h"

#include <giomm/appinfo.h>
#include <glibmm/error.h>
#include <gtk/gtk.h>

namespace quillet {

namespace {

constexpr int kPopoverWidth = 340;
constexpr int kPopoverMaximumHeight = 420;
// What a check's row shows of its name and state and its tooltip of its
// address, as the hosting service gave them; opening the link uses the
// whole address.
constexpr std::size_t kCheckNameCharacters = 200;
constexpr std::size_t kCheckStateCharacters = 60;
constexpr std::size_t kCheckLinkCharacters = 500;

// "timed_out" reads "Timed Out".
std::string stateText(const std::string& raw)
{
    std::string text = raw;
    bool wordStart = true;
    // The underscore becomes a space before wordStart is updated, so the letter after it is
    // raised: in "timed_out" the "t" and then the "o". Only the bytes a to z are changed, which
    // leaves multi-byte UTF-8 characters intact.
    for (char& c : text) {
        if (c == '_') {
            c = ' ';
        }
        if (wordStart && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        wordStart = c == ' ';
    }
    return text;
}

} // namespace

ReviewChecksButton::CheckRow ReviewChecksButton::rowOf(const ReviewCheck& check)
{
    CheckRow row;
    row.name = unicode::displayLine(check.name, kCheckNameCharacters);
    row.icon = iconNameForSymbol(check.symbol());
    const bool failed = check.conclusion && ReviewCheck::isFailedConclusion(*check.conclusion);
    // A failed conclusion wins over the status. A completed check that did not fail is dimmed, and
    // whatever has not completed counts as pending.
    row.tint = failed ? "check-failed" : check.status == "completed" ? "dim-label" : "check-pending";
    // The conclusion replaces the status once there is one: "completed" with "timed_out" shows
    // "Timed Out", while "in_progress" without a conclusion shows "In Progress".
    row.state = stateText(unicode::displayLine(check.conclusion.value_or(check.status), kCheckStateCharacters));
    row.link = check.link();
    return row;
}

ReviewChecksButton::ReviewChecksButton(std::shared_ptr<ReviewDataModel> details) : m_details(std::move(details))
{
    installInspectorStyle();
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    label->append(m_icon);
    label->append(m_summary);
    // A child box lets the button show picture and summary side by side; its own icon and label
    // properties replace one another.
    gtk_menu_button_set_child(gobj(), GTK_WIDGET(label->gobj()));
    set_tooltip_text("Show CI checks and build status");
    setAccessibleLabel(*this, "CI checks");

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* title = Gtk::make_managed<Gtk::Label>("CI checks");
    title->add_css_class("heading");
    title->set_xalign(0);
    title->set_hexpand(true);
    header->append(*title);
    m_refresh.signal_clicked().connect([this] { spawn(m_details->refresh(ReviewDataModel::Resource::checks)); });
    header->append(m_refresh);
    m_content.append(*header);
    m_caption.add_css_class("caption");
    m_caption.add_css_class("dim-label");
    m_caption.set_xalign(0);
    m_content.append(m_caption);
    m_loading.append(m_loadingSpinner);
    m_loading.append(*Gtk::make_managed<Gtk::Label>("Loading checks\u2026"));
    m_content.append(m_loading);
    m_error.add_css_class("inspector-error");
    m_error.set_selectable(true);
    m_error.set_wrap(true);
    m_error.set_xalign(0);
    m_content.append(m_error);
    m_empty.set_text("No checks reported.");
    m_empty.add_css_class("dim-label");
    m_empty.set_xalign(0);
    m_content.append(m_empty);
    m_content.append(m_rows);
    m_content.add_css_class("checks-popover-content");
    m_content.set_size_request(kPopoverWidth, -1);

    m_scroller.set_child(m_content);
    // The popover never scrolls sideways. It grows with its content up to the maximum height, and
    // only beyond that does it scroll vertically.
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_propagate_natural_height(true);
    m_scroller.set_max_content_height(kPopoverMaximumHeight);
    m_popover.set_child(m_scroller);
    set_popover(m_popover);

    m_details->signalChanged().connect(sigc::mem_fun(*this, &ReviewChecksButton::refresh));
    // The signal reports later changes only, so the state the model already has is read once here.
    refresh();
}

std::string ReviewChecksButton::iconName() const
{
    return m_icon.get_icon_name();
}

void ReviewChecksButton::refresh()
{
    const auto& details = *m_details;
    if (std::string(m_summary.get_text()) != details.checkSummary()) {
        m_summary.set_text(details.checkSummary());
    }
    const std::string icon = iconNameForSymbol(details.checkSymbol());
    if (std::string(m_icon.get_icon_name()) != icon) {
        m_icon.set_from_icon_name(icon);
    }
    const bool loading = details.loading().count(ReviewDataModel::Resource::checks) > 0;
    const auto error = details.errors().find(ReviewDataModel::Resource::checks);
    m_refresh.set_visible(details.live());
    m_caption.set_text(details.live() ? "Current PR status on GitHub" : "Offline snapshot");
    m_loading.set_visible(loading);
    m_loadingSpinner.set_spinning(loading);
    m_error.set_visible(error != details.errors().end());
    // When the error goes away the label is just hidden and keeps its old text. Visibility
    // therefore tells whether there is an error, which is why errorText() checks it first.
    if (error != details.errors().end() && std::string(m_error.get_text()) != error->second) {
        m_error.set_text(error->second);
    }
    m_empty.set_visible(details.checks().empty() && !loading);
    fillRows();
}

void ReviewChecksButton::fillRows()
{
    std::vector<CheckRow> rows;
    for (const auto& check : m_details->checks()) {
        rows.push_back(rowOf(check));
    }
    // The sizes are compared first because std::equal takes no end for the second range and would
    // read past m_shownRows if it were shorter.
    const bool same = rows.size() == m_shownRows.size()
        && std::equal(rows.begin(), rows.end(), m_shownRows.begin(), [](const auto& a, const auto& b) {
                          return a.name == b.name && a.icon == b.icon && a.tint == b.tint && a.state == b.state
                              && a.link == b.link;
                      });
    // The model's signal can also come from changes that do not touch the checks; the existing
    // widgets then stay in place. With no checks at the first call both lists are empty, and there
    // is nothing to build.
    if (same) {
        return;
    }
    m_shownRows = std::move(rows);
    // Removing a managed child from the box releases it, so the old rows and their click handlers
    // go before new ones are added.
    while (auto* child = m_rows.get_first_child()) {
        m_rows.remove(*child);
    }
    for (std::size_t index = 0; index < m_shownRows.size(); ++index) {
        const CheckRow& row = m_shownRows[index];
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* icon = iconImage(row.icon);
        icon->add_css_class(row.tint);
        icon->set_valign(Gtk::Align::START);
        icon->set_margin_top(2);
        line->append(*icon);
        auto* text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
        text->set_hexpand(true);
        if (row.link) {
            auto* name = Gtk::make_managed<Gtk::Button>();
            auto* nameText = textLabel(row.name, {});
            name->set_child(*nameText);
            name->add_css_class("flat");
            name->add_css_class("link-button");
            name->set_halign(Gtk::Align::START);
            // Only the tooltip is shortened; openLink() takes the full address from the stored
            // row.
            name->set_tooltip_text(unicode::displayLine(*row.link, kCheckLinkCharacters));
            // The index stays right for as long as this button exists, since m_shownRows changes
            // only when the widgets are rebuilt.
            name->signal_clicked().connect([this, index] { openLink(index); });
            text->append(*name);
        } else {
            auto* name = textLabel(row.name, {});
            name->set_selectable(true);
            text->append(*name);
        }
        text->append(*captionLabel(row.state));
        line->append(*text);
        m_rows.append(*line);
    }
}

void ReviewChecksButton::openLink(std::size_t index) const
{
    // The method is public and can be called with an index that has no row, or a row without a
    // link; both do nothing.
    if (index >= m_shownRows.size() || !m_shownRows[index].link) {
        return;
    }
    try {
        Gio::AppInfo::launch_default_for_uri(*m_shownRows[index].link);
    } catch (const Glib::Error&) {
        // No browser to hand it to; the address is in the tooltip.
    }
}

} // namespace quillet
