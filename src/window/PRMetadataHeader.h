#pragma once

#include "core/EngineRecords.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

namespace quillet {

// The band above the diff that says which pull request is under review:
// draft mark, author, branches, a link to its web page and the three commits
// that bound the diff. Everything the engine sent is shown as plain text.
class PRMetadataHeader : public Gtk::Box {
public:
    explicit PRMetadataHeader(const EnginePRDetail& detail);

    // Shows another pull request's details in place.
    void setDetail(const EnginePRDetail& detail);
    const EnginePRDetail& detail() const noexcept { return m_detail; }

    // What the header shows, for tests and accessibility checks.
    bool showsDraft() const { return m_draft.get_visible(); }
    std::string authorText() const { return m_author.get_text(); }
    bool showsBranches() const { return m_branches.get_visible(); }
    std::string headBranchText() const { return m_head.get_text(); }
    std::string baseBranchText() const { return m_base.get_text(); }
    std::string headBranchTooltip() const { return m_head.get_tooltip_text(); }
    std::string commitsText() const { return m_commits.get_text(); }
    std::string commitsTooltip() const { return m_commits.get_tooltip_text(); }
    // The address the link opens; none while the link is hidden.
    const std::optional<std::string>& linkAddress() const noexcept { return m_linkAddress; }

    // "base 1234567 · head 89abcde · merge-base 0f0f0f0".
    static std::string commitLine(const ReviewScope& scope);
    // The same three commits with their full hashes, one a line.
    static std::string commitTooltip(const ReviewScope& scope);

private:
    void openLink() const;
    static void configureBranchChip(Gtk::Label& chip);

    EnginePRDetail m_detail;
    std::optional<std::string> m_linkAddress;
    Gtk::Box m_firstLine{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label m_draft{"Draft"};
    Gtk::Label m_author;
    Gtk::Label m_wants{"wants to merge"};
    Gtk::Box m_spacer;
    Gtk::Button m_link;
    Gtk::Box m_branches{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_head;
    Gtk::Label m_base;
    Gtk::Label m_commits;
};

} // namespace quillet
