/*
 * Shows a pull request's facts in a vertical box: author, draft mark and link on the first line,
 * the two branches on the second, shortened commit ids on the last. The constructor builds and
 * places the widgets once, then hands over to setDetail(), which fills them and can be called
 * again to show another detail in the same widgets. The link button reads the address setDetail()
 * stored last, so a click follows the detail now shown.
 */
#include "window/PRMetadataHeader.h"

#include "core/UnicodeText.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"
#include "window/TooltipText.h"

#include <giomm/appinfo.h>
#include <glibmm/ustring.h>
#include <gtkmm/image.h>

#include <glib.h>

namespace quillet {

namespace {

// What the header's single lines can show of the hosting service's names
// (a login is at most 39 characters, a branch name at most 255 bytes); the
// service may send more.
constexpr std::size_t kHeaderAuthorCharacters = 80;
constexpr std::size_t kHeaderBranchCharacters = 255;

// Whole characters, so a multi-byte character is never cut in two.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    // Glib::ustring needs valid UTF-8 to count characters, so other text is cut by bytes instead.
    // Text shorter than `count` comes back whole either way.
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        return text.substr(0, count);
    }
    // Here size() and substr() count characters, not bytes: "éabcdefg" cut to 7 gives "éabcdef",
    // which is 8 bytes long.
    const Glib::ustring whole(text);
    return whole.size() <= count ? text : std::string(whole.substr(0, count));
}

} // namespace

PRMetadataHeader::PRMetadataHeader(const EnginePRDetail& detail) : Gtk::Box(Gtk::Orientation::VERTICAL, 6)
{
    add_css_class("pr-header");
    set_hexpand(true);
    set_halign(Gtk::Align::FILL);
    setAccessibleLabel(*this, "Pull request metadata");

    m_draft.add_css_class("pr-draft");
    m_draft.add_css_class("caption");
    m_draft.set_valign(Gtk::Align::CENTER);

    m_author.add_css_class("pr-author");
    m_author.add_css_class("caption");
    m_author.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_author.set_single_line_mode(true);
    m_author.set_selectable(true);
    m_author.set_xalign(0);

    m_wants.add_css_class("dim-label");
    m_wants.add_css_class("caption");
    m_wants.set_single_line_mode(true);

    // Takes the width the other parts leave, which pushes the link to the far end of the line.
    m_spacer.set_hexpand(true);

    auto* linkContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    auto* linkLabel = Gtk::make_managed<Gtk::Label>("GitHub");
    linkLabel->add_css_class("caption");
    linkContent->append(*linkLabel);
    linkContent->append(*iconImage("web-browser-symbolic"));
    m_link.set_child(*linkContent);
    m_link.add_css_class("flat");
    m_link.set_hexpand(false);
    m_link.set_valign(Gtk::Align::CENTER);
    m_link.set_tooltip_text("Open pull request on GitHub");
    m_link.signal_clicked().connect([this] { openLink(); });

    m_firstLine.append(m_draft);
    m_firstLine.append(m_author);
    m_firstLine.append(m_wants);
    m_firstLine.append(m_spacer);
    m_firstLine.append(m_link);
    append(m_firstLine);

    configureBranchChip(m_head);
    configureBranchChip(m_base);
    auto* into = iconImage("go-next-symbolic");
    into->add_css_class("dim-label");
    // The arrow is only an icon; this gives assistive technologies a word for it, so the row reads
    // as head into base.
    setAccessibleLabel(*into, "into");
    m_branches.append(m_head);
    m_branches.append(*into);
    m_branches.append(m_base);
    append(m_branches);

    m_commits.add_css_class("pr-commits");
    m_commits.add_css_class("dim-label");
    m_commits.add_css_class("monospace");
    m_commits.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_commits.set_single_line_mode(true);
    m_commits.set_selectable(true);
    m_commits.set_xalign(0);
    append(m_commits);

    // The first fill takes the same path as later updates, so both show a detail alike.
    setDetail(detail);
}

void PRMetadataHeader::configureBranchChip(Gtk::Label& chip)
{
    chip.add_css_class("branch-chip");
    chip.add_css_class("caption");
    chip.add_css_class("monospace");
    chip.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    chip.set_single_line_mode(true);
    chip.set_selectable(true);
    // Long names are cut in the middle; the tooltip shows them whole.
    chip.set_max_width_chars(40);
}

// Keeps seven characters of each id: "0123456789" as the base reads "base 0123456". An empty id
// leaves just its word.
std::string PRMetadataHeader::commitLine(const ReviewScope& scope)
{
    return "base " + firstCharacters(scope.baseSha, 7) + " \u00B7 head " + firstCharacters(scope.headSha, 7)
        + " \u00B7 merge-base " + firstCharacters(scope.mergeBaseSha, 7);
}

std::string PRMetadataHeader::commitTooltip(const ReviewScope& scope)
{
    return "base " + scope.baseSha + "\nhead " + scope.headSha + "\nmerge-base " + scope.mergeBaseSha;
}

// Sets each optional part's visibility both ways, so a part hidden for one detail returns with the
// next that has it.
void PRMetadataHeader::setDetail(const EnginePRDetail& detail)
{
    m_detail = detail;
    m_draft.set_visible(detail.isDraft.value_or(false));
    m_author.set_text(detail.author ? unicode::displayLine(*detail.author, kHeaderAuthorCharacters)
                                    : "PR #" + std::to_string(detail.scope.prNumber));

    m_linkAddress = detail.githubURL();
    m_link.set_visible(m_linkAddress.has_value());

    // One branch name alone hides the whole row, arrow included; the missing name's chip is then
    // filled from an empty string.
    const bool bothBranches = detail.headRefName.has_value() && detail.baseRefName.has_value();
    m_branches.set_visible(bothBranches);
    const std::string head = unicode::displayLine(detail.headRefName.value_or(""), kHeaderBranchCharacters);
    m_head.set_text(head);
    setTooltipIfChanged(m_head, head);
    const std::string base = unicode::displayLine(detail.baseRefName.value_or(""), kHeaderBranchCharacters);
    m_base.set_text(base);
    setTooltipIfChanged(m_base, base);

    m_commits.set_text(commitLine(detail.scope));
    setTooltipIfChanged(m_commits, commitTooltip(detail.scope));
}

// A failed launch is logged and goes no further, so no Glib::Error leaves the click handler.
void PRMetadataHeader::openLink() const
{
    // githubURL() admits only https addresses of the hosting service.
    if (!m_linkAddress) {
        return;
    }
    try {
        Gio::AppInfo::launch_default_for_uri(*m_linkAddress);
    } catch (const Glib::Error& error) {
        g_warning("Could not open %s: %s", m_linkAddress->c_str(), error.what());
    }
}

} // namespace quillet
