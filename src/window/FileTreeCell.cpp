#include "window/FileTreeCell.h"

#include "window/AccessibleLabel.h"

#include <gtkmm/snapshot.h>
#include <gtkmm/tooltip.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace quillet {

namespace {

constexpr const char* kViewedTooltip = "Viewed";

// The row's measures, as the box of widgets it replaces had them: a 16 px
// icon, 6 px between the parts and 1 px between the name and the detail
// line; the line counts' text is 10 px with figures of equal width.
constexpr int kIconSize = 16;
constexpr int kSpacing = 6;
constexpr int kTextsSpacing = 1;
constexpr int kCountsFontPixels = 10;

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

// The colour the style sheet gives a part of `widget` of class `part`, as a
// child widget of that class would have it.
GdkRGBA partColour(GtkWidget* widget, const char* part)
{
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    gtk_style_context_save(context);
    gtk_style_context_add_class(context, part);
    GdkRGBA colour;
    gtk_style_context_get_color(context, &colour);
    gtk_style_context_restore(context);
    return colour;
}

// The drawn parts' colours. Every cell shares them: they follow the theme,
// which changes the cells' own colour with them, so they are looked up
// again when a cell's colour differs from the one they were found with.
struct Colours {
    GdkRGBA text;
    GdkRGBA folder;
    GdkRGBA file;
    GdkRGBA additions;
    GdkRGBA deletions;
};

const Colours& coloursOf(GtkWidget* widget)
{
    static std::optional<Colours> colours;
    GdkRGBA text;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &text);
    if (!colours || !gdk_rgba_equal(&colours->text, &text)) {
        colours = Colours{text, partColour(widget, "folder-icon"), partColour(widget, "file-icon"),
                          partColour(widget, "additions"), partColour(widget, "deletions")};
    }
    return *colours;
}

void drawText(GtkSnapshot* snapshot, const Glib::RefPtr<Pango::Layout>& layout, int x, int y, const GdkRGBA& colour)
{
    gtk_snapshot_save(snapshot);
    const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    gtk_snapshot_translate(snapshot, &at);
    gtk_snapshot_append_layout(snapshot, layout->gobj(), &colour);
    gtk_snapshot_restore(snapshot);
}

} // namespace

FileTreeCell::FileTreeCell() : Glib::ObjectBase("QuilletFileTreeCell"), Gtk::Widget()
{
    // Read as one group, named by its path, as the box it replaces was.
    g_object_set(gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr);
    add_css_class("file-row");
    set_margin_start(2);
    set_margin_end(4);
    set_valign(Gtk::Align::CENTER);
    // The name takes the width the row has, as the box's did.
    set_hexpand(true);
    answerTooltip(*this, &m_tooltip);
    // The list lets go of a cell's last reference when it drops the row:
    // GTK finalizes the widget before this object's destructor runs, and a
    // widget finalized with children left is a fault GTK warns of. Its
    // disposal ("destroy") comes first, so the parts leave it there.
    m_onDispose = signal_destroy().connect(sigc::mem_fun(*this, &FileTreeCell::unparentParts));
}

FileTreeCell::~FileTreeCell()
{
    m_onDispose.disconnect();
    unparentParts();
}

void FileTreeCell::unparentParts()
{
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(m_detail.get()), static_cast<Gtk::Widget*>(m_notes.get()),
                               static_cast<Gtk::Widget*>(m_viewed.get())}) {
        if (child != nullptr && child->get_parent() != nullptr) {
            child->unparent();
        }
    }
}

Gtk::Label& FileTreeCell::ensureDetail()
{
    if (!m_detail) {
        m_detail = std::make_unique<Gtk::Label>();
        m_detail->set_visible(false);
        m_detail->set_xalign(0);
        m_detail->set_ellipsize(Pango::EllipsizeMode::END);
        m_detail->add_css_class("file-detail");
        // First among the parts that are widgets: it reads after the name.
        if (Gtk::Widget* first = get_first_child()) {
            m_detail->insert_before(*this, *first);
        } else {
            m_detail->set_parent(*this);
        }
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
        // After the detail line, ahead of the viewed mark.
        if (m_detail) {
            m_notes->insert_after(*this, *m_detail);
        } else if (Gtk::Widget* first = get_first_child()) {
            m_notes->insert_before(*this, *first);
        } else {
            m_notes->set_parent(*this);
        }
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
        // The last of the parts that are widgets.
        m_viewed->set_parent(*this);
    }
    return *m_viewed;
}

void FileTreeCell::setText(Text& text, std::string value, bool counts)
{
    if (text.layout && text.value == value) {
        return;
    }
    if (!text.layout) {
        text.layout = create_pango_layout("");
        if (counts) {
            PangoAttrList* attributes = pango_attr_list_new();
            pango_attr_list_insert(attributes, pango_attr_size_new_absolute(kCountsFontPixels * PANGO_SCALE));
            pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
            pango_layout_set_attributes(text.layout->gobj(), attributes);
            pango_attr_list_unref(attributes);
        } else {
            text.layout->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        }
    }
    text.value = std::move(value);
    text.layout->set_text(text.value);
    measureText(text, !counts);
}

