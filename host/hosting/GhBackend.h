#pragma once

#include "hosting/HostingBackend.h"
#include "process/ProcessRunner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// GitHub through the `gh` command-line client: `gh api` with explicit
// endpoints, JSON in and out. Request bodies and GraphQL variables go on
// stdin (`--input -`), never into the argument list, and never through
// `-F` (whose "@file" form reads local files).
class GhBackend : public HostingBackend {
public:
    // Runs one `gh` command: argv starts with "gh"; stdin bytes optional.
    using Runner
        = std::function<Task<ProcessResult>(std::vector<std::string> argv, std::optional<std::string> stdinData)>;

    // Without a runner, gh runs through a process runner with the
    // environment of `environmentEdits()` and the data folder as cwd.
    explicit GhBackend(std::string dataDir, Runner runner = {});

    static std::map<std::string, std::optional<std::string>> environmentEdits();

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

private:
    // One GraphQL request; the query text is constant, values travel as
    // variables. Answers the "data" member.
    Task<nlohmann::json> graphql(std::string query, nlohmann::json variables, bool write = false);
    // One REST request against an explicit endpoint.
    Task<nlohmann::json> rest(std::string method, std::string endpoint, std::optional<nlohmann::json> body,
                              bool write = false);
    Task<std::vector<nlohmann::json>> pullNodes(HostingRepo repo, std::string state);

    std::string m_dataDir;
    Runner m_runner;
    std::unique_ptr<ProcessRunner> m_processes; // used by the default runner
    std::optional<std::string> m_viewer;        // cached login
};

} // namespace quillet
