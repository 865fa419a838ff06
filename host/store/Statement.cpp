/*
 * Wraps one compiled SQLite statement from prepare to finalize. A caller binds values through
 * chained calls, then either advances with step and reads columns, or calls run when no rows are
 * wanted. An error while preparing, binding or stepping goes through fail, which throws with the
 * connection's latest message.
 */
#include "store/Statement.h"

#include "core/Errors.h"

#include <sqlite3.h>

namespace quillet::host {

Statement::Statement(sqlite3* db, const char* sql) : m_db(db)
{
    // A failed prepare leaves m_stmt null, so nothing leaks even though the destructor does not
    // run when the constructor throws.
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        fail();
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::fail() const
{
    throw EngineFailure(std::string("The review database failed: ") + sqlite3_errmsg(m_db));
}

Statement& Statement::text(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may be a temporary. An empty string
    // is bound as empty text, not as NULL.
    if (sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        fail();
    }
    return *this;
}

Statement& Statement::optionalText(int index, const std::optional<std::string>& value)
{
    if (!value) {
        if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK) {
            fail();
        }
        return *this;
    }
    return text(index, *value);
}

Statement& Statement::integer(int index, int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) {
        fail();
    }
    return *this;
}

Statement& Statement::optionalInteger(int index, const std::optional<int64_t>& value)
{
    if (!value) {
        if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK) {
            fail();
        }
        return *this;
    }
    return integer(index, *value);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail();
}

void Statement::run()
{
    while (step()) {}
}

int Statement::changes() const
{
    // The count belongs to the connection, so it has to be read before another statement writes.
    return sqlite3_changes(m_db);
}

std::string Statement::columnText(int column) const
{
    // The text call comes first because it may convert the value, and the byte count must be that
    // of the converted text. NULL gives an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> Statement::columnOptionalText(int column) const
{
    if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return columnText(column);
}

int64_t Statement::columnInteger(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::optional<int64_t> Statement::columnOptionalInteger(int column) const
{
    if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return columnInteger(column);
}

} // namespace quillet::host
