// The overview panel's requests: generating it and opening its code
// references.

#include "window/ReviewPageCoordinator.h"

#include "review/ReviewModel.h"

namespace quillet {

Task<void> ReviewPageCoordinator::runOpenCodeRef(std::weak_ptr<ReviewPageCoordinator> weak, OpenCodeRefMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    Task<void> opening
        = self->m_model->overviewReferenceTapped(CodeReference{message.path, message.startLine, message.endLine});
    // The task sits in a local, so the wait needs no coordinator; holding self would keep it alive
    // until the model finished.
    self.reset();
    co_await opening;
}

Task<void> ReviewPageCoordinator::runGenerateOverview(std::weak_ptr<ReviewPageCoordinator> weak)
{
    auto self = weak.lock();
    // A coordinator destroyed before this runs means no overview is requested.
    if (!self) {
        co_return;
    }
    Task<void> generating = self->m_model->generateOverviewButtonTapped();
    // Dropped before the wait, so a pending generation doesn't prolong the coordinator's life.
    self.reset();
    co_await generating;
}

} // namespace quillet
