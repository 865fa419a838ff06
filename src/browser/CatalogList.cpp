/*
 * Shows the model's visible rows in a recycling list view, with a loading card and an empty notice
 * laid over it. `update` takes the rows from the model, `apply` edits the store with few changes,
 * and `selectKey` then restores the selection from the model's key. User actions travel back
 * through `selectionChanged` and `activated`. Positions mean the same in the store and the
 * selection, as the selection wraps the store directly. `m_applying` separates the list's own
 * edits from the user's, so only the latter write the model's key.
 */
#include "browser/CatalogList.h"

#include "browser/BrowserStyle.h"
#include "browser/PRBrowserRow.h"
#include "window/AccessibleLabel.h"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/signallistitemfactory.h>

#include <map>

namespace quillet {

CatalogList::CatalogList(std::shared_ptr<PRBrowserModel> model)
    : m_model(std::move(model))
    , m_store(Gio::ListStore<CatalogItem>::create())
    , m_selection(Gtk::SingleSelection::create(m_store))
{
    // With autoselect on, the selection would pick a row by itself, and the model could receive a
    // key nobody chose.
    m_selection->set_autoselect(false);
    m_selection->set_can_unselect(true);

    auto factory = Gtk::SignalListItemFactory::create();
    // Runs once per row widget, which is then reused for different items, so the callback takes
    // the key as an argument instead of capturing one.
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<PRBrowserRow>();
        row->openRequested = [this](const ReviewWindowKey& key) {
            if (m_model->openReview) {
                m_model->openReview(key);
            }
        };
        item->set_child(*row);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<PRBrowserRow*>(item->get_child());
        if (row != nullptr) {
            row->bind(std::dynamic_pointer_cast<CatalogItem>(item->get_item()));
            // Only bound rows are tracked, so the date timer touches no widget that lacks an item.
            m_bound.insert(row);
        }
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<PRBrowserRow*>(item->get_child());
        if (row != nullptr) {
            row->unbind();
            m_bound.erase(row);
        }
    });
    factory->signal_teardown().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        m_bound.erase(dynamic_cast<PRBrowserRow*>(item->get_child()));
    });
    m_list.set_model(m_selection);
    m_list.set_factory(factory);
    m_list.add_css_class("rich-list");
    m_list.add_css_class("pr-list");
    setAccessibleLabel(m_list, "Pull requests to review");
    m_list.signal_activate().connect(sigc::mem_fun(*this, &CatalogList::activated));
    m_selection->signal_selection_changed().connect([this](guint, guint) { selectionChanged(); });
    m_scroll.set_child(m_list);
    m_scroll.set_vexpand(true);
    m_scroll.set_hexpand(true);
    m_scroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_child(m_scroll);

    m_spinner.set_spinning(true);
    m_loading.append(m_spinner);
    m_loading.append(*Gtk::make_managed<Gtk::Label>("Loading pull requests\u2026"));
    m_loading.add_css_class("pr-overlay-card");
    m_loading.set_halign(Gtk::Align::CENTER);
    m_loading.set_valign(Gtk::Align::CENTER);
    add_overlay(m_loading);

    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(BrowserIcons::empty);
    icon->add_css_class("pr-empty-icon");
    icon->add_css_class("dim-label");
    auto* headline = Gtk::make_managed<Gtk::Label>("No matching pull requests");
    headline->add_css_class("heading");
    auto* hint = Gtk::make_managed<Gtk::Label>("Try another search, state, or filter, or open a PR by link.");
    hint->add_css_class("dim-label");
    hint->set_wrap(true);
    hint->set_justify(Gtk::Justification::CENTER);
    m_empty.append(*icon);
    m_empty.append(*headline);
    m_empty.append(*hint);
    m_reset.set_halign(Gtk::Align::CENTER);
    m_empty.append(m_reset);
    m_empty.set_margin(24);
    m_empty.set_halign(Gtk::Align::CENTER);
    m_empty.set_valign(Gtk::Align::CENTER);
    add_overlay(m_empty);
    m_reset.signal_clicked().connect([this] { m_model->clearFiltersButtonTapped(); });

    // The callback returns true to keep repeating; it captures `this`, which is why the destructor
    // disconnects it.
    m_dateTimer = Glib::signal_timeout().connect_seconds(
        [this] {
            for (auto* row : m_bound) {
                row->refreshDate();
            }
            return true;
        },
        kDateRefreshSeconds);
    update();
}

CatalogList::~CatalogList()
{
    m_dateTimer.disconnect();
}

void CatalogList::update()
{
    const auto rows = m_model->visibleRows();
    apply(rows, m_model->openWindows());
    const bool busy = m_model->busy();
    m_list.set_sensitive(!busy);
    m_loading.set_visible(busy);
    m_empty.set_visible(!busy && rows.empty());
    // Offered only when there is something to reset; an empty catalogue without search or filters
    // shows the notice alone.
    m_reset.set_visible(!m_model->filters().search.empty() || !m_model->activeFilters().empty());
}

