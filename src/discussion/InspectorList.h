#pragma once

#include "discussion/InspectorRows.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/noselection.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quillet {

// A scrolling list view of plain row values, drawn by a builder that makes
// a row's widgets from its value. A row is rebuilt only when its value
// changes (see updateRows), so rows carry every state their widgets show,
// enabled rules included.
template <class Value>
class InspectorList : public Gtk::ScrolledWindow {
public:
    using Builder = std::function<Gtk::Widget*(const Value&)>;

    explicit InspectorList(Builder builder) : m_store(RowStore<Value>::create()), m_builder(std::move(builder))
    {
        auto factory = Gtk::SignalListItemFactory::create();
        factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
            item->set_activatable(false);
            item->set_selectable(false);
            item->set_child(*Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0));
        });
        factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) { bind(item); });
        factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) { unbind(item); });
        m_view.set_model(Gtk::NoSelection::create(m_store));
        m_view.set_factory(factory);
        m_view.add_css_class("inspector-list");
        set_child(m_view);
        set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        set_vexpand(true);
    }

    ~InspectorList() override { m_feed.disconnect(); }

    // Makes the list hold `rows`. Many new rows arrive a slice at a time on
    // later turns of the main loop, the rows already there kept meanwhile;
    // a later update replaces what is left to add.
    void update(std::vector<Value> rows)
    {
        m_rows = std::move(rows);
        m_known = 0;
        if (!addSlice()) {
            m_feed.disconnect();
        } else if (!m_feed.connected()) {
            m_feed = Glib::signal_idle().connect([this] { return addSlice(); });
        }
    }
    // Whether rows are still to arrive.
    bool filling() const noexcept { return m_feed.connected(); }
    const Glib::RefPtr<RowStore<Value>>& store() const noexcept { return m_store; }
    Gtk::ListView& view() noexcept { return m_view; }

    // The first row whose value passes `match`.
    std::optional<guint> find(const std::function<bool(const Value&)>& match) const
    {
        for (guint i = 0; i < m_store->get_n_items(); ++i) {
            if (match(m_store->get_item(i)->value())) {
                return i;
            }
        }
        return std::nullopt;
    }

    // Brings the row at `position` to the top of the list: the list view
    // scrolls it into sight, and once it is laid out its offset is taken
    // off the scroll position.
    void scrollToTop(guint position)
    {
        if (position >= m_store->get_n_items()) {
            return;
        }
        m_view.activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(position));
        m_scrollTarget = position;
        if (m_scrollTick == 0) {
            m_scrollTick = m_view.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
                // Tick callbacks run before layout: the first one after the
                // jump sees rows laid out for the frame before.
                if (++m_scrollTicks < 2) {
                    return true;
                }
                alignScrollTarget();
                m_scrollTick = 0;
                m_scrollTicks = 0;
                return false;
            });
        }
    }

    // The widget drawn for a row, while the list view shows it.
    Gtk::Widget* rowWidget(guint position) const
    {
        if (position >= m_store->get_n_items()) {
            return nullptr;
        }
        const auto found = m_bound.find(m_store->get_item(position).get());
        return found == m_bound.end() ? nullptr : found->second;
    }

private:
    // A GTK 4.8 list view builds the widgets of up to 200 rows near its top
    // as they arrive, and every row arriving makes an object: ten thousand
    // threads arriving at once held the window for a tenth of a second.
    static constexpr std::size_t kRowsWithWidgets = 200;
    static constexpr std::size_t kRowsPerSliceNearTop = 40;
    static constexpr std::size_t kRowsPerSlice = 1000;

    // Adds the next slice of m_rows; true while more are left.
    bool addSlice()
    {
        const std::size_t most = m_known < kRowsWithWidgets ? kRowsPerSliceNearTop : kRowsPerSlice;
        if (updateRowsStep(m_store, m_rows, m_known, most)) {
            std::vector<Value>().swap(m_rows);
            return false;
        }
        return true;
    }

    void bind(const Glib::RefPtr<Gtk::ListItem>& item)
    {
        auto* slot = dynamic_cast<Gtk::Box*>(item->get_child());
        const auto row = std::dynamic_pointer_cast<RowItem<Value>>(item->get_item());
        if (!slot || !row) {
            return;
        }
        while (auto* child = slot->get_first_child()) {
            slot->remove(*child);
        }
        slot->append(*m_builder(row->value()));
        m_bound[row.get()] = slot;
    }

    void unbind(const Glib::RefPtr<Gtk::ListItem>& item)
    {
        auto* slot = dynamic_cast<Gtk::Box*>(item->get_child());
        if (slot) {
            while (auto* child = slot->get_first_child()) {
                slot->remove(*child);
            }
        }
        std::erase_if(m_bound, [&](const auto& entry) { return entry.second == slot; });
    }

    void alignScrollTarget()
    {
        Gtk::Widget* row = m_scrollTarget ? rowWidget(*m_scrollTarget) : nullptr;
        m_scrollTarget.reset();
        if (!row) {
            return;
        }
        double x = 0;
        double y = 0;
        const auto adjustment = get_vadjustment();
        if (row->translate_coordinates(m_view, 0, 0, x, y) && adjustment) {
            adjustment->set_value(adjustment->get_value() + y);
        }
    }

    Glib::RefPtr<RowStore<Value>> m_store;
    // The rows of the last update while some are still to arrive, the
    // count of the store's first rows known to be theirs, and the idle
    // callback that adds the rest.
    std::vector<Value> m_rows;
    std::size_t m_known = 0;
    sigc::connection m_feed;
    Builder m_builder;
    Gtk::ListView m_view;
    // The widget slot bound to each row item, for scrolling to a row.
    std::map<const RowItem<Value>*, Gtk::Widget*> m_bound;
    std::optional<guint> m_scrollTarget;
    guint m_scrollTick = 0;
    int m_scrollTicks = 0;
};

} // namespace quillet
