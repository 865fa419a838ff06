#pragma once

// What the store's per-table files share: how a table's rows are read, and
// the lookups every table keyed by an id needs. Only host/store includes it.

#include "store/Statement.h"
#include "store/Store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::host {

// One table as the store reads it: its name, its columns in the order
// `read` expects, and the reader of one row.
template <typename Row>
struct TableReader {
    const char* table;
    const char* columns;
    Row (*read)(const Statement&);

    // "SELECT <columns> FROM <table>" followed by `tail` (" WHERE ...").
    std::string select(std::string_view tail) const
    {
        return std::string("SELECT ") + columns + " FROM " + table + std::string(tail);
    }
};

// Every row `statement` yields, read by `reader`.
template <typename Row>
std::vector<Row> readRows(Statement& statement, const TableReader<Row>& reader)
{
    std::vector<Row> rows;
    while (statement.step()) {
        rows.push_back(reader.read(statement));
    }
    return rows;
}

// The row whose `column` (a name of the code's, never input) holds `value`.
template <typename Row>
std::optional<Row> findRow(sqlite3* db, const TableReader<Row>& reader, std::string_view column,
                           const std::string& value)
{
    Statement s(db, reader.select(" WHERE " + std::string(column) + " = ?").c_str());
    s.text(1, value);
    if (!s.step()) {
        return std::nullopt;
    }
    return reader.read(s);
}

// Runs the UPDATE `sql`, its values bound by `bind(statement)`, in one
// transaction and reads row `id` back in the same transaction; none when
// the update matched no row.
template <typename Row, typename Bind>
std::optional<Row> updateAndReadBack(Store& store, const TableReader<Row>& reader, const std::string& id,
                                     const char* sql, Bind bind)
{
    std::optional<Row> row;
    store.transaction([&] {
        Statement s(store.handle(), sql);
        bind(s);
        s.run();
        if (s.changes() > 0) {
            row = findRow(store.handle(), reader, "id", id);
        }
    });
    return row;
}

} // namespace quillet::host
