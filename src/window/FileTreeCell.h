#pragma once

#include "review/ChangedFileTree.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// One row of the changed-file outline: icon, name with a detail line below,
// open-note badge, viewed mark and the line counts. The list builds a few
// hundred rows in one frame, so the detail line, the badge and the viewed
// mark, which most rows never show, are made when first needed.
class FileTreeCell : public Gtk::Box {
public:
    FileTreeCell();

    // Shows `node` with its current viewed and changed-since-viewed state and
    // its number of open private notes.
    void configure(const ChangedFileTree::Node& node, bool viewed, bool changed, std::int64_t noteCount);

    const Gtk::Label& name() const { return m_name; }
    // The parts made on demand; asking for one makes it, hidden.
    const Gtk::Label& detail() { return ensureDetail(); }
    const Gtk::Label& notes() { return ensureNotes(); }
    const Gtk::Image& viewedMark() { return ensureViewed(); }
    const Gtk::Label& additions() const { return m_additions; }
    const Gtk::Label& deletions() const { return m_deletions; }
    const Gtk::Box& counts() const { return m_counts; }
    // The texts the row's tooltips show: the path (with the old one of a
    // moved file) over the row, the open-note count over the badge.
    const std::string& tooltipText() const noexcept { return m_tooltip; }
    const std::string& notesTooltipText() const noexcept { return m_notesTooltip; }

private:
    Gtk::Label& ensureDetail();
    Gtk::Label& ensureNotes();
    Gtk::Image& ensureViewed();

    // What the cell shows, as configure() was last given it. The outline
    // configures every visible cell on each change of the review, and while
    // a large one loads most of those find nothing to change.
    struct Shown {
        std::string path;
        std::string name;
        std::optional<DiffFile> file;
        bool viewed = false;
        bool changed = false;
        std::int64_t noteCount = 0;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> m_shown;
    // Tooltips are answered when asked (query-tooltip): setting one asks the
    // display where the pointer is, a round trip per row the list builds.
    std::string m_tooltip;
    std::string m_notesTooltip;

    Gtk::Image m_icon;
    Gtk::Box m_texts{Gtk::Orientation::VERTICAL, 1};
    Gtk::Label m_name;
    std::unique_ptr<Gtk::Label> m_detail;
    std::unique_ptr<Gtk::Label> m_notes;
    std::unique_ptr<Gtk::Image> m_viewed;
    Gtk::Box m_counts{Gtk::Orientation::VERTICAL, 0};
    Gtk::Label m_additions;
    Gtk::Label m_deletions;
};

} // namespace quillet
