/*
 * Builds the parameters of the requests about a review's diff, each keyed by its scope key, and
 * reads the answers into records. Most calls go through the caller's request function; the getDiff
 * overload that takes a client sends on that client directly, so that a reader can take the result
 * while it is parsed. Optional parameters are left out when they are not given. No state is kept
 * here between calls.
 */
#include "engine/DiffRequests.h"

#include "engine/RequestParams.h"

namespace quillet::engine {

namespace {

using nlohmann::json;

// The flag is written only when true, so a plain diff request carries just what scopeParams gives.
json diffParams(const std::string& scopeKey, bool ignoreWhitespace)
{
    json params = scopeParams(scopeKey);
    if (ignoreWhitespace) {
        params["ignoreWhitespace"] = true;
    }
    return params;
}

} // namespace

Task<DiffPayload> getDiff(const EngineRequest& request, const std::string& scopeKey, bool ignoreWhitespace)
{
    return decodedAnswer<DiffPayload>(request(EngineMethod::getDiff, diffParams(scopeKey, ignoreWhitespace)));
}

Task<JSONValue> getDiff(std::shared_ptr<EngineClient> client, EngineRequestPath path, const std::string& scopeKey,
                        std::shared_ptr<JsonValueReader> reader)
{
    // This path has no whitespace choice: false is passed, which leaves the key out. The answer
    // stays raw JSON, as the diff itself goes to the reader; once a reader has taken the result,
    // the parsed line holds null in its place.
    return sendEngineRequest(std::move(client), path, EngineMethod::getDiff, diffParams(scopeKey, false),
                             CancellationToken(), std::move(reader));
}

Task<FileContents> getFileContents(const EngineRequest& request, const std::string& scopeKey, const std::string& path,
                                   const std::optional<ContentRevisions>& range)
{
    json params = {{"scopeKey", scopeKey}, {"path", path}};
    // The two revisions travel together in one nested object; without it the request names only
    // the scope and the path.
    if (range) {
        params["range"] = {{"oldRev", range->oldRev}, {"newRev", range->newRev}};
    }
    return decodedAnswer<FileContents>(request(EngineMethod::getFileContents, std::move(params)));
}

Task<ViewedSync> syncViewed(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<ViewedSync>(request(EngineMethod::syncViewed, scopeParams(scopeKey)));
}

Task<void> setViewed(const EngineRequest& request, const std::string& scopeKey, const std::string& path, bool viewed)
{
    return acknowledgedAnswer(
        request(EngineMethod::setViewed, json{{"scopeKey", scopeKey}, {"path", path}, {"viewed", viewed}}));
}

Task<void> reportViewState(const EngineRequest& request, const std::string& scopeKey,
                           const std::optional<std::string>& recentFile, const std::optional<LineSelection>& selection)
{
    json params = scopeParams(scopeKey);
    if (recentFile) {
        params["recentFile"] = *recentFile;
    }
    if (selection) {
        // The right side of the assignment is evaluated before the key is made, so a throw leaves
        // no "selection" behind, not even a null one, and the rest of the report still goes out.
        try {
            // Dumped and read back: a path that is not UTF-8 fails here, not
            // when the request is framed.
            params["selection"] = json::parse(selection->toJson().dump());
        } catch (const std::exception&) {
        }
    }
    return acknowledgedAnswer(request(EngineMethod::reportViewState, std::move(params)));
}

Task<std::optional<PROverviewRecord>> getOverview(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<std::optional<PROverviewRecord>>(request(EngineMethod::getOverview, scopeParams(scopeKey)));
}

Task<CommitCatalog> listCommits(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<CommitCatalog>(request(EngineMethod::listCommits, scopeParams(scopeKey)));
}

Task<CommitRangeDiff> getRangeDiff(const EngineRequest& request, const std::string& scopeKey, const std::string& from,
                                   const std::string& to, bool includeBaseMerges, bool ignoreWhitespace)
{
    // Both flags are sent even when false, unlike the one in diffParams.
    json params = {{"scopeKey", scopeKey},
                   {"from", from},
                   {"to", to},
                   {"includeBaseMerges", includeBaseMerges},
                   {"ignoreWhitespace", ignoreWhitespace}};
    return decodedAnswer<CommitRangeDiff>(request(EngineMethod::getRangeDiff, std::move(params)));
}

} // namespace quillet::engine
