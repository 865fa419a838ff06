#pragma once

#include "core/EngineRecords.h"
#include "core/ReviewThread.h"

#include <optional>
#include <string>

namespace quillet {

// What the reply composer shows and posts for; a present preview opens it.
struct ThreadReplyPreview {
    // New for every opening; a result applies only to the preview it was
    // posted from.
    std::string id;
    ReviewScope scope;
    ReviewThread thread;
    // The pull request's files page, when the repository is known.
    std::optional<std::string> url;
    // Only a live review's reply can be posted.
    bool live = false;

    bool operator==(const ThreadReplyPreview&) const = default;
};

} // namespace quillet
