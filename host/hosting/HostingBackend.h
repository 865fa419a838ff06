#pragma once

#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A repository on the hosting service, as parsed from a clone's origin.
struct HostingRepo {
    std::string owner;
    std::string name;
    std::string slug() const { return owner + "/" + name; }
};

struct HostingEnvironment {
    bool gh = false;
    bool ghAuthed = false;
};

struct HostingReview {
    std::string id;
    std::string author;
    std::string state; // APPROVED, CHANGES_REQUESTED, COMMENTED, DISMISSED, PENDING
    std::string commitSha;
    std::string submittedAt;
};

struct HostingPR {
    std::int64_t number = 0;
    std::string title;
    std::string author;
    std::string state; // open, closed, merged
    bool isDraft = false;
    std::vector<std::string> labels;
    std::string updatedAt;
    std::string headRefName;
    std::string baseRefName;
    std::string headSha;
    std::string baseSha;
    bool reviewRequested = false; // a review is requested from the viewer
};

// One pull request's review signals for the browser.
struct HostingReviewStatus {
    std::int64_t prNumber = 0;
    std::string headSha;
    std::optional<std::string> yourReviewCommit; // viewer's latest submitted review
    bool reviewRequested = false;
};

// One inline comment of a submitted review.
struct HostingReviewComment {
    std::string path;
    std::int64_t line = 0;
    std::string side; // LEFT / RIGHT
    std::optional<std::int64_t> startLine;
    std::optional<std::string> startSide;
    std::string body;
};

struct HostingReviewSubmission {
    std::string commitSha;
    std::string event; // COMMENT, APPROVE, REQUEST_CHANGES
    std::string body;
    std::vector<HostingReviewComment> comments;
};

// The hosting service behind a clone. Threads and checks are returned in
// the wire shapes of ReviewThread and ReviewCheck. Failures throw
// EngineFailure; kind "validation" only when the service refused the
// request before applying anything.
class HostingBackend {
public:
    virtual ~HostingBackend() = default;

    virtual Task<HostingEnvironment> environment() = 0;
    virtual Task<std::string> viewer() = 0;
    // state: open, closed, merged or all.
    virtual Task<std::vector<HostingPR>> listPRs(HostingRepo repo, std::string state) = 0;
    virtual Task<std::vector<HostingReviewStatus>> reviewStatuses(HostingRepo repo, std::string state) = 0;
    virtual Task<HostingPR> prDetail(HostingRepo repo, std::int64_t number) = 0;
    // Submitted reviews, oldest first.
    virtual Task<std::vector<HostingReview>> reviews(HostingRepo repo, std::int64_t number) = 0;
    // The viewer's latest submitted review, if any.
    virtual Task<std::optional<HostingReview>> lastReview(HostingRepo repo, std::int64_t number);
    virtual Task<nlohmann::json> threads(HostingRepo repo, std::int64_t number) = 0;
    virtual Task<nlohmann::json> checks(HostingRepo repo, std::int64_t number, std::string headSha) = 0;
    // Posts a reply and answers the refreshed thread.
    virtual Task<nlohmann::json> reply(HostingRepo repo, std::int64_t number, std::string threadId, std::string body)
        = 0;
    // Posts one review and answers its web link.
    virtual Task<std::string> submitReview(HostingRepo repo, std::int64_t number, HostingReviewSubmission review) = 0;
    // The service's per-file viewed flags (path -> viewed).
    virtual Task<std::map<std::string, bool>> viewedState(HostingRepo repo, std::int64_t number) = 0;
};

// The fixture backend when `<dataDir>/engine-config.json` selects it, else
// GitHub through `gh`.
std::unique_ptr<HostingBackend> makeHostingBackend(const std::string& dataDir);

} // namespace quillet