void FileTreeCell::measureText(Text& text, bool ellipsized)
{
    text.layout->set_width(-1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(text.layout->gobj(), nullptr, &logical);
    text.x = logical.x;
    text.y = logical.y;
    text.width = logical.width;
    text.height = logical.height;
    text.minimumWidth = logical.width;
    if (ellipsized) {
        // As narrow as ellipsizing makes it, as a label measures it; a text
        // narrower than the ellipsis is never drawn wider than itself.
        text.layout->set_width(0);
        pango_layout_get_pixel_extents(text.layout->gobj(), nullptr, &logical);
        text.minimumWidth = std::min(logical.width, text.width);
        text.layout->set_width(-1);
    }
    m_measuredSerial = pango_context_get_serial(text.layout->get_context()->gobj());
}

void FileTreeCell::measureAfterFontChange()
{
    if (!m_name.layout || pango_context_get_serial(m_name.layout->get_context()->gobj()) == m_measuredSerial) {
        return;
    }
    for (Text* text : {&m_name, &m_additions, &m_deletions}) {
        if (text->layout) {
            text->layout->context_changed();
            measureText(*text, text == &m_name);
        }
    }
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

    setText(m_name, node.name, false);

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

    m_folder = folder;
    m_iconName = folder ? "folder-symbolic" : (file->binary ? "image-x-generic-symbolic" : "text-x-generic-symbolic");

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

    setText(m_additions, "+" + std::to_string(file != nullptr ? file->additions : 0), true);
    setText(m_deletions, "\u2212" + std::to_string(file != nullptr ? file->deletions : 0), true);

    const bool showViewed = !folder && viewed;
    if (showViewed || m_viewed) {
        Gtk::Image& mark = ensureViewed();
        mark.set_visible(showViewed);
        mark.set_from_icon_name(viewed ? "emblem-ok-symbolic" : "radio-symbolic");
        setAccessibleLabel(mark, "Viewed: " + node.path);
    }

    // The drawn parts have no accessible objects of their own: the cell
    // says what they show.
    std::string name = (folder ? "Folder " : "File ") + node.path;
    if (!folder) {
        name += ", " + m_additions.value + " " + m_deletions.value;
    }
    if (name != m_accessibleName) {
        m_accessibleName = std::move(name);
        setAccessibleLabel(*this, m_accessibleName);
    }

    const std::string tooltip = file != nullptr && file->oldPath ? *file->oldPath + " \u2192 " + node.path : node.path;
    if (tooltip != m_tooltip) {
        m_tooltip = tooltip;
        describe(*this, tooltip);
    }

    // Rows of binary and too-large files carry a second line.
    const int height = folder ? 26 : (file->binary || file->tooLarge ? 42 : 30);
    set_size_request(-1, height);
    queue_resize();
}

int FileTreeCell::Sizes::besides() const
{
    int width = 0;
    for (const int part : {notesWidth, viewedWidth, countsWidth}) {
        if (part > 0) {
            width += kSpacing + part;
        }
    }
    return width;
}

FileTreeCell::Sizes FileTreeCell::sizes() const
{
    Sizes sizes;
    int minimum = 0;
    int natural = 0;
    int unused = 0;
    sizes.textsMinimum = m_name.minimumWidth;
    sizes.textsNatural = m_name.width;
    sizes.textsHeight = m_name.height;
    if (m_detail && m_detail->get_visible()) {
        m_detail->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, unused, unused);
        sizes.textsMinimum = std::max(sizes.textsMinimum, minimum);
        sizes.textsNatural = std::max(sizes.textsNatural, natural);
        m_detail->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, unused, unused);
        sizes.detailHeight = natural;
        sizes.textsHeight += kTextsSpacing + natural;
    }
    if (m_notes && m_notes->get_visible()) {
        m_notes->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, sizes.notesWidth, unused, unused);
        m_notes->measure(Gtk::Orientation::VERTICAL, -1, minimum, sizes.notesHeight, unused, unused);
    }
    if (m_viewed && m_viewed->get_visible()) {
        m_viewed->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, sizes.viewedWidth, unused, unused);
        m_viewed->measure(Gtk::Orientation::VERTICAL, -1, minimum, sizes.viewedHeight, unused, unused);
    }
    if (!m_folder) {
        sizes.countsWidth = std::max(m_additions.width, m_deletions.width);
        sizes.countsHeight = m_additions.height + m_deletions.height;
    }
    return sizes;
}

Gtk::SizeRequestMode FileTreeCell::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void FileTreeCell::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                 int& naturalBaseline) const
{
    const_cast<FileTreeCell*>(this)->measureAfterFontChange();
    const Sizes parts = sizes();
    minimumBaseline = -1;
    naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        minimum = kIconSize + kSpacing + parts.textsMinimum + parts.besides();
        natural = kIconSize + kSpacing + parts.textsNatural + parts.besides();
        return;
    }
    minimum = natural
        = std::max({kIconSize, parts.textsHeight, parts.countsHeight, parts.notesHeight, parts.viewedHeight});
}

