/*
 * Draws one pull request as a list row that is reused for many items. The constructor builds the
 * lasting widgets once, bind() attaches an item and connects show() to its change signal, and
 * show() rewrites the texts and rebuilds the badge line from the item. The tooltip and the context
 * menu read m_item at the moment they are used, so they follow whichever item is bound then.
 * Titles, names, branches and labels are cut by unicode::displayLine before they reach a widget.
 */
#include "browser/PRBrowserRow.h"

#include "browser/BrowserStyle.h"
#include "browser/RelativeDate.h"
#include "core/CountedText.h"
#include "core/UnicodeText.h"
#include "window/AccessibleLabel.h"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/tooltip.h>

#include <string_view>

namespace quillet {

namespace {

constexpr int kIconSize = 18;
constexpr int kTitleLines = 2;
// What each place of a row can show of the hosting service's texts, which
// may be of any size: the title's two lines of the widest window, the
// repository line, a login, a branch name (at most 255 bytes on the
// service), a label badge (at most 50 characters there) and the tooltip
// listing the labels.
constexpr std::size_t kRowTitleCharacters = 300;
constexpr std::size_t kRowRepoLineCharacters = 200;
constexpr std::size_t kRowAuthorCharacters = 80;
constexpr std::size_t kRowBranchCharacters = 255;
constexpr std::size_t kRowLabelCharacters = 50;
constexpr std::size_t kRowLabelsTooltipCharacters = 500;

// The labels as the tooltip lists them, each cut as its badge is; stops
// once the tooltip is full, however many labels there are.
std::string labelList(const std::vector<std::string>& labels)
{
    std::string result;
    // The size check bounds the work before the final cut. With labels of 50 ASCII characters the
    // text is 466 bytes after nine, so a tenth is added, making 518; the loop then ends and the
    // last displayLine trims the result to 500.
    for (std::size_t index = 0; index < labels.size() && result.size() < kRowLabelsTooltipCharacters; ++index) {
        result += (index > 0 ? ", " : "") + unicode::displayLine(labels[index], kRowLabelCharacters);
    }
    return unicode::displayLine(result, kRowLabelsTooltipCharacters);
}

} // namespace

PRBrowserRow::PRBrowserRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12)
{
    set_margin_top(12);
    set_margin_bottom(12);
    set_margin_start(6);
    set_margin_end(6);

    m_icon.set_from_icon_name(BrowserIcons::pullRequest);
    m_icon.set_pixel_size(kIconSize);
    m_icon.set_valign(Gtk::Align::START);
    m_icon.set_margin_top(2);
    append(m_icon);

    m_title.set_xalign(0);
    m_title.set_hexpand(true);
    m_title.set_wrap(true);
    // WORD_CHAR may break inside a word, so one long unbroken word in a title cannot force the row
    // wider. Together with the line limit and the ellipsis, the title ends after two lines.
    m_title.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_title.set_lines(kTitleLines);
    m_title.set_ellipsize(Pango::EllipsizeMode::END);
    m_title.add_css_class("pr-row-title");
    m_dot.set_from_icon_name(BrowserIcons::windowOpen);
    m_dot.add_css_class("pr-window-dot");
    m_dot.set_tooltip_text("Review window open");
    setAccessibleLabel(m_dot, "Window open");
    m_dot.set_valign(Gtk::Align::CENTER);
    m_number.add_css_class("dim-label");
    m_number.add_css_class("numeric");
    m_number.set_valign(Gtk::Align::START);
    m_titleLine.append(m_title);
    m_titleLine.append(m_dot);
    m_titleLine.append(m_number);

    m_repoLine.set_xalign(0);
    m_repoLine.set_ellipsize(Pango::EllipsizeMode::END);
    m_repoLine.add_css_class("caption");
    m_repoLine.add_css_class("dim-label");

    m_date.add_css_class("caption");
    m_date.add_css_class("dim-label");

    m_lines.set_hexpand(true);
    m_lines.append(m_titleLine);
    m_lines.append(m_repoLine);
    m_lines.append(m_badges);
    append(m_lines);

    // Asked for only when shown: setting a tooltip on every bind costs more
    // than all the rest of a row.
    set_has_tooltip(true);
    // Returning false while no item is bound keeps the tooltip away. The final false of connect
    // runs this handler before the default one.
    signal_query_tooltip().connect(
        [this](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            if (!m_item) {
                return false;
            }
            const auto& pr = m_item->row().pr;
            tooltip->set_text(unicode::displayLine(pr.headRefName, kRowBranchCharacters) + " \u2192 "
                              + unicode::displayLine(pr.baseRefName, kRowBranchCharacters));
            return true;
        },
        false);
    auto secondary = Gtk::GestureClick::create();
    // GDK numbers the secondary mouse button 3.
    secondary->set_button(3);
    secondary->signal_pressed().connect([this](int, double x, double y) { showMenu(x, y); });
    add_controller(secondary);
}

PRBrowserRow::~PRBrowserRow()
{
    // The item may outlive the row, so its signal is cut first. The menu was attached with
    // set_parent, not added to a container, so it has to be detached by hand before the row goes.
    m_changed.disconnect();
    if (m_menu) {
        m_menu->unparent();
    }
}

