/*
 * Shows the clones as a selectable list with buttons for adding, removing and reconnecting below
 * it. The list store holds three fixed entries followed by one per clone, and the factory builds
 * the widgets when an entry is bound to a row. State runs both ways: update() brings the model's
 * clones, selection and busy state into the widgets, and selectionChanged() writes the user's
 * choice back to the model. The flag `m_applying` separates the two, so a change made by update()
 * is not taken for a choice.
 */
#include "browser/RepositorySidebar.h"

#include "browser/BrowserStyle.h"
#include "window/AccessibleLabel.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/separator.h>
#include <gtkmm/signallistitemfactory.h>

namespace quillet {

namespace {

// The first two entries: "Library", "All repositories"; then the heading of
// the clones.
constexpr unsigned kAllPosition = 1;
// Must equal the number of entries the constructor appends before the clones: the clone at index 0
// sits at position 3, the one at index 1 at position 4.
constexpr unsigned kFirstRepoPosition = 3;
constexpr int kFolderWidth = 18;

// Builds a new managed widget on each call, which the container it is put into then owns. The
// repository case leaves the switch and is built below it.
Gtk::Widget* entryWidget(const SidebarItem& item)
{
    switch (item.kind) {
    case SidebarItem::Kind::heading: {
        auto* label = Gtk::make_managed<Gtk::Label>(item.heading);
        label->set_xalign(0);
        label->add_css_class("heading");
        label->add_css_class("dim-label");
        label->set_margin_top(8);
        return label;
    }
    case SidebarItem::Kind::all: {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(BrowserIcons::allRepositories);
        box->append(*icon);
        box->append(*Gtk::make_managed<Gtk::Label>(PRBrowserModel::kAllRepositories));
        box->set_margin_top(6);
        box->set_margin_bottom(6);
        return box;
    }
    case SidebarItem::Kind::repository:
        break;
    }
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(BrowserIcons::folder);
    icon->set_size_request(kFolderWidth, -1);
    box->append(*icon);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    auto* name = Gtk::make_managed<Gtk::Label>(item.repo.name);
    name->set_xalign(0);
    // Together with the scroller's ban on horizontal scrolling, long names are shortened to the
    // sidebar's width; the tooltip carries the full owner and name.
    name->set_ellipsize(Pango::EllipsizeMode::END);
    auto* owner = Gtk::make_managed<Gtk::Label>(item.repo.owner);
    owner->set_xalign(0);
    owner->set_ellipsize(Pango::EllipsizeMode::END);
    owner->add_css_class("caption");
    owner->add_css_class("dim-label");
    texts->append(*name);
    texts->append(*owner);
    box->append(*texts);
    box->set_margin_top(6);
    box->set_margin_bottom(6);
    box->set_tooltip_text(item.repo.owner + "/" + item.repo.name);
    return box;
}

} // namespace

// The RefPtr takes over the reference the new object starts with and adds none of its own.
Glib::RefPtr<SidebarItem> SidebarItem::create(Kind kind, EngineRepo repo, std::string heading)
{
    return Glib::make_refptr_for_instance<SidebarItem>(new SidebarItem(kind, std::move(repo), std::move(heading)));
}

// Passing the type info to ObjectBase registers a GType of its own for this class. As a virtual
// base, it has to be initialized here, by the most derived class.
SidebarItem::SidebarItem(Kind kind, EngineRepo repo, std::string heading)
    : Glib::ObjectBase(typeid(SidebarItem))
    , kind(kind)
    , repo(std::move(repo))
    , heading(std::move(heading))
{
}

RepositorySidebar::RepositorySidebar(std::shared_ptr<PRBrowserModel> model, Actions actions)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_model(std::move(model))
    , m_callbacks(std::move(actions))
    , m_store(Gio::ListStore<SidebarItem>::create())
    , m_selection(Gtk::SingleSelection::create(m_store))
{
    // These three entries fix the positions that kAllPosition and kFirstRepoPosition refer to; a
    // change here has to be made there too.
    m_store->append(SidebarItem::create(SidebarItem::Kind::heading, {}, "Library"));
    m_store->append(SidebarItem::create(SidebarItem::Kind::all));
    m_store->append(SidebarItem::create(SidebarItem::Kind::heading, {}, "Repositories"));
    // With autoselect on, GTK would pick an entry whenever none is selected, and update() could
    // not show an empty selection for a clone that is gone. Turning unselect off keeps the user
    // from clearing the choice.
    m_selection->set_autoselect(false);
    m_selection->set_can_unselect(false);

    auto factory = Gtk::SignalListItemFactory::create();
    // All the work happens at bind time: GTK reuses list items, and setting the child replaces the
    // widget of the entry shown before.
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto item = std::dynamic_pointer_cast<SidebarItem>(listItem->get_item());
        if (!item) {
            return;
        }
        const bool heading = item->kind == SidebarItem::Kind::heading;
        // Set for both outcomes, because a reused list item may have shown a heading before.
        listItem->set_selectable(!heading);
        listItem->set_activatable(!heading);
        listItem->set_child(*entryWidget(*item));
    });
    m_list.set_model(m_selection);
    m_list.set_factory(factory);
    m_list.add_css_class("navigation-sidebar");
    m_selection->signal_selection_changed().connect([this](guint, guint) { selectionChanged(); });
    m_scroll.set_child(m_list);
    m_scroll.set_vexpand(true);
    m_scroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    append(m_scroll);
    append(*Gtk::make_managed<Gtk::Separator>());

    auto* addContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* addIcon = Gtk::make_managed<Gtk::Image>();
    addIcon->set_from_icon_name(BrowserIcons::add);
    addContent->append(*addIcon);
    addContent->append(*Gtk::make_managed<Gtk::Label>("Add Repository\u2026"));
    m_add.set_child(*addContent);
    m_add.add_css_class("flat");
    m_add.set_hexpand(true);
    m_add.set_halign(Gtk::Align::START);
    m_actions.set_icon_name(BrowserIcons::actions);
    m_actions.add_css_class("flat");
    m_actions.set_tooltip_text("Repository actions");
    setAccessibleLabel(m_actions, "Repository actions");
    for (auto* button : {&m_remove, &m_reconnect}) {
        button->add_css_class("flat");
        button->set_halign(Gtk::Align::FILL);
        // A button made with a text has a label as its child; aligning that label puts the text at
        // the left of the full-width button, as in a menu.
        if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) {
            label->set_xalign(0);
        }
    }
    m_menuBox.append(m_remove);
    m_menuBox.append(*Gtk::make_managed<Gtk::Separator>());
    m_menuBox.append(m_reconnect);
    auto* popover = Gtk::make_managed<Gtk::Popover>();
    popover->set_child(m_menuBox);
    m_actions.set_popover(*popover);
    m_bottom.set_margin(14);
    m_bottom.append(m_add);
    m_bottom.append(m_actions);
    append(m_bottom);

    // Calling an empty std::function throws, so an action that was not supplied does nothing.
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    m_add.signal_clicked().connect([this, call] { call(m_callbacks.addRepository); });
    m_remove.signal_clicked().connect([this, call] {
        // A click on a plain button does not close the popover around it, so it is closed here
        // before the action runs.
        m_actions.popdown();
        call(m_callbacks.removeRepository);
    });
    m_reconnect.signal_clicked().connect([this, call] {
        m_actions.popdown();
        call(m_callbacks.reconnect);
    });
    update();
}

