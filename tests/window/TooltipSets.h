#pragma once

// Counts the tooltips set on a widget and everything in it, as GTK
// announces each set (notify::tooltip-text), changed or not.

#include <gtkmm/widget.h>

#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace quillet::test {

class TooltipSets {
public:
    // Watches the widgets inside `root` now; `root` must outlive the count.
    explicit TooltipSets(Gtk::Widget& root) { watch(root.gobj()); }
    ~TooltipSets()
    {
        for (const auto& [widget, handler] : m_handlers) {
            g_signal_handler_disconnect(widget, handler);
        }
    }
    TooltipSets(const TooltipSets&) = delete;
    TooltipSets& operator=(const TooltipSets&) = delete;

    int count() const noexcept { return m_count; }

private:
    void watch(GtkWidget* widget)
    {
        const auto counted = +[](GtkWidget*, GParamSpec*, gpointer count) {
            ++*static_cast<int*>(count);
        };
        m_handlers.emplace_back(widget,
                                g_signal_connect(widget, "notify::tooltip-text", G_CALLBACK(counted), &m_count));
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            watch(child);
        }
    }

    int m_count = 0;
    std::vector<std::pair<GtkWidget*, gulong>> m_handlers;
};

} // namespace quillet::test
