/*
 * Keeps one viewed mark per path of a pull request. Marking a path again overwrites the blob and
 * scope of its earlier mark, and deleting a mark that does not exist is no error. Rows are
 * returned as stored: nothing here compares a blob with the file's current one.
 */
#include "store/Store.h"

#include "store/Statement.h"

namespace quillet::host {

void Store::upsertViewed(const ViewedRow& mark)
{
    transaction([&] {
        // The conflict columns must match the table's primary key, or SQLite refuses the
        // statement.
        Statement(db(),
                  "INSERT INTO viewed (repo_id, pr_number, path, blob, marked_in_scope) VALUES (?, ?, ?, ?, ?) "
                  "ON CONFLICT(repo_id, pr_number, path) DO UPDATE SET blob = excluded.blob, "
                  "marked_in_scope = excluded.marked_in_scope")
            .text(1, mark.repoId)
            .integer(2, mark.prNumber)
            .text(3, mark.path)
            .text(4, mark.blob)
            .text(5, mark.markedInScope)
            .run();
    });
}

void Store::deleteViewed(const std::string& repoId, int64_t prNumber, const std::string& path)
{
    transaction([&] {
        Statement(db(), "DELETE FROM viewed WHERE repo_id = ? AND pr_number = ? AND path = ?")
            .text(1, repoId)
            .integer(2, prNumber)
            .text(3, path)
            .run();
    });
}

std::vector<ViewedRow> Store::listViewed(const std::string& repoId, int64_t prNumber)
{
    // The column order here is the member order of ViewedRow, which is filled by position below.
    Statement s(db(),
                "SELECT repo_id, pr_number, path, blob, marked_in_scope FROM viewed "
                "WHERE repo_id = ? AND pr_number = ? ORDER BY path");
    s.text(1, repoId).integer(2, prNumber);
    std::vector<ViewedRow> rows;
    while (s.step()) {
        rows.push_back(
            ViewedRow{s.columnText(0), s.columnInteger(1), s.columnText(2), s.columnText(3), s.columnText(4)});
    }
    return rows;
}

} // namespace quillet::host
