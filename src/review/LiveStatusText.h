#pragma once

#include "core/CountedText.h"
#include "core/EngineRecords.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

// The status of a live review up to its file count: "Live engine connection
// · acme/widgets #7 · ".
inline std::string liveStatusLead(const std::vector<EngineRepo>& repos, const std::string& repoID, std::int64_t number)
{
    std::string label = "Repository";
    auto repo = std::find_if(repos.begin(), repos.end(), [&](const EngineRepo& r) { return r.id == repoID; });
    if (repo != repos.end()) {
        label = repo->owner + "/" + repo->name;
    }
    return "Live engine connection · " + label + " #" + std::to_string(number) + " · ";
}

// The whole status, counting the files shown.
inline std::string liveStatus(const std::vector<EngineRepo>& repos, const std::string& repoID, std::int64_t number,
                              std::size_t shownFiles)
{
    return liveStatusLead(repos, repoID, number) + counted(shownFiles, "file", "files");
}

} // namespace quillet
