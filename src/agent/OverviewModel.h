#pragma once

#include "agent/OverviewWireState.h"
#include "core/PROverviewRecord.h"
#include "core/EngineRecords.h"
#include "core/Task.h"

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// The agent-written overview of the pull request a review window shows: the
// saved record, whether one is being generated, the last failure, and whether
// the diff page shows it in place of the diff.
class OverviewModel : public std::enable_shared_from_this<OverviewModel>, public sigc::trackable {
public:
    enum class Status { none, generating, ready, failed };
    static const char* toString(Status status);

    // Scope key in, the saved overview (if any) out; may fail.
    using Load = std::function<Task<std::optional<PROverviewRecord>>(std::string scopeKey)>;

    static std::shared_ptr<OverviewModel> create(Load load);

    OverviewModel(const OverviewModel&) = delete;
    OverviewModel& operator=(const OverviewModel&) = delete;

    const std::optional<PROverviewRecord>& record() const noexcept { return m_record; }
    bool generating() const noexcept { return m_generating; }
    const std::optional<std::string>& failure() const noexcept { return m_failure; }
    bool visible() const noexcept { return m_visible; }
    void setVisible(bool visible);
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    const std::optional<ReviewScope>& scope() const noexcept { return m_scope; }
    bool live() const noexcept { return m_live; }
    const std::optional<std::string>& promptID() const noexcept { return m_promptID; }
    Status status() const;
    bool stale() const;
    // The state the diff page shows; `canGenerate` is the review model's
    // say on whether an overview may be asked for now.
    OverviewWireState wireState(bool canGenerate) const;

    void reviewChanged(const ReviewScope& scope, bool live);
    Task<void> refresh();
    // The reaction to "overview://changed".
    Task<void> published();
    void promptFinished(const std::string& promptID, const std::optional<std::string>& error);
    void started(std::string promptID);
    void sendFailed(std::string message);

private:
    explicit OverviewModel(Load load);
    // The loads of the saved overview, holding the model only between awaits.
    struct Loading;
    void notify() { m_changed.emit(); }

    std::optional<PROverviewRecord> m_record;
    bool m_generating = false;
    std::optional<std::string> m_failure;
    bool m_visible = false;
    std::optional<ReviewScope> m_scope;
    bool m_live = false;
    // Renewed on every review change; results of older loads are dropped.
    std::string m_generation;
    // The overview prompt in flight.
    std::optional<std::string> m_promptID;
    Load m_load;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
