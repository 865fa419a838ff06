#pragma once

// The inspector's lists are list views over stores of plain row values. A
// refresh builds the rows it wants and hands them to updateRows(), which
// leaves equal rows in place and replaces the changed stretch with one
// splice, so the list view keeps its scroll position, its focus and the
// widgets of every row that did not change.

#include <giomm/liststore.h>
#include <glibmm/object.h>

#include <algorithm>
#include <cstddef>
#include <typeinfo>
#include <utility>
#include <vector>

namespace quillet {

// One row of a list store: a value with operator==.
template <class Value>
class RowItem : public Glib::Object {
public:
    static Glib::RefPtr<RowItem> create(Value value)
    {
        return Glib::make_refptr_for_instance<RowItem>(new RowItem(std::move(value)));
    }

    const Value& value() const noexcept { return m_value; }

protected:
    explicit RowItem(Value value) : Glib::ObjectBase(typeid(RowItem)), m_value(std::move(value)) {}

private:
    Value m_value;
};

template <class Value>
using RowStore = Gio::ListStore<RowItem<Value>>;

// The value of a row the factory binds; nullptr for anything else.
template <class Value>
const Value* rowValue(const Glib::RefPtr<Glib::ObjectBase>& item)
{
    const auto row = std::dynamic_pointer_cast<RowItem<Value>>(item);
    return row ? &row->value() : nullptr;
}

// One step of making `store` hold `rows`, adding at most `most` rows: the
// common head and tail stay, and the stretch between them is spliced once,
// its first `most` new rows taking the place of as many old ones when it
// has more (no change signal when nothing differs). The store's first
// `known` rows are known to equal the first of `rows`, and `known` is moved
// past what the step settled. True once the store holds `rows`.
template <class Value>
bool updateRowsStep(const Glib::RefPtr<RowStore<Value>>& store, const std::vector<Value>& rows, std::size_t& known,
                    std::size_t most)
{
    const std::size_t current = store->get_n_items();
    std::size_t head = std::min({known, current, rows.size()});
    while (head < current && head < rows.size() && store->get_item(static_cast<guint>(head))->value() == rows[head]) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail < current - head && tail < rows.size() - head
           && store->get_item(static_cast<guint>(current - 1 - tail))->value() == rows[rows.size() - 1 - tail]) {
        ++tail;
    }
    std::size_t removed = current - head - tail;
    std::size_t added = rows.size() - head - tail;
    const bool whole = added <= most;
    if (!whole) {
        removed = std::min(removed, most);
        added = most;
    }
    known = whole ? rows.size() : head + added;
    if (removed == 0 && added == 0) {
        return true;
    }
    std::vector<Glib::RefPtr<RowItem<Value>>> additions;
    additions.reserve(added);
    for (std::size_t i = head; i < head + added; ++i) {
        additions.push_back(RowItem<Value>::create(rows[i]));
    }
    store->splice(static_cast<guint>(head), static_cast<guint>(removed), additions);
    return whole;
}

// Makes `store` hold `rows` in one splice (updateRowsStep without a bound).
template <class Value>
void updateRows(const Glib::RefPtr<RowStore<Value>>& store, const std::vector<Value>& rows)
{
    std::size_t known = 0;
    updateRowsStep(store, rows, known, rows.size());
}

} // namespace quillet
