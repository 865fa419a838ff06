#pragma once

#include "core/EngineRecords.h"
#include "core/Task.h"
#include "core/FeedbackRecords.h"
#include "core/EngineEvents.h"
#include "engine/EngineRequest.h"

#include <sigc++/sigc++.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class AgentModel;

// The reviewer's earlier threads on the pull request for the Feedback tab,
// and a coding agent's verdicts on them.
class ReviewFeedbackModel : public std::enable_shared_from_this<ReviewFeedbackModel>, public sigc::trackable {
public:
    enum class Filter { all, open, attention, resolved };
    static constexpr std::array<Filter, 4> allFilters
        = {Filter::all, Filter::open, Filter::attention, Filter::resolved};
    // Also the picker's label.
    static const char* rawValue(Filter filter);

    static std::shared_ptr<ReviewFeedbackModel> create(std::string scopeKey, EngineRequest request);

    ReviewFeedbackModel(const ReviewFeedbackModel&) = delete;
    ReviewFeedbackModel& operator=(const ReviewFeedbackModel&) = delete;

    Filter filter() const noexcept { return m_filter; }
    void setFilter(Filter filter);
    const std::optional<PreviousFeedback>& data() const noexcept { return m_data; }
    const std::map<std::string, FeedbackVerdict>& verdicts() const noexcept { return m_verdicts; }
    bool loading() const noexcept { return m_loading; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    bool asking() const noexcept { return m_asking; }
    // The inspector's feedback tab shows this under its ask buttons.
    const std::optional<std::string>& askError() const noexcept { return m_askError; }
    const std::string& revision() const noexcept { return m_revision; }
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    bool live() const noexcept { return m_live; }
    const std::string& scopeKey() const noexcept { return m_scopeKey; }

    void reviewChanged(std::string scopeKey, bool live);
    Task<void> refreshButtonTapped();
    std::vector<FeedbackThread> visible() const;
    void receive(const TypedEngineEvent& event, const std::optional<std::string>& sessionID);
    // Asks the agent for a summary since the last review, or to check the
    // earlier threads. True when the prompt was sent.
    Task<bool> askButtonTapped(bool summary, std::shared_ptr<AgentModel> agent, std::function<bool()> isCurrent);

private:
    ReviewFeedbackModel(std::string scopeKey, EngineRequest request);
    // The load and the ask, each holding the model only between its awaits.
    struct Requests;
    void notify() { m_changed.emit(); }

    Filter m_filter = Filter::open;
    std::optional<PreviousFeedback> m_data;
    std::map<std::string, FeedbackVerdict> m_verdicts;
    bool m_loading = false;
    std::optional<std::string> m_error;
    bool m_asking = false;
    std::optional<std::string> m_askError;
    // Renewed by every reviewChanged; loads and asks of an older one are dropped.
    std::string m_revision;
    bool m_live = false;
    std::string m_scopeKey;
    // Renewed by every load and reviewChanged; only the newest load writes.
    std::string m_requestToken;
    EngineRequest m_request;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
