#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace quillet::host {

// One prepared SQLite statement. Values are always bound (1-based indexes),
// never spliced into the SQL text. Errors throw EngineFailure with a message
// ready to show.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(int index, const std::string& value);
    Statement& optionalText(int index, const std::optional<std::string>& value);
    Statement& integer(int index, int64_t value);
    Statement& optionalInteger(int index, const std::optional<int64_t>& value);

    // Advances; true while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Rows changed by the last run.
    int changes() const;

    std::string columnText(int column) const;
    std::optional<std::string> columnOptionalText(int column) const;
    int64_t columnInteger(int column) const;
    std::optional<int64_t> columnOptionalInteger(int column) const;

private:
    [[noreturn]] void fail() const;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace quillet::host
