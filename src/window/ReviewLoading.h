#pragma once

#include "review/ReviewModel.h"

namespace quillet {

// Whether a review window still waits for its pull request: it has a key
// and its first load has not ended. Its snapshot is then the empty
// placeholder, which says nothing about the pull request's files, so the
// views show the load instead of an empty or offline review.
inline bool awaitsPullRequest(const ReviewModel& model)
{
    return model.windowKey().has_value() && !model.live() && !model.startupFinished();
}

} // namespace quillet