// Takes the click point in the row's own coordinates, which fit because the menu is parented to
// the row. The menu is built once and kept across rebinding.
void PRBrowserRow::showMenu(double x, double y)
{
    if (!m_menu) {
        // A menu of the theme's own items: a plain button inside a selected
        // row would take the row's selected text colour.
        auto actions = Gio::SimpleActionGroup::create();
        actions->add_action("open", [this] {
            // Read at activation: the row may hold another item than when the menu was built, or
            // none.
            if (m_item && openRequested) {
                openRequested(m_item->key());
            }
        });
        // The group name and the action name together form "row.open", the name the menu entry
        // below refers to.
        insert_action_group("row", actions);
        auto model = Gio::Menu::create();
        model->append("Open Review Window", "row.open");
        m_menu = std::make_unique<Gtk::PopoverMenu>(model);
        m_menu->set_has_arrow(false);
        m_menu->set_halign(Gtk::Align::START);
        m_menu->set_parent(*this);
    }
    m_menu->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    m_menu->popup();
}

void PRBrowserRow::bind(const Glib::RefPtr<CatalogItem>& item)
{
    // Drops the old item's signal first; otherwise a recycled row would still redraw when its
    // former item changes.
    unbind();
    m_item = item;
    if (m_item) {
        m_changed = m_item->signalChanged().connect(sigc::mem_fun(*this, &PRBrowserRow::show));
    }
    show();
}

// Leaves the drawn texts as they are; the next bind() redraws them.
void PRBrowserRow::unbind()
{
    m_changed.disconnect();
    m_item.reset();
}

// Appends at the end of the badge line, so the order of calls in show() is the order on screen.
// The label is managed by the box; the returned pointer is for adding classes and goes stale at
// the next show().
Gtk::Label* PRBrowserRow::badge(const std::string& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class("caption");
    label->set_single_line_mode(true);
    m_badges.append(*label);
    return label;
}

void PRBrowserRow::show()
{
    // Managed badges and the spacer are destroyed on removal. The date label is a member and is
    // merely detached here, then appended again below.
    while (auto* child = m_badges.get_first_child()) {
        m_badges.remove(*child);
    }
    if (!m_item) {
        return;
    }
    const auto& row = m_item->row();
    const auto& pr = row.pr;
    // A closed or merged pull request (listed under "Closed", "Merged" or
    // "All") wears its state's colour instead of the open one's.
    const char* iconClass = pr.state == "merged" ? "pr-state-merged"
        : pr.state == "closed"                   ? "pr-state-closed"
        : pr.isDraft                             ? "dim-label"
                                                 : "pr-icon-ready";
    // A recycled row may still carry the class of its last item. Going from a merged pull request
    // to an open draft, "pr-state-merged" is removed and "dim-label" added.
    for (const char* name : {"pr-state-merged", "pr-state-closed", "dim-label", "pr-icon-ready"}) {
        if (name != std::string_view(iconClass)) {
            m_icon.remove_css_class(name);
        }
    }
    m_icon.add_css_class(iconClass);
    m_title.set_text(unicode::displayLine(pr.title, kRowTitleCharacters));
    m_dot.set_visible(m_item->windowOpen());
    m_number.set_text("#" + std::to_string(pr.number));
    // Author and whole line are cut separately: an 80-character author after a 30-character
    // "owner/name" makes 113 characters, within the 200 of the line.
    m_repoLine.set_text(unicode::displayLine(row.repo.owner + "/" + row.repo.name + " \u00b7 "
                                                 + unicode::displayLine(pr.author, kRowAuthorCharacters),
                                             kRowRepoLineCharacters));

    if (pr.state == "merged" || pr.state == "closed") {
        auto* mark = badge(pr.state == "merged" ? "Merged" : "Closed");
        mark->add_css_class("pr-badge");
        mark->add_css_class(pr.state == "merged" ? "pr-state-merged" : "pr-state-closed");
    }
    // Independent of the state mark, so a closed draft shows both "Closed" and "Draft".
    if (pr.isDraft) {
        badge("Draft")->add_css_class("pr-badge");
    }
    if (row.signal) {
        badge(*row.signal)->add_css_class("pr-signal");
    }
    if (row.draftCount >= 1) {
        badge(counted(static_cast<std::size_t>(row.draftCount), "draft", "drafts"))->add_css_class("pr-drafts");
    }
    // At most two labels get badges. With five, two are shown and the next step adds "+3", whose
    // tooltip lists all five.
    for (std::size_t index = 0; index < pr.labels.size() && index < 2; ++index) {
        badge(unicode::displayLine(pr.labels[index], kRowLabelCharacters))->add_css_class("pr-badge");
    }
    if (pr.labels.size() >= 3) {
        auto* more = badge("+" + std::to_string(pr.labels.size() - 2));
        more->add_css_class("dim-label");
        more->set_tooltip_text(labelList(pr.labels));
    }
    // The expanding empty box takes the spare width and pushes the date to the end of the line.
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_badges.append(*spacer);
    // The parsed time is kept so that refreshDate() can renew the wording later without the item.
    m_updated = parseInternetDateTime(pr.updatedAt);
    m_badges.append(m_date);
    refreshDate();
}

void PRBrowserRow::refreshDate()
{
    // A date that could not be parsed leaves m_updated empty, and the label is hidden so no former
    // item's date stays visible.
    m_date.set_visible(m_updated.has_value());
    if (m_updated) {
        m_date.set_text(relativeDate(*m_updated, Glib::DateTime::create_now_utc()));
    }
}

} // namespace quillet
