/*
 * Keeps overviews as JSON text, one new row per insert, so older ones stay in the table.
 * insertOverview serialises the value and readOverview parses it back. latestOverview returns the
 * newest row for a pull request whatever head it was made for, with headSha there for the caller
 * to compare.
 */
#include "store/Store.h"

#include "core/JsonParse.h"
#include "core/UtcTimestamp.h"
#include "store/StoreQueries.h"

namespace quillet::host {

namespace {

OverviewRow readOverview(const Statement& s)
{
    OverviewRow o;
    o.id = s.columnText(0);
    o.repoId = s.columnText(1);
    o.prNumber = s.columnInteger(2);
    o.headSha = s.columnText(3);
    o.agent = s.columnText(4);
    o.createdAt = s.columnText(5);
    // The file may have been written by anyone: read with the bound.
    try {
        o.overview = parseJson(s.columnText(6));
    } catch (const DecodingError&) {
        // Unreadable text costs only this member: the row is still returned, with null in place of
        // its JSON.
        o.overview = nullptr;
    }
    return o;
}

constexpr TableReader<OverviewRow> kOverviews{"overviews", "id, repo_id, pr_number, head_sha, agent, created_at, json",
                                              &readOverview};

} // namespace

OverviewRow Store::insertOverview(OverviewRow overview)
{
    if (overview.id.empty()) {
        overview.id = newId();
    }
    if (overview.createdAt.empty()) {
        overview.createdAt = utcTimestampNow();
    }
    // dump throws on strings that are not valid UTF-8; as it runs inside the transaction, that
    // rolls back with nothing stored.
    transaction([&] {
        const std::string insert
            = std::string("INSERT INTO overviews (") + kOverviews.columns + ") VALUES (?, ?, ?, ?, ?, ?, ?)";
        Statement(db(), insert.c_str())
            .text(1, overview.id)
            .text(2, overview.repoId)
            .integer(3, overview.prNumber)
            .text(4, overview.headSha)
            .text(5, overview.agent)
            .text(6, overview.createdAt)
            .text(7, overview.overview.dump())
            .run();
    });
    return overview;
}

std::optional<OverviewRow> Store::latestOverview(const std::string& repoId, int64_t prNumber)
{
    // rowid decides rather than created_at, which a caller may supply and which can tie within one
    // second.
    Statement s(db(), kOverviews.select(" WHERE repo_id = ? AND pr_number = ? ORDER BY rowid DESC LIMIT 1").c_str());
    s.text(1, repoId).integer(2, prNumber);
    if (!s.step()) {
        return std::nullopt;
    }
    return kOverviews.read(s);
}

} // namespace quillet::host
