/*
 * Polls until the page has drawn the review its model displays. The scope key and the need for
 * code lines are read once, before the first round; each round then looks at the model before it
 * asks the page, so a model error or a changed scope ends the wait without another script run.
 */
#include "selfcheck/ScreenshotExporter.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "selfcheck/PageScript.h"
#include "selfcheck/SelfCheckWait.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

namespace quillet::ScreenshotExporter {

namespace {

constexpr int kRounds = 300;

} // namespace

Task<void> waitForRenderer(ReviewPageCoordinator& coordinator)
{
    ReviewWebView* page = coordinator.webView();
    if (page == nullptr) {
        throw EngineFailure(kViewUnavailable);
    }
    const PageScript::HeldView view(*page);
    const std::shared_ptr<ReviewModel> model = coordinator.model();
    const std::string scopeKey = model->displayedScopeKey();
    // A patch without any hunk shows no code line at all.
    const bool needsCode = model->displayedSnapshot()->diff.patch.find("\n@@") != std::string::npos;
    const nlohmann::json arguments = {{"scopeKey", scopeKey}, {"needsCode", needsCode}};
    for (int round = 0; round < kRounds; ++round) {
        if (const auto& error = model->error()) {
            throw EngineFailure(*error);
        }
        if (model->displayedScopeKey() != scopeKey) {
            throw EngineFailure(kReviewChanged);
        }
        auto evaluation = PageScript::evaluate(view, PageScript::Probe::rendered, arguments);
        const auto result = co_await std::move(evaluation);
        if (PageScript::passes(result)) {
            co_return;
        }
        // The pause follows the last miss too, so a wait that runs out has slept 300 x 100 ms = 30
        // s, on top of the time the scripts took.
        co_await sleepFor(SelfCheckWait::kInterval);
    }
    throw EngineFailure(kNotRendered);
}

} // namespace quillet::ScreenshotExporter
