/*
 * Stores review drafts and answers queries about them. The body edit, the lists and the counts
 * touch only rows in state local_draft, so marking a draft submitted takes it out of them, while
 * findDraft and deleteDraft still reach it. Inserting and reading share the column list in
 * kDrafts.
 */
#include "store/Store.h"

#include "core/UtcTimestamp.h"
#include "store/StoreQueries.h"

namespace quillet::host {

namespace {

DraftRow readDraft(const Statement& s)
{
    DraftRow d;
    d.id = s.columnText(0);
    d.scopeKey = s.columnText(1);
    d.repoId = s.columnText(2);
    d.prNumber = s.columnInteger(3);
    d.path = s.columnText(4);
    d.line = s.columnInteger(5);
    d.startLine = s.columnOptionalInteger(6);
    d.side = s.columnText(7);
    d.body = s.columnText(8);
    d.authorType = s.columnText(9);
    d.state = s.columnText(10);
    d.replyToThreadId = s.columnOptionalText(11);
    d.createdAt = s.columnText(12);
    return d;
}

// readDraft reads by position and insertDraft binds by position, so a change to this order must be
// followed in both: start_line is column 6 when read and parameter 7 when bound.
constexpr TableReader<DraftRow> kDrafts{
    "drafts",
    "id, scope_key, repo_id, pr_number, path, line, start_line, side, body, author_type, state, reply_to, created_at",
    &readDraft};

} // namespace

DraftRow Store::insertDraft(DraftRow draft)
{
    // Only empty members are filled in, so a caller can bring its own id or time; the returned row
    // carries the stored values.
    if (draft.id.empty()) {
        draft.id = newId();
    }
    if (draft.createdAt.empty()) {
        draft.createdAt = utcTimestampNow();
    }
    transaction([&] {
        const std::string insert = std::string("INSERT INTO drafts (") + kDrafts.columns
            + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        Statement(db(), insert.c_str())
            .text(1, draft.id)
            .text(2, draft.scopeKey)
            .text(3, draft.repoId)
            .integer(4, draft.prNumber)
            .text(5, draft.path)
            .integer(6, draft.line)
            .optionalInteger(7, draft.startLine)
            .text(8, draft.side)
            .text(9, draft.body)
            .text(10, draft.authorType)
            .text(11, draft.state)
            .optionalText(12, draft.replyToThreadId)
            .text(13, draft.createdAt)
            .run();
    });
    return draft;
}

std::optional<DraftRow> Store::findDraft(const std::string& id)
{
    return findRow(db(), kDrafts, "id", id);
}

std::optional<DraftRow> Store::updateDraftBody(const std::string& id, const std::string& body)
{
    // The state condition keeps the text of a submitted draft as it was.
    return updateAndReadBack(*this, kDrafts, id, "UPDATE drafts SET body = ? WHERE id = ? AND state = 'local_draft'",
                             [&](Statement& s) { s.text(1, body).text(2, id); });
}

bool Store::deleteDraft(const std::string& id)
{
    bool removed = false;
    transaction([&] {
        Statement s(db(), "DELETE FROM drafts WHERE id = ?");
        s.text(1, id).run();
        removed = s.changes() > 0;
    });
    return removed;
}

std::vector<DraftRow> Store::listDrafts(const std::string& scopeKey)
{
    // rowid follows the order of insertion, which created_at cannot settle for drafts made within
    // the same second.
    Statement s(db(), kDrafts.select(" WHERE scope_key = ? AND state = 'local_draft' ORDER BY rowid").c_str());
    s.text(1, scopeKey);
    return readRows(s, kDrafts);
}

int64_t Store::agentDraftCount(const std::string& scopeKey)
{
    Statement s(db(),
                "SELECT COUNT(*) FROM drafts WHERE scope_key = ? AND state = 'local_draft' AND author_type = 'agent'");
    s.text(1, scopeKey);
    return s.step() ? s.columnInteger(0) : 0;
}

// Finds local drafts left on other scopes of the same pull request: one written under scope A is
// returned when asked for scope B. ?1 is used twice but bound once. For an unknown key the
// subquery yields NULLs, the comparison is never true and the list is empty.
std::vector<DraftRow> Store::listOutdatedDrafts(const std::string& scopeKey)
{
    Statement s(db(),
                kDrafts
                    .select(" WHERE state = 'local_draft' AND scope_key <> ?1 AND (repo_id, pr_number) = "
                            "(SELECT repo_id, pr_number FROM scopes WHERE key = ?1) ORDER BY rowid")
                    .c_str());
    s.text(1, scopeKey);
    return readRows(s, kDrafts);
}

void Store::markDraftsSubmitted(const std::vector<std::string>& ids)
{
    // One transaction marks all the ids or, on an error, none of them. An unknown id changes
    // nothing and raises no error.
    transaction([&] {
        for (const auto& id : ids) {
            Statement(db(), "UPDATE drafts SET state = 'submitted' WHERE id = ?").text(1, id).run();
        }
    });
}

// Local drafts on pull requests 7, 7 and 9 give (7, 2) and (9, 1), counted across scopes. A pull
// request without local drafts has no entry.
std::vector<std::pair<int64_t, int64_t>> Store::draftCounts(const std::string& repoId)
{
    Statement s(db(),
                "SELECT pr_number, COUNT(*) FROM drafts WHERE repo_id = ? AND state = 'local_draft' "
                "GROUP BY pr_number ORDER BY pr_number");
    s.text(1, repoId);
    std::vector<std::pair<int64_t, int64_t>> counts;
    while (s.step()) {
        counts.emplace_back(s.columnInteger(0), s.columnInteger(1));
    }
    return counts;
}

} // namespace quillet::host
