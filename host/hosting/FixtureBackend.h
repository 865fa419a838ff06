#pragma once

#include "hosting/HostingBackend.h"

#include <string>

namespace quillet {

// The hosting service played by a JSON file (version 1), for tests and
// offline runs. The file is read on every call, so a test may change
// `inject` between requests. Writes (replies, reviews) go to a journal
// `<file>.state.json`, replaced atomically, that every read merges in, so
// they survive an engine restart.
//
// `inject` maps a method name (the backend's, such as "submitReview", or
// the engine request's, such as "submit_review") to
// {"message"?, "kind"?, "delayMs"?, "untilFile"?, "uncertain"?}
// ("listPRs:owner/name" for one repository's listing only): wait delayMs,
// and until the file untilFile exists, then fail with message and kind
// before doing anything, or, when uncertain, apply the write and then fail
// without a kind.
class FixtureBackend : public HostingBackend {
public:
    explicit FixtureBackend(std::string file);

    Task<HostingEnvironment> environment() override;
    Task<std::string> viewer() override;
    Task<std::vector<HostingPR>> listPRs(HostingRepo repo, std::string state) override;
    Task<std::vector<HostingReviewStatus>> reviewStatuses(HostingRepo repo, std::string state) override;
    Task<HostingPR> prDetail(HostingRepo repo, std::int64_t number) override;
    Task<std::vector<HostingReview>> reviews(HostingRepo repo, std::int64_t number) override;
    Task<nlohmann::json> threads(HostingRepo repo, std::int64_t number) override;
    Task<nlohmann::json> checks(HostingRepo repo, std::int64_t number, std::string headSha) override;
    Task<nlohmann::json> reply(HostingRepo repo, std::int64_t number, std::string threadId, std::string body) override;
    Task<std::string> submitReview(HostingRepo repo, std::int64_t number, HostingReviewSubmission review) override;
    Task<std::map<std::string, bool>> viewedState(HostingRepo repo, std::int64_t number) override;

    const std::string& journalPath() const { return m_journal; }

private:
    // The fixture with the journal merged in.
    nlohmann::json load() const;
    nlohmann::json loadJournal() const;
    void saveJournal(const nlohmann::json& journal) const;
    // Applies the injected delay and failure of `method` (before a write).
    Task<void> before(std::string method, std::string alias);
    // The injected uncertain failure of `method`, after its write.
    void after(const std::string& method, const std::string& alias) const;
    static const nlohmann::json& pull(const nlohmann::json& data, const HostingRepo& repo, std::int64_t number);

    std::string m_file;
    std::string m_journal;
};

} // namespace quillet
