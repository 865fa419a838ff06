/*
 * Records which states of a pull request were opened and in what order. upsertScope gives its
 * scope the highest opened_order each time, and latestScope picks the row with the highest one for
 * the pull request. The order number stays inside the SQL; ScopeRow does not carry it.
 */
#include "store/Store.h"

#include "core/UtcTimestamp.h"
#include "store/StoreQueries.h"

namespace quillet::host {

namespace {

ScopeRow readScope(const Statement& s)
{
    return ScopeRow{s.columnText(0), s.columnText(1), s.columnInteger(2), s.columnText(3),
                    s.columnText(4), s.columnText(5), s.columnText(6)};
}

constexpr TableReader<ScopeRow> kScopes{"scopes", "key, repo_id, pr_number, base, head, merge_base, opened_at",
                                        &readScope};

} // namespace

ScopeRow Store::upsertScope(const ScopeRow& scope)
{
    ScopeRow row = scope;
    if (row.openedAt.empty()) {
        row.openedAt = utcTimestampNow();
    }
    transaction([&] {
        // With orders 1 and 2 stored, reopening the first scope raises it to 3, even within the
        // same second. The update in place matters: replacing the row would delete it and cascade
        // to its drafts. On a conflict only base and the two opening columns change.
        Statement(db(),
                  "INSERT INTO scopes (key, repo_id, pr_number, base, head, merge_base, opened_at, opened_order) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT COALESCE(MAX(opened_order), 0) + 1 FROM scopes)) "
                  "ON CONFLICT(key) DO UPDATE SET base = excluded.base, opened_at = excluded.opened_at, "
                  "opened_order = excluded.opened_order")
            .text(1, row.key)
            .text(2, row.repoId)
            .integer(3, row.prNumber)
            .text(4, row.baseSha)
            .text(5, row.headSha)
            .text(6, row.mergeBaseSha)
            .text(7, row.openedAt)
            .run();
    });
    return row;
}

std::optional<ScopeRow> Store::findScope(const std::string& key)
{
    return findRow(db(), kScopes, "key", key);
}

std::optional<ScopeRow> Store::latestScope(const std::string& repoId, int64_t prNumber)
{
    Statement s(db(),
                kScopes.select(" WHERE repo_id = ? AND pr_number = ? ORDER BY opened_order DESC LIMIT 1").c_str());
    s.text(1, repoId).integer(2, prNumber);
    if (!s.step()) {
        return std::nullopt;
    }
    return kScopes.read(s);
}

} // namespace quillet::host
