/*
 * Finds the viewer's latest review on top of the virtual calls, and picks the backend from the
 * data folder's configuration.
 */
#include "hosting/HostingBackend.h"

#include "core/JsonParse.h"
#include "hosting/FixtureBackend.h"
#include "hosting/GhBackend.h"

#include <glib.h>

namespace quillet {

Task<std::optional<HostingReview>> HostingBackend::lastReview(HostingRepo repo, std::int64_t number)
{
    std::string me = co_await viewer();
    std::vector<HostingReview> all = co_await reviews(std::move(repo), number);
    std::optional<HostingReview> last;
    // Each match replaces the one before, so the result is right only because reviews() lists the
    // oldest first. Drafts and reviews without a commit are skipped.
    for (auto& review : all)
        if (review.author == me && review.state != "PENDING" && !review.commitSha.empty())
            last = std::move(review);
    co_return last;
}

std::unique_ptr<HostingBackend> makeHostingBackend(const std::string& dataDir)
{
    gchar* path = g_build_filename(dataDir.c_str(), "engine-config.json", nullptr);
    gchar* contents = nullptr;
    gsize length = 0;
    bool read = g_file_get_contents(path, &contents, &length, nullptr);
    g_free(path);
    if (read) {
        nlohmann::json config;
        try {
            config = parseJson(std::string_view(contents, length));
        } catch (const DecodingError&) {
            // Marks unparsable text apart from valid JSON that selects no fixture: only the former
            // is logged below, and both fall through to GitHub.
            config = nlohmann::json(nlohmann::json::value_t::discarded);
        }
        g_free(contents);
        if (config.is_object() && config.contains("hosting") && config["hosting"].is_object()) {
            const auto& hosting = config["hosting"];
            // The fixture needs both the backend name and a string path; with either missing,
            // GitHub is used without a warning.
            if (hosting.value("backend", std::string()) == "fixture" && hosting.contains("file")
                && hosting["file"].is_string())
                return std::make_unique<FixtureBackend>(hosting["file"].get<std::string>());
        } else if (config.is_discarded()) {
            g_warning("engine-config.json is not valid JSON; using GitHub");
        }
    }
    return std::make_unique<GhBackend>(dataDir);
}

} // namespace quillet
