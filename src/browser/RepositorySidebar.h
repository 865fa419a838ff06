#pragma once

#include "browser/PRBrowserModel.h"

#include <giomm/liststore.h>
#include <glibmm/object.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listview.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/singleselection.h>

#include <functional>

namespace quillet {

// One entry of the sidebar list: a section heading, "All repositories", or a
// clone.
class SidebarItem : public Glib::Object {
public:
    enum class Kind { heading, all, repository };
    static Glib::RefPtr<SidebarItem> create(Kind kind, EngineRepo repo = {}, std::string heading = {});
    Kind kind;
    EngineRepo repo;
    std::string heading;

protected:
    SidebarItem(Kind kind, EngineRepo repo, std::string heading);
};

// The browser's sidebar: "Library" with "All repositories", "Repositories"
// with one entry per clone, then "Add Repository…" and the repository
// actions menu. The list's selection is the model's repository selection.
class RepositorySidebar : public Gtk::Box {
public:
    struct Actions {
        std::function<void()> addRepository;
        std::function<void()> removeRepository;
        std::function<void()> reconnect;
    };

    RepositorySidebar(std::shared_ptr<PRBrowserModel> model, Actions actions);

    void update();

    Gtk::ListView& listView() noexcept { return m_list; }
    const Glib::RefPtr<Gio::ListStore<SidebarItem>>& store() const noexcept { return m_store; }
    Gtk::Button& removeButton() noexcept { return m_remove; }

private:
    void selectionChanged();

    std::shared_ptr<PRBrowserModel> m_model;
    Actions m_callbacks;
    Glib::RefPtr<Gio::ListStore<SidebarItem>> m_store;
    Glib::RefPtr<Gtk::SingleSelection> m_selection;
    Gtk::ScrolledWindow m_scroll;
    Gtk::ListView m_list;
    Gtk::Box m_bottom{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button m_add;
    Gtk::MenuButton m_actions;
    Gtk::Box m_menuBox{Gtk::Orientation::VERTICAL, 2};
    Gtk::Button m_remove{"Remove Selected Repository\u2026"};
    Gtk::Button m_reconnect{"Reconnect to Engine"};
    std::vector<EngineRepo> m_shownRepos;
    bool m_applying = false;
};

} // namespace quillet
