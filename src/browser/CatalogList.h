#pragma once

#include "browser/CatalogItem.h"
#include "browser/PRBrowserModel.h"

#include <giomm/liststore.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/spinner.h>

#include <set>

namespace quillet {

class PRBrowserRow;

// The catalogue: a list view over a list store of the model's visible rows,
// with the loading and empty overlays. The store is updated in place: an
// item whose row changed is updated, and only the range of keys that differ
// is spliced, so the selection and the scroll position stay. Relative dates
// are re-read every minute on the bound rows only.
class CatalogList : public Gtk::Overlay {
public:
    static constexpr int kDateRefreshSeconds = 60;

    explicit CatalogList(std::shared_ptr<PRBrowserModel> model);
    ~CatalogList() override;

    // Brings the list to the model's state; cheap when nothing changed.
    void update();
    // Applies rows directly (the model's visible rows, normally).
    void apply(const std::vector<PRCatalogRow>& rows, const std::set<ReviewWindowKey>& openWindows);

    const Glib::RefPtr<Gio::ListStore<CatalogItem>>& store() const noexcept { return m_store; }
    Gtk::ListView& listView() noexcept { return m_list; }
    const Gtk::Box& emptyOverlay() const noexcept { return m_empty; }
    Gtk::Button& resetButton() noexcept { return m_reset; }
    const std::set<PRBrowserRow*>& boundRows() const noexcept { return m_bound; }
    // Rows the last apply spliced in (new items), for tests and the bench.
    std::size_t lastInserted() const noexcept { return m_lastInserted; }

private:
    void selectKey(const std::optional<ReviewWindowKey>& key);
    void selectionChanged();
    void activated(unsigned position);

    std::shared_ptr<PRBrowserModel> m_model;
    Glib::RefPtr<Gio::ListStore<CatalogItem>> m_store;
    Glib::RefPtr<Gtk::SingleSelection> m_selection;
    Gtk::ScrolledWindow m_scroll;
    Gtk::ListView m_list;
    Gtk::Box m_loading{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::Spinner m_spinner;
    Gtk::Box m_empty{Gtk::Orientation::VERTICAL, 10};
    Gtk::Button m_reset{"Reset Search & Filters"};
    std::set<PRBrowserRow*> m_bound;
    std::size_t m_lastInserted = 0;
    // Set while the list changes the selection itself, so that its own
    // change is not written back into the model.
    bool m_applying = false;
    sigc::connection m_dateTimer;
};

} // namespace quillet