// Has to run after a change in the model for the sidebar to show it. The flag covers the whole
// method, since both the splice and set_selected() can emit the selection signal.
void RepositorySidebar::update()
{
    m_applying = true;
    const auto& repos = m_model->repos();
    // Rows are rebuilt only when the clones differ, so a mere change of selection or busy state
    // leaves the list's widgets alone.
    if (repos != m_shownRepos) {
        std::vector<Glib::RefPtr<SidebarItem>> items;
        for (const auto& repo : repos) {
            items.push_back(SidebarItem::create(SidebarItem::Kind::repository, repo));
        }
        // Replaces everything after the fixed entries. With two clones shown the store has 5
        // items, so 5 - 3 = 2 are removed at position 3 before the new ones go in.
        m_store->splice(kFirstRepoPosition, m_store->get_n_items() - kFirstRepoPosition, items);
        m_shownRepos = repos;
    }
    // No selected clone in the model means "All repositories".
    unsigned position = kAllPosition;
    if (const auto& id = m_model->selectedRepoID()) {
        for (std::size_t index = 0; index < repos.size(); ++index) {
            if (repos[index].id == *id) {
                position = kFirstRepoPosition + static_cast<unsigned>(index);
                break;
            }
        }
        // A selected clone the engine no longer lists selects nothing.
        if (position == kAllPosition) {
            position = GTK_INVALID_LIST_POSITION;
        }
    }
    if (m_selection->get_selected() != position) {
        m_selection->set_selected(position);
    }
    const bool busy = m_model->busy();
    m_list.set_sensitive(!busy);
    m_add.set_sensitive(!busy);
    m_reconnect.set_sensitive(!busy);
    m_remove.set_sensitive(m_model->canRemoveClone());
    m_applying = false;
}

// Carries a choice made in the list to the model. Losing the selection altogether leaves the model
// as it is.
void RepositorySidebar::selectionChanged()
{
    if (m_applying) {
        return;
    }
    const unsigned position = m_selection->get_selected();
    if (position == GTK_INVALID_LIST_POSITION) {
        return;
    }
    const auto item = m_store->get_item(position);
    // The counterpart of update(): an empty ID stands for all repositories. Headings match neither
    // branch and change nothing.
    if (item->kind == SidebarItem::Kind::all) {
        m_model->setSelectedRepoID(std::nullopt);
    } else if (item->kind == SidebarItem::Kind::repository) {
        m_model->setSelectedRepoID(item->repo.id);
    }
}

} // namespace quillet
