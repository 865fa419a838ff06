#pragma once

#include "review/ChangedFileTree.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <pangomm/layout.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// One row of the changed-file outline: icon, name with a detail line below,
// open-note badge, viewed mark and the line counts.
//
// The list keeps a couple of hundred rows built, so the parts every row
// shows (icon, name, line counts) are laid out and drawn by the cell
// itself: as a box of labels and images they were seven widgets, each with
// its style, its accessible object and, for a label, its layout. The
// detail line, the badge and the viewed mark, which most rows never show,
// are widgets of their own, made when first needed. The drawn parts take
// their colours from the style sheet's classes (`.folder-icon`,
// `.file-row .additions`, ...).
class FileTreeCell : public Gtk::Widget {
public:
    FileTreeCell();
    ~FileTreeCell() override;

    FileTreeCell(const FileTreeCell&) = delete;
    FileTreeCell& operator=(const FileTreeCell&) = delete;

    // Shows `node` with its current viewed and changed-since-viewed state and
    // its number of open private notes.
    void configure(const ChangedFileTree::Node& node, bool viewed, bool changed, std::int64_t noteCount);

    // The drawn parts' texts and icon; a folder shows no line counts.
    const std::string& nameText() const noexcept { return m_name.value; }
    const char* iconName() const noexcept { return m_iconName; }
    bool showsCounts() const noexcept { return !m_folder; }
    const std::string& additionsText() const noexcept { return m_additions.value; }
    const std::string& deletionsText() const noexcept { return m_deletions.value; }
    // The parts made on demand; asking for one makes it, hidden.
    const Gtk::Label& detail() { return ensureDetail(); }
    const Gtk::Label& notes() { return ensureNotes(); }
    const Gtk::Image& viewedMark() { return ensureViewed(); }
    // The texts the row's tooltips show: the path (with the old one of a
    // moved file) over the row, the open-note count over the badge.
    const std::string& tooltipText() const noexcept { return m_tooltip; }
    const std::string& notesTooltipText() const noexcept { return m_notesTooltip; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    Gtk::Label& ensureDetail();
    Gtk::Label& ensureNotes();
    Gtk::Image& ensureViewed();
    // Takes the parts that are widgets out of the cell.
    void unparentParts();

    // One drawn line of text, what it reads and its logical extents in
    // pixels.
    struct Text {
        std::string value;
        Glib::RefPtr<Pango::Layout> layout;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        // The width ellipsized as far as it goes; the full one otherwise.
        int minimumWidth = 0;
    };
    // Lays `value` out, unless `text` already reads it.
    void setText(Text& text, std::string value, bool counts);
    void measureText(Text& text, bool ellipsized);
    // Measures the drawn texts again when the font changed since they were
    // measured (a change of theme or of text size): the layouts follow it.
    void measureAfterFontChange();
    // The widths and heights the parts ask for, with their spacing.
    struct Sizes {
        int textsMinimum = 0;
        int textsNatural = 0;
        int textsHeight = 0;
        int countsWidth = 0;
        int countsHeight = 0;
        int notesWidth = 0;
        int notesHeight = 0;
        int viewedWidth = 0;
        int viewedHeight = 0;
        int detailHeight = 0;
        // The parts beside the texts, with the spacing before each.
        int besides() const;
    };
    Sizes sizes() const;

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
    std::string m_accessibleName;

    const char* m_iconName = "text-x-generic-symbolic";
    bool m_folder = false;
    Text m_name;
    Text m_additions;
    Text m_deletions;
    // The Pango context's serial when the texts were measured.
    guint m_measuredSerial = 0;
    // Where the icon is drawn, as last allocated.
    float m_iconX = 0;
    float m_iconY = 0;

    std::unique_ptr<Gtk::Label> m_detail;
    std::unique_ptr<Gtk::Label> m_notes;
    std::unique_ptr<Gtk::Image> m_viewed;
    // Ends with the destructor, which outlives the parts: a cell deleted
    // by its owner is disposed after its members are gone.
    sigc::connection m_onDispose;
};

} // namespace quillet
