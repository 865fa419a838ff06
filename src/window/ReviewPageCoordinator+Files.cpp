// The page's requests about files: viewed marks and the contents of a file
// the snapshot left out.

#include "window/ReviewPageCoordinator.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "window/PagePush.h"

#include <algorithm>

namespace quillet {

using Json = nlohmann::json;

// The result points into the given snapshot and is valid only as long as that snapshot; null when
// no file has exactly this path.
const DiffFile* ReviewPageCoordinator::fileOf(const ReviewSnapshot& snapshot, const std::string& path)
{
    const auto& files = snapshot.diff.files;
    const auto found
        = std::find_if(files.begin(), files.end(), [&](const DiffFile& file) { return file.path == path; });
    return found != files.end() ? &*found : nullptr;
}

// The weak pointer and the message are taken by value, so they live in the coroutine frame across
// the wait. While the coordinator lives, each outcome ends in finishRequest, with no error meaning
// success.
Task<void> ReviewPageCoordinator::runSetViewed(std::weak_ptr<ReviewPageCoordinator> weak, SetViewedMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::optional<std::string> error;
    if (!message.isComplete()) {
        error = PagePush::kInvalidViewedRequest;
    } else {
        Task<void> saving = self->m_model->setViewed(message.scopeKey, *message.path, *message.viewed);
        // Drops the strong reference before waiting, so that a slow save does not keep the
        // coordinator alive; it is taken again afterwards and may then be gone.
        self.reset();
        try {
            co_await saving;
        } catch (...) {
            error = describeError(std::current_exception());
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

Task<void> ReviewPageCoordinator::runGetFileContents(std::weak_ptr<ReviewPageCoordinator> weak,
                                                     GetFileContentsMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // A request made for an earlier scope is refused here, even if the current review has a file
    // with the same path.
    bool available = message.scopeKey == self->m_model->displayedScopeKey();
    if (available) {
        // Held in a local because file points into it.
        const DisplayedSnapshot shown = self->m_model->displayedSnapshot();
        const DiffFile* file = fileOf(*shown, message.path);
        // Binary and too large files get the same reply as a path that is not in the review.
        available = file != nullptr && !file->binary && !file->tooLarge;
    }
    if (!available) {
        self->push(PagePush::fileContentsError(message.requestId, message.scopeKey, PagePush::kFileNotInReview));
        co_return;
    }
    Task<FileContents> loading = self->m_model->fileContents(message.scopeKey, message.path);
    self.reset();
    // Filled with either the contents or the error, so the page gets one reply whichever way the
    // load ends, provided the coordinator still exists.
    Json reply;
    try {
        const FileContents contents = co_await loading;
        reply = PagePush::fileContents(message.requestId, message.scopeKey, contents);
    } catch (...) {
        reply
            = PagePush::fileContentsError(message.requestId, message.scopeKey, describeError(std::current_exception()));
    }
    self = weak.lock();
    if (self) {
        self->push(reply);
    }
}

} // namespace quillet
