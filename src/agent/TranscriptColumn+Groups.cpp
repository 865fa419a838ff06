// The groups of the Markdown view's column: widgets holding consecutive
// pages (or groups), which the column measures and places through them.

#include "agent/TranscriptColumn.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace quillet {

// A group's layout: the column decides where its pages go, since it
// measures them and knows which are near the screen.
class TranscriptColumn::GroupLayout : public Gtk::LayoutManager {
public:
    static Glib::RefPtr<GroupLayout> create() { return Glib::make_refptr_for_instance(new GroupLayout()); }

protected:
    GroupLayout() : Glib::ObjectBase(typeid(GroupLayout)), Gtk::LayoutManager() {}

    Gtk::SizeRequestMode get_request_mode_vfunc(const Gtk::Widget&) const override
    {
        return Gtk::SizeRequestMode::CONSTANT_SIZE;
    }

    void measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override
    {
        // Only the column measures a group, for GTK's sake before placing
        // it: its pages' heights are the column's to know, and no minimum
        // is claimed, so the column's height for it always fits.
        minimum = 0;
        natural = 0;
        minimumBaseline = -1;
        naturalBaseline = -1;
        const Group* group = nullptr;
        if (TranscriptColumn* column = columnOf(widget)) {
            group = column->groupOf(const_cast<GtkWidget*>(widget.gobj()));
        }
        if (group != nullptr) {
            natural = orientation == Gtk::Orientation::VERTICAL ? group->height : group->width;
        }
    }

    void allocate_vfunc(const Gtk::Widget& widget, int width, int, int) override
    {
        if (TranscriptColumn* column = columnOf(widget)) {
            column->allocateGroup(const_cast<GtkWidget*>(widget.gobj()), width);
        }
    }

private:
    // The column above the group, past the groups holding it.
    static TranscriptColumn* columnOf(const Gtk::Widget& group)
    {
        for (GtkWidget* at = gtk_widget_get_parent(const_cast<GtkWidget*>(group.gobj())); at != nullptr;
             at = gtk_widget_get_parent(at)) {
            GtkLayoutManager* layout = gtk_widget_get_layout_manager(at);
            if (layout == nullptr) {
                return nullptr;
            }
            if (auto* column = dynamic_cast<TranscriptColumn*>(Glib::wrap(layout, true).get())) {
                return column;
            }
            if (dynamic_cast<GroupLayout*>(Glib::wrap(layout, true).get()) == nullptr) {
                return nullptr;
            }
        }
        return nullptr;
    }
};

Glib::RefPtr<Gtk::LayoutManager> TranscriptColumn::groupLayout()
{
    return GroupLayout::create();
}

void TranscriptColumn::findGroups(GtkWidget* column)
{
    // Level by level from the entries up: the groups of a level are the
    // parents of the level below, where those are not the column.
    std::vector<Group> groups;
    std::size_t below = 0;
    std::size_t belowEnd = m_entries.size();
    for (std::size_t level = 0; below < belowEnd; ++level) {
        const std::size_t levelStart = groups.size();
        for (std::size_t i = below; i < belowEnd; ++i) {
            GtkWidget* child = level == 0 ? m_entries[i].widget : groups[i].widget;
            GtkWidget* parent = child != nullptr ? gtk_widget_get_parent(child)
                : m_contents.holder              ? m_contents.holder(i)
                                                 : nullptr;
            std::size_t owner = kNone;
            if (parent != nullptr && parent != column) {
                owner = joinGroup(groups, levelStart, parent, level, i);
            }
            if (level == 0) {
                m_entries[i].group = owner;
            } else {
                groups[i].parent = owner;
            }
        }
        below = levelStart;
        belowEnd = groups.size();
    }
    m_groups = std::move(groups);
}

std::size_t TranscriptColumn::joinGroup(std::vector<Group>& groups, std::size_t levelStart, GtkWidget* parent,
                                        std::size_t level, std::size_t child) const
{
    // Children of one parent are consecutive: a parent seen again after
    // another one starts a group of its own.
    if (groups.size() == levelStart || groups.back().widget != parent || groups.back().kidsEnd != child) {
        Group group;
        group.widget = parent;
        group.level = level;
        group.first = level == 0 ? child : groups[child].first;
        group.kidsFirst = child;
        // What the column last gave a group it keeps.
        if (const Group* known = groupOf(parent)) {
            group.top = known->top;
            group.width = known->width;
            group.height = known->height;
            group.near = known->near;
        }
        groups.push_back(group);
    }
    Group& group = groups.back();
    group.kidsEnd = child + 1;
    group.end = level == 0 ? child + 1 : groups[child].end;
    return groups.size() - 1;
}

const TranscriptColumn::Group* TranscriptColumn::groupOf(GtkWidget* widget) const
{
    // From the end: the groups there are those that grow.
    for (auto it = m_groups.rbegin(); it != m_groups.rend(); ++it) {
        if (it->widget == widget) {
            return &*it;
        }
    }
    return nullptr;
}

void TranscriptColumn::allocateGroup(GtkWidget* widget, int width)
{
    const Group* group = groupOf(widget);
    if (group == nullptr) {
        return;
    }
    for (std::size_t i = group->kidsFirst; i < group->kidsEnd; ++i) {
        if (group->level == 0) {
            place(m_entries[i], width);
        } else {
            placeGroup(m_groups[i], width);
        }
    }
}

void TranscriptColumn::placeGroup(Group& group, int width)
{
    GtkWidget* widget = group.widget;
    if (!group.near) {
        if (gtk_widget_get_child_visible(widget)) {
            gtk_widget_set_child_visible(widget, FALSE);
        }
        return;
    }
    bool moved = group.moved || group.width != width;
    if (!gtk_widget_get_child_visible(widget)) {
        gtk_widget_set_child_visible(widget, TRUE);
        moved = true;
    }
    group.width = width;
    // GTK allocates a group again only when its own size changed or it
    // asked for it: its children may have come near, gone or moved without.
    if (moved) {
        gtk_widget_queue_allocate(widget);
    }
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
    const GtkAllocation allocation = {0, group.top, width, group.height};
    gtk_widget_size_allocate(widget, &allocation, -1);
}

} // namespace quillet
