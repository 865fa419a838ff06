/*
 * Keeps the state of a pull request's overview and emits signalChanged when it changes. A run goes
 * through started() and ends in published(), promptFinished() or sendFailed(), while
 * reviewChanged() drops it altogether. The loads are coroutines that hold the model weakly and
 * note m_generation before they wait, so that a result for an earlier review is not stored. The
 * prompt id ties the end of a run to its start.
 */
#include "agent/OverviewModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "review/NewUUID.h"

namespace quillet {

const char* OverviewModel::toString(Status status)
{
    switch (status) {
    case Status::none:
        return "none";
    case Status::generating:
        return "generating";
    case Status::ready:
        return "ready";
    case Status::failed:
        return "failed";
    }
    return "none";
}

std::shared_ptr<OverviewModel> OverviewModel::create(Load load)
{
    return std::shared_ptr<OverviewModel>(new OverviewModel(std::move(load)));
}

OverviewModel::OverviewModel(Load load) : m_generation(newUUID()), m_load(std::move(load))
{
}

void OverviewModel::setVisible(bool visible)
{
    if (m_visible != visible) {
        m_visible = visible;
        notify();
    }
}

// The order matters: a run hides an earlier failure, and a failure hides a saved record, which
// wireState() still sends along.
OverviewModel::Status OverviewModel::status() const
{
    if (m_generating) {
        return Status::generating;
    }
    if (m_failure) {
        return Status::failed;
    }
    if (m_record) {
        return Status::ready;
    }
    return Status::none;
}

// False without a record. A record made at head A turns stale once the scope's head is B, and it
// also counts as stale while no scope is set.
bool OverviewModel::stale() const
{
    return m_record && (!m_scope || m_record->headSha != m_scope->headSha);
}

OverviewWireState OverviewModel::wireState(bool canGenerate) const
{
    return OverviewWireState{m_visible, m_record, {toString(status()), stale(), m_failure, canGenerate}};
}

void OverviewModel::reviewChanged(const ReviewScope& scope, bool live)
{
    // Compared before m_scope is overwritten below.
    const bool samePullRequest = m_scope && m_scope->repoId == scope.repoId && m_scope->prNumber == scope.prNumber;
    m_generation = newUUID();
    m_promptID.reset();
    m_generating = false;
    m_failure.reset();
    m_scope = scope;
    m_live = live;
    // New commits on the same live pull request keep the old overview on show, where stale() marks
    // it; in other cases it is dropped and the diff returns.
    if (!(samePullRequest && live)) {
        m_record.reset();
        m_visible = false;
    }
    notify();
}

struct OverviewModel::Loading {
    static Task<void> refresh(std::weak_ptr<OverviewModel> weak);
    static Task<void> published(std::weak_ptr<OverviewModel> weak);
};

Task<void> OverviewModel::refresh()
{
    return Loading::refresh(weak_from_this());
}

Task<void> OverviewModel::Loading::refresh(std::weak_ptr<OverviewModel> weak)
{
    auto self = weak.lock();
    if (!self || !self->m_live || !self->m_scope) {
        co_return;
    }
    // Copied out before the wait, because self is moved away and the model may be gone or changed
    // by the time the load ends.
    const std::string generation = self->m_generation;
    Load load = self->m_load;
    const std::string key = self->m_scope->key;
    auto loaded = co_await awaitFor(std::move(self), load(key),
                                    [&](const OverviewModel& model) { return model.m_generation == generation; });
    if (!(self = std::move(loaded.self))) {
        co_return;
    }
    // A successful load may bring no record, which clears the old one. A failed load leaves a
    // record already held in place and reports nothing.
    if (!loaded.failure) {
        self->m_record = std::move(*loaded.value);
    } else if (!self->m_record) {
        self->m_failure = "Couldn’t load the saved overview: " + describeError(loaded.failure);
    }
    self->notify();
}

Task<void> OverviewModel::published()
{
    return Loading::published(weak_from_this());
}

Task<void> OverviewModel::Loading::published(std::weak_ptr<OverviewModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const std::string generation = self->m_generation;
    // Forgotten before the reload, so that a promptFinished() arriving meanwhile finds no match
    // and cannot report a published run as failed.
    self->m_promptID.reset();
    auto reload = refresh(weak);
    auto reloaded = co_await awaitFor(std::move(self), std::move(reload),
                                      [&](const OverviewModel& model) { return model.m_generation == generation; });
    reloaded.rethrowFailure();
    if (!(self = std::move(reloaded.self))) {
        co_return;
    }
    self->m_generating = false;
    self->m_failure.reset();
    self->notify();
}

void OverviewModel::promptFinished(const std::string& promptID, const std::optional<std::string>& error)
{
    // Ends of other prompts, or of one already published, are ignored.
    if (!m_promptID || *m_promptID != promptID) {
        return;
    }
    m_promptID.reset();
    m_generating = false;
    // The id is still set only if published() has not run, so even an end without an error counts
    // as a failure.
    m_failure = error ? "The overview run failed: " + *error
                      : "The agent finished without publishing an overview. See the Agent tab for details.";
    notify();
}

void OverviewModel::started(std::string promptID)
{
    m_promptID = std::move(promptID);
    m_generating = true;
    m_failure.reset();
    m_visible = true;
    notify();
}

void OverviewModel::sendFailed(std::string message)
{
    m_promptID.reset();
    m_generating = false;
    m_failure = std::move(message);
    notify();
}

} // namespace quillet
