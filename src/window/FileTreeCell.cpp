#include "window/FileTreeCell.h"

#include "window/AccessibleLabel.h"

#include <gtkmm/tooltip.h>

namespace quillet {

namespace {

constexpr const char* kViewedTooltip = "Viewed";

// Shows `text` as `widget`'s tooltip when the pointer rests on it, and gives
// assistive technologies the same text as its description, as a tooltip set
// up front would.
void answerTooltip(Gtk::Widget& widget, const std::string* text)
{
    widget.set_has_tooltip(true);
    widget.signal_query_tooltip().connect(
        [text](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            if (text->empty()) {
                return false;
            }
            tooltip->set_text(*text);
            return true;
        },
        false);
}

void describe(Gtk::Widget& widget, const std::string& text)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str(),
                                   -1);
}

} // namespace

FileTreeCell::FileTreeCell() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6)
{
    add_css_class("file-row");
    set_margin_start(2);
    set_margin_end(4);
    set_valign(Gtk::Align::CENTER);

    m_icon.set_pixel_size(16);
    append(m_icon);

    m_name.set_xalign(0);
    m_name.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_name.set_single_line_mode(true);
    m_texts.append(m_name);
    m_texts.set_hexpand(true);
    m_texts.set_valign(Gtk::Align::CENTER);
    append(m_texts);

    m_additions.add_css_class("additions");
    m_additions.set_xalign(1);
    m_deletions.add_css_class("deletions");
    m_deletions.set_xalign(1);
    m_counts.append(m_additions);
    m_counts.append(m_deletions);
    m_counts.set_valign(Gtk::Align::CENTER);
    m_counts.add_css_class("line-counts");
    append(m_counts);

    answerTooltip(*this, &m_tooltip);
}

Gtk::Label& FileTreeCell::ensureDetail()
{
    if (!m_detail) {
        m_detail = std::make_unique<Gtk::Label>();
        m_detail->set_visible(false);
        m_detail->set_xalign(0);
        m_detail->set_ellipsize(Pango::EllipsizeMode::END);
        m_detail->add_css_class("file-detail");
        m_texts.append(*m_detail);
    }
    return *m_detail;
}

Gtk::Label& FileTreeCell::ensureNotes()
{
    if (!m_notes) {
        m_notes = std::make_unique<Gtk::Label>();
        m_notes->set_visible(false);
        m_notes->add_css_class("note-badge");
        m_notes->add_css_class("dim-label");
        answerTooltip(*m_notes, &m_notesTooltip);
        insert_child_after(*m_notes, m_texts);
    }
    return *m_notes;
}

Gtk::Image& FileTreeCell::ensureViewed()
{
    if (!m_viewed) {
        m_viewed = std::make_unique<Gtk::Image>();
        m_viewed->set_visible(false);
        m_viewed->set_pixel_size(16);
        m_viewed->set_size_request(18, 18);
        m_viewed->add_css_class("viewed-mark");
        static const std::string viewedTooltip = kViewedTooltip;
        answerTooltip(*m_viewed, &viewedTooltip);
        describe(*m_viewed, viewedTooltip);
        // After the badge when there is one, ahead of the line counts.
        if (m_notes) {
            insert_child_after(*m_viewed, *m_notes);
        } else {
            insert_child_after(*m_viewed, m_texts);
        }
    }
    return *m_viewed;
}

void FileTreeCell::configure(const ChangedFileTree::Node& node, bool viewed, bool changed, std::int64_t noteCount)
{
    Shown shown{node.path, node.name, node.file, viewed, changed, noteCount};
    if (m_shown == shown) {
        return;
    }
    m_shown = std::move(shown);
    const bool folder = node.isFolder();
    const DiffFile* file = folder ? nullptr : &*node.file;

    m_name.set_text(node.name);
    setAccessibleLabel(m_name, node.path);

    const bool showNotes = !folder && noteCount > 0;
    if (showNotes) {
        Gtk::Label& notes = ensureNotes();
        notes.set_text("\u270E" + std::to_string(noteCount));
        const std::string said = std::to_string(noteCount) + " open " + (noteCount == 1 ? "note" : "notes");
        if (said != m_notesTooltip) {
            m_notesTooltip = said;
            describe(notes, said);
        }
        setAccessibleLabel(notes, said);
    }
    if (m_notes) {
        m_notes->set_visible(showNotes);
    }

    if (folder) {
        m_icon.set_from_icon_name("folder-symbolic");
        setAccessibleLabel(m_icon, "Folder");
        m_icon.remove_css_class("file-icon");
        m_icon.add_css_class("folder-icon");
    } else {
        m_icon.set_from_icon_name(file->binary ? "image-x-generic-symbolic" : "text-x-generic-symbolic");
        setAccessibleLabel(m_icon, "File");
        m_icon.remove_css_class("folder-icon");
        m_icon.add_css_class("file-icon");
    }

    std::string detail;
    if (changed) {
        detail = "Changed since you viewed it";
    } else if (file != nullptr && file->binary) {
        detail = "Binary file";
    } else if (file != nullptr && file->tooLarge) {
        detail = "Too large to render";
    }
    if (!detail.empty() || m_detail) {
        Gtk::Label& shownDetail = ensureDetail();
        shownDetail.set_text(detail);
        shownDetail.set_visible(!detail.empty());
        if (changed) {
            shownDetail.remove_css_class("dim-label");
            shownDetail.add_css_class("changed-detail");
        } else {
            shownDetail.remove_css_class("changed-detail");
            shownDetail.add_css_class("dim-label");
        }
    }

    m_counts.set_visible(!folder);
    m_additions.set_text("+" + std::to_string(file != nullptr ? file->additions : 0));
    m_deletions.set_text("\u2212" + std::to_string(file != nullptr ? file->deletions : 0));

    const bool showViewed = !folder && viewed;
    if (showViewed || m_viewed) {
        Gtk::Image& mark = ensureViewed();
        mark.set_visible(showViewed);
        mark.set_from_icon_name(viewed ? "emblem-ok-symbolic" : "radio-symbolic");
        setAccessibleLabel(mark, "Viewed: " + node.path);
    }

    const std::string tooltip = file != nullptr && file->oldPath ? *file->oldPath + " \u2192 " + node.path : node.path;
    if (tooltip != m_tooltip) {
        m_tooltip = tooltip;
        describe(*this, tooltip);
    }

    // Rows of binary and too-large files carry a second line.
    const int height = folder ? 26 : (file->binary || file->tooLarge ? 42 : 30);
    set_size_request(-1, height);
}

} // namespace quillet
