/*
 * Registers local clones, one row per path. Adding a path that is already known returns the
 * existing row, and removing a repository takes its dependent rows with it. The lookups by id and
 * by path differ only in the column they give findRow.
 */
#include "store/Store.h"

#include "core/UtcTimestamp.h"
#include "store/StoreQueries.h"

namespace quillet::host {

namespace {

RepoRow readRepo(const Statement& s)
{
    return RepoRow{s.columnText(0), s.columnText(1), s.columnText(2), s.columnText(3), s.columnText(4)};
}

constexpr TableReader<RepoRow> kRepos{"repos", "id, path, owner, name, added_at", &readRepo};

} // namespace

RepoRow Store::addRepo(const std::string& path, const std::string& owner, const std::string& name)
{
    RepoRow row;
    transaction([&] {
        // The lookup and the insert share the transaction's write lock, so no other connection can
        // add the path in between. A known path keeps its stored owner and name, and the arguments
        // are ignored.
        if (auto existing = findRepoByPath(path)) {
            row = *existing;
            return;
        }
        row = RepoRow{newId(), path, owner, name, utcTimestampNow()};
        Statement(db(), "INSERT INTO repos (id, path, owner, name, added_at) VALUES (?, ?, ?, ?, ?)")
            .text(1, row.id)
            .text(2, row.path)
            .text(3, row.owner)
            .text(4, row.name)
            .text(5, row.addedAt)
            .run();
    });
    return row;
}

std::optional<RepoRow> Store::findRepo(const std::string& id)
{
    return findRow(db(), kRepos, "id", id);
}

std::optional<RepoRow> Store::findRepoByPath(const std::string& path)
{
    return findRow(db(), kRepos, "path", path);
}

std::vector<RepoRow> Store::listRepos()
{
    Statement s(db(), kRepos.select(" ORDER BY rowid").c_str());
    return readRows(s, kRepos);
}

bool Store::removeRepo(const std::string& id)
{
    bool removed = false;
    // Foreign keys cascade to scopes, drafts, notes, marks and overviews.
    transaction([&] {
        Statement s(db(), "DELETE FROM repos WHERE id = ?");
        s.text(1, id).run();
        // Counts the repos row alone; rows removed by the cascade are not included.
        removed = s.changes() > 0;
    });
    return removed;
}

} // namespace quillet::host
