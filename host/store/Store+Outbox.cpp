/*
 * Keeps one log row per operation. beginOutbox writes it without a finish time or result, and
 * finishOutbox fills in both by id. A row whose finished_at is still NULL therefore marks work
 * that began but was not recorded as finished.
 */
#include "store/Store.h"

#include "core/UtcTimestamp.h"
#include "store/Statement.h"

namespace quillet::host {

std::string Store::beginOutbox(const std::string& kind, const std::string& scopeKey)
{
    const std::string id = newId();
    transaction([&] {
        Statement(db(), "INSERT INTO outbox (id, kind, scope_key, started_at) VALUES (?, ?, ?, ?)")
            .text(1, id)
            .text(2, kind)
            .text(3, scopeKey)
            .text(4, utcTimestampNow())
            .run();
    });
    return id;
}

void Store::finishOutbox(const std::string& id, const std::string& result)
{
    transaction([&] {
        Statement(db(), "UPDATE outbox SET finished_at = ?, result = ? WHERE id = ?")
            .text(1, utcTimestampNow())
            .text(2, result)
            .text(3, id)
            .run();
    });
}

} // namespace quillet::host
