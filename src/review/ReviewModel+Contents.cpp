// Full file texts for the diff page: served from the displayed snapshot when
// it has them, else loaded once per path from the engine and kept for the
// rest of the view.

#include "review/ReviewModel.h"

#include "core/ModelAwait.h"
#include "engine/DiffRequests.h"
#include "engine/EngineRequest.h"

namespace quillet {

// A request is answered from the shown view's texts, else by joining a load already running for
// the path, else by a new engine request. The scope key the caller passed ties the answer to the
// view it was asked for.
struct ReviewModel::Contents {
    static Task<FileContents> fileContents(std::weak_ptr<ReviewModel> weak, std::string scopeKey, std::string path);
};

Task<FileContents> ReviewModel::fileContents(std::string scopeKey, std::string path)
{
    return Contents::fileContents(weak_from_this(), std::move(scopeKey), std::move(path));
}

Task<FileContents> ReviewModel::Contents::fileContents(std::weak_ptr<ReviewModel> weak, std::string scopeKey,
                                                       std::string path)
{
    auto self = weak.lock();
    if (!self) {
        throw CancellationError();
    }
    // The page may still hold the key of a replaced view, and would otherwise get texts that do
    // not fit its lines.
    if (scopeKey != self->displayedScopeKey()) {
        throw EngineFailure("This review changed. Select the file again.");
    }
    const bool rangeActive = self->m_ranges->active().has_value();
    // Range texts are kept apart because the same path can have other contents there than in the
    // full diff.
    const auto& known = rangeActive ? self->m_rangeContents : self->m_snapshot.contents;
    if (auto it = known.find(path); it != known.end()) {
        co_return it->second;
    }
    if (!self->m_live) {
        throw EngineFailure("Full file contents are missing from this snapshot.");
    }

    std::shared_ptr<OneShot<FileContents>> load;
    // A second request for the path waits for the first one's result instead of asking the engine
    // again.
    if (auto running = self->m_contentLoads.find(path); running != self->m_contentLoads.end()) {
        load = running->second.result;
        auto waiting = load->wait();
        auto loaded = co_await awaitFor(std::move(self), std::move(waiting), [&](const ReviewModel& model) {
            return model.displayedScopeKey() == scopeKey;
        });
        loaded.rethrowFailure();
        if (!(self = std::move(loaded.self))) {
            throw CancellationError();
        }
        co_return std::move(*loaded.value);
    }

    std::optional<engine::ContentRevisions> range;
    if (rangeActive) {
        const auto& active = *self->m_ranges->active();
        range = engine::ContentRevisions{active.result.oldRev, active.choice.to};
    }
    ContentLoad entry{std::make_shared<OneShot<FileContents>>(), CancellationToken()};
    load = entry.result;
    // Entered before the load is spawned, so the entry exists by the time the load finishes or
    // another caller asks.
    self->m_contentLoads[path] = entry;
    spawn(deliverTo(engine::getFileContents(self->engineRequest(entry.cancel), self->m_snapshot.scope.key, path, range),
                    entry.result));
    auto waiting = load->wait();
    // This wait has no view check, unlike the joining one above. The view is compared by hand
    // below: a failure is passed on even after a change, while a success becomes a cancellation.
    auto contents = co_await awaitFor(std::move(self), std::move(waiting));
    if (!(self = std::move(contents.self))) {
        throw CancellationError();
    }
    const bool sameView = self->displayedScopeKey() == scopeKey;
    if (contents.failure) {
        // A replaced view's loads are not this load's to remove.
        if (sameView) {
            auto running = self->m_contentLoads.find(path);
            // Removing the failed entry lets the next request try again. Comparing the result
            // pointer spares a newer load entered under the same path.
            if (running != self->m_contentLoads.end() && running->second.result == load) {
                self->m_contentLoads.erase(running);
            }
        }
        std::rethrow_exception(contents.failure);
    }
    if (!sameView) {
        throw CancellationError();
    }
    // Kept under the path the caller asked for, whatever the record says.
    if (self->m_ranges->active()) {
        self->m_rangeContents[path] = *contents.value;
    } else {
        // These texts belong to the snapshot, so its observers are told; range texts are stored
        // without a notice.
        self->m_snapshot.contents[path] = *contents.value;
        self->notify(ReviewConcern::snapshot);
    }
    // The text is stored before the load is removed, so a later request finds it without a new
    // load.
    auto running = self->m_contentLoads.find(path);
    if (running != self->m_contentLoads.end() && running->second.result == load) {
        self->m_contentLoads.erase(running);
    }
    co_return *contents.value;
}

} // namespace quillet