// Example: the store holds A B C D and the rows are A C B D. Prefix and suffix are both 1, so
// `removed` and `added` are both 2; the items of C and B are found in `reusable` and put back in
// the new order by one splice, while A and D are only updated.
void CatalogList::apply(const std::vector<PRCatalogRow>& rows, const std::set<ReviewWindowKey>& openWindows)
{
    m_applying = true;
    const unsigned count = m_store->get_n_items();
    // The unchanged keys at both ends keep their items; only the middle is
    // replaced, in one splice.
    unsigned prefix = 0;
    while (prefix < count && prefix < rows.size() && m_store->get_item(prefix)->key() == rows[prefix].id()) {
        ++prefix;
    }
    unsigned suffix = 0;
    // The suffix stops where the prefix ended, so no item counts twice. For a store of A and rows
    // A A, prefix is 1 and suffix stays 0; without the bound, `removed` would wrap below zero.
    while (suffix < count - prefix && suffix < rows.size() - prefix
           && m_store->get_item(count - 1 - suffix)->key() == rows[rows.size() - 1 - suffix].id()) {
        ++suffix;
    }
    for (unsigned index = 0; index < prefix; ++index) {
        m_store->get_item(index)->update(rows[index], openWindows.count(rows[index].id()) > 0);
    }
    for (unsigned offset = 0; offset < suffix; ++offset) {
        const auto& row = rows[rows.size() - 1 - offset];
        m_store->get_item(count - 1 - offset)->update(row, openWindows.count(row.id()) > 0);
    }
    const unsigned removed = count - prefix - suffix;
    const std::size_t added = rows.size() - prefix - suffix;
    // Counts reused items as well as new ones.
    m_lastInserted = added;
    if (removed > 0 || added > 0) {
        // Items that only moved are kept, so their rows need no redraw.
        std::map<ReviewWindowKey, Glib::RefPtr<CatalogItem>> reusable;
        for (unsigned index = prefix; index < prefix + removed; ++index) {
            auto item = m_store->get_item(index);
            // The references held in the map, and then in `items`, keep moved items alive while
            // the splice takes them out of the store.
            reusable.emplace(item->key(), item);
        }
        std::vector<Glib::RefPtr<CatalogItem>> items;
        items.reserve(added);
        for (std::size_t index = prefix; index < prefix + added; ++index) {
            const auto& row = rows[index];
            const bool open = openWindows.count(row.id()) > 0;
            if (auto found = reusable.find(row.id()); found != reusable.end()) {
                found->second->update(row, open);
                items.push_back(found->second);
                // Taken out once used, so a repeated key gets a fresh item instead of the same one
                // twice.
                reusable.erase(found);
            } else {
                items.push_back(CatalogItem::create(row, open));
            }
        }
        // A list looked at from its top stays at its top when rows arrive
        // above the first one shown. The list view keeps the row it shows
        // first wherever that row moves, and lays out only on the next
        // frame: the adjustment still reads 0 here, so setting it changes
        // nothing. Anchoring the first item does.
        const bool atTop = count == 0 || m_scroll.get_vadjustment()->get_value() <= 0;
        m_store->splice(prefix, removed, items);
        if (atTop && m_store->get_n_items() > 0) {
            m_list.activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(0));
        }
    }
    m_applying = false;
    // The splice may have dropped or moved the selection unheard, so it is set again from the
    // model.
    selectKey(m_model->selectedKey());
}

// Makes the view show `key` without telling the model. If no row carries it, the view is left
// unselected while the model keeps its key, and a later `apply` that brings the row back selects
// it again.
void CatalogList::selectKey(const std::optional<ReviewWindowKey>& key)
{
    m_applying = true;
    const unsigned selected = m_selection->get_selected();
    auto current = selected != GTK_INVALID_LIST_POSITION ? m_store->get_item(selected) : nullptr;
    if (!key) {
        if (current) {
            m_selection->unselect_all();
        }
    } else if (!current || current->key() != *key) {
        unsigned position = GTK_INVALID_LIST_POSITION;
        for (unsigned index = 0; index < m_store->get_n_items(); ++index) {
            if (m_store->get_item(index)->key() == *key) {
                position = index;
                break;
            }
        }
        if (position != GTK_INVALID_LIST_POSITION) {
            m_selection->set_selected(position);
        } else if (current) {
            m_selection->unselect_all();
        }
    }
    m_applying = false;
}

void CatalogList::selectionChanged()
{
    if (m_applying) {
        return;
    }
    const unsigned selected = m_selection->get_selected();
    if (selected == GTK_INVALID_LIST_POSITION) {
        // A selection hidden by the search stays the model's; the footer
        // then disables "Open Review".
        return;
    }
    m_model->setSelectedKey(m_store->get_item(selected)->key());
}

void CatalogList::activated(unsigned position)
{
    // The callback may be unset, and the position is checked before the store is read.
    if (position < m_store->get_n_items() && m_model->openReview) {
        m_model->openReview(m_store->get_item(position)->key());
    }
}

} // namespace quillet
