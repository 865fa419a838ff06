#pragma once

#include "core/EngineRecords.h"
#include "core/Task.h"
#include "core/ReviewDraft.h"
#include "engine/EngineRequest.h"

#include <sigc++/sigc++.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// What the submission sheet is about to post.
struct ReviewSubmissionPreview {
    // New for every opening of the sheet.
    std::string id;
    ReviewScope scope;
    std::string title;
    std::optional<std::string> pullRequestURL;
    // Posted in this order.
    std::vector<ReviewDraft> drafts;

    bool operator==(const ReviewSubmissionPreview&) const = default;
};

// The submission sheet of one review window and the single "submit_review"
// that posts a review. Posting cannot be taken back: after any failure but a
// refused request the outcome is uncertain and the sheet refuses to submit
// again until it is opened afresh. No stale-result token: nothing may replace
// the preview while a submission is in flight.
class ReviewSubmissionModel : public std::enable_shared_from_this<ReviewSubmissionModel>, public sigc::trackable {
public:
    enum class Decision { comment, approve, requestChanges };
    static constexpr std::array<Decision, 3> allDecisions
        = {Decision::comment, Decision::approve, Decision::requestChanges};
    // "COMMENT", "APPROVE", "REQUEST_CHANGES": sent as "event".
    static const char* rawValue(Decision decision);
    static const char* label(Decision decision);

    static std::shared_ptr<ReviewSubmissionModel> create(EngineRequest request);

    ReviewSubmissionModel(const ReviewSubmissionModel&) = delete;
    ReviewSubmissionModel& operator=(const ReviewSubmissionModel&) = delete;

    const std::optional<ReviewSubmissionPreview>& preview() const noexcept { return m_preview; }
    Decision decision() const noexcept { return m_decision; }
    void setDecision(Decision decision);
    const std::string& summary() const noexcept { return m_summary; }
    void setSummary(std::string summary);
    bool submitting() const noexcept { return m_submitting; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    bool uncertain() const noexcept { return m_uncertain; }
    const std::optional<std::string>& resultURL() const noexcept { return m_resultURL; }
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    // Run after a successful submission, before `submitting` ends.
    std::function<Task<void>()> onSubmitted;

    void open(const ReviewScope& scope, std::string title, std::optional<std::string> url,
              const std::vector<ReviewDraft>& drafts);
    // Closes the sheet only.
    void close();
    void reviewChanged();
    bool canSubmit() const;
    Task<void> submitButtonTapped();

private:
    explicit ReviewSubmissionModel(EngineRequest request);
    // The submission, holding the model only between its awaits.
    struct Submitting;
    void notify() { m_changed.emit(); }

    std::optional<ReviewSubmissionPreview> m_preview;
    Decision m_decision = Decision::comment;
    std::string m_summary;
    bool m_submitting = false;
    std::optional<std::string> m_error;
    bool m_uncertain = false;
    std::optional<std::string> m_resultURL;
    EngineRequest m_request;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
