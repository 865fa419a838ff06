/*
 * Performs reviewer actions by running probe scripts in the diff page, repeating most of them
 * until the page responds. Model changes made here are followed by update() before the page is
 * probed. Typing and ticking do not fail by themselves; a later step, such as the submit, the save
 * or the saved mark, reveals that they did not take.
 */
#include "selfcheck/InlineInteraction.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "selfcheck/PageScript.h"
#include "selfcheck/ScreenshotExporter.h"
#include "selfcheck/SelfCheckWait.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

namespace quillet::InlineInteraction {

namespace {

constexpr int kAttempts = 100;
// The engine's save of a viewed mark may take a while.
constexpr int kViewedRounds = 450;

namespace Probe = PageScript::Probe;

PageScript::HeldView pageOf(ReviewPageCoordinator& coordinator)
{
    ReviewWebView* page = coordinator.webView();
    if (page == nullptr) {
        throw EngineFailure(kMissingView);
    }
    return PageScript::HeldView(*page);
}

// Up to kAttempts runs of `probe` until it returns true.
Task<bool> attempts(PageScript::HeldView view, const char* probe, nlohmann::json arguments)
{
    // The lambda refers to this coroutine's own parameters, which live in its frame until the
    // awaited poll has finished.
    auto polling = SelfCheckWait::poll(kAttempts, [&] { return PageScript::holds(view, probe, arguments); });
    co_return co_await std::move(polling);
}

} // namespace

Task<void> submitInlineSmoke(ReviewPageCoordinator& coordinator, LineSelection selection, std::string body,
                             std::string button)
{
    const auto view = pageOf(coordinator);
    // The lines must be focused and drawn before the gutter button is sought, hence the wait for
    // the renderer.
    coordinator.model()->focus(selection);
    coordinator.update();
    auto rendered = ScreenshotExporter::waitForRenderer(coordinator);
    co_await std::move(rendered);

    auto opening = attempts(view, Probe::pressGutterPlus, selection.toJson());
    if (!co_await std::move(opening)) {
        throw EngineFailure(kGutterFailed);
    }
    // A composer that never takes the text fails below, when it cannot submit.
    auto typing = attempts(view, Probe::typeComposer, {{"body", body}});
    co_await std::move(typing);
    auto submitting = attempts(view, Probe::pressComposerButton, {{"button", button}});
    if (!co_await std::move(submitting)) {
        throw EngineFailure(kComposerFailed + button);
    }
}

Task<void> clickViewedSmoke(ReviewPageCoordinator& coordinator, std::string path, bool viewed)
{
    const auto view = pageOf(coordinator);
    const auto model = coordinator.model();
    model->setSelectedPath(path);
    coordinator.update();
    // A checkbox that never becomes clickable is judged by the confirmation.
    auto clicking = attempts(view, Probe::clickViewed, {{"path", path}, {"viewed", viewed}});
    co_await std::move(clicking);

    const nlohmann::json arguments = {{"path", path}, {"viewed", viewed}};
    for (int round = 0; round < kViewedRounds; ++round) {
        // One comparison serves both directions: for `viewed` false the path must be absent from
        // the set. A mark whose save is still under way does not count.
        const bool saved = model->viewedPaths().contains(path) == viewed && !model->savingViewed().contains(path);
        if (saved) {
            auto shown = PageScript::holds(view, Probe::viewedShown, arguments);
            // A page that lags behind the model is not an error; the next round asks both again.
            if (co_await std::move(shown)) {
                co_return;
            }
        }
        co_await sleepFor(SelfCheckWait::kInterval);
    }
    throw EngineFailure(kViewedFailed);
}

Task<void> editInlineSmoke(ReviewPageCoordinator& coordinator, std::string id, std::string body)
{
    const auto view = pageOf(coordinator);
    // Pressed once, without polling, which is why the card has to be on the page already.
    auto pressing = PageScript::evaluate(view, Probe::pressEdit, {{"id", id}});
    co_await std::move(pressing);
    auto typing = attempts(view, Probe::typeCard, {{"id", id}, {"body", body}});
    co_await std::move(typing);
    auto saving = attempts(view, Probe::pressSave, {{"id", id}});
    if (!co_await std::move(saving)) {
        throw EngineFailure(kEditFailed);
    }
}

} // namespace quillet::InlineInteraction