void FileTreeCell::size_allocate_vfunc(int width, int height, int)
{
    const Sizes parts = sizes();
    // Laid out left to right, then mirrored for a right-to-left text
    // direction, where a box would place its children from the right and a
    // label's alignment is reversed.
    const bool mirrored = get_direction() == Gtk::TextDirection::RTL;
    const auto place = [&](int x, int partWidth) {
        return mirrored ? width - x - partWidth : x;
    };
    // Where a label aligned at `xalign` (left to right) draws a line of
    // text in a part `partWidth` wide at `x`.
    const auto textX = [&](int x, int partWidth, double xalign, const PangoRectangle& logical) {
        const double align = mirrored ? 1.0 - xalign : xalign;
        return place(x, partWidth) + static_cast<int>(std::floor(align * (partWidth - logical.width))) - logical.x;
    };
    // The icon centred on the row's height, as an image draws it; the name
    // and detail line, together, and the counts, one over the other,
    // centred too; the badge and the viewed mark as high as the row.
    m_iconX = static_cast<float>(place(0, kIconSize));
    m_iconY = static_cast<float>(std::floor(height - kIconSize) / 2.0);
    const int textsX = kIconSize + kSpacing;
    const int textsWidth = std::max(parts.textsMinimum, width - textsX - parts.besides());
    const int textsY = (height - parts.textsHeight) / 2;
    PangoRectangle logical;
    if (m_name.layout) {
        m_name.layout->set_width(textsWidth * PANGO_SCALE);
        pango_layout_get_pixel_extents(m_name.layout->gobj(), nullptr, &logical);
        m_name.x = textX(textsX, textsWidth, 0.0, logical);
        m_name.y = textsY - logical.y;
    }
    if (m_detail && m_detail->get_visible()) {
        m_detail->size_allocate(Gtk::Allocation(place(textsX, textsWidth), textsY + m_name.height + kTextsSpacing,
                                                textsWidth, parts.detailHeight),
                                -1);
    }
    int x = textsX + textsWidth;
    if (parts.notesWidth > 0) {
        x += kSpacing;
        m_notes->size_allocate(Gtk::Allocation(place(x, parts.notesWidth), 0, parts.notesWidth, height), -1);
        x += parts.notesWidth;
    }
    if (parts.viewedWidth > 0) {
        x += kSpacing;
        m_viewed->size_allocate(Gtk::Allocation(place(x, parts.viewedWidth), 0, parts.viewedWidth, height), -1);
        x += parts.viewedWidth;
    }
    if (parts.countsWidth > 0) {
        x += kSpacing;
        // Aligned to the end of the column of the wider of the two.
        const int countsY = (height - parts.countsHeight) / 2;
        pango_layout_get_pixel_extents(m_additions.layout->gobj(), nullptr, &logical);
        m_additions.x = textX(x, parts.countsWidth, 1.0, logical);
        m_additions.y = countsY - logical.y;
        pango_layout_get_pixel_extents(m_deletions.layout->gobj(), nullptr, &logical);
        m_deletions.x = textX(x, parts.countsWidth, 1.0, logical);
        m_deletions.y = countsY + m_additions.height - logical.y;
    }
}

void FileTreeCell::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot)
{
    GtkWidget* widget = gobj();
    GtkSnapshot* raw = snapshot->gobj();
    const Colours& colours = coloursOf(widget);

    // The icon theme keeps the icons it looked up: asking again costs a
    // lookup in its cache, and follows a change of theme.
    GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(
        gtk_icon_theme_get_for_display(gtk_widget_get_display(widget)), m_iconName, nullptr, kIconSize,
        get_scale_factor(), gtk_widget_get_direction(widget), static_cast<GtkIconLookupFlags>(0));
    if (icon != nullptr) {
        gtk_snapshot_save(raw);
        const graphene_point_t at = GRAPHENE_POINT_INIT(m_iconX, m_iconY);
        gtk_snapshot_translate(raw, &at);
        if (GTK_IS_SYMBOLIC_PAINTABLE(icon)) {
            gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), GDK_SNAPSHOT(raw), kIconSize,
                                                     kIconSize, m_folder ? &colours.folder : &colours.file, 1);
        } else {
            gdk_paintable_snapshot(GDK_PAINTABLE(icon), GDK_SNAPSHOT(raw), kIconSize, kIconSize);
        }
        gtk_snapshot_restore(raw);
        g_object_unref(icon);
    }
    if (m_name.layout) {
        drawText(raw, m_name.layout, m_name.x, m_name.y, colours.text);
    }
    if (!m_folder && m_additions.layout && m_deletions.layout) {
        drawText(raw, m_additions.layout, m_additions.x, m_additions.y, colours.additions);
        drawText(raw, m_deletions.layout, m_deletions.x, m_deletions.y, colours.deletions);
    }
    for (Gtk::Widget* child = get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        snapshot_child(*child, snapshot);
    }
}

} // namespace quillet
