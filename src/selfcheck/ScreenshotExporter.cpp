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

constexpr const char* kRenderedScript = R"js(
const main = document.querySelector('main');
return main != null && main.dataset.scopeKey === scopeKey
  && document.fonts.status === 'loaded'
  && (!needsCode || all('[data-line]').length > 0)
  && document.querySelector('[data-error-message]') == null;)js";

} // namespace

Task<void> waitForRenderer(ReviewPageCoordinator& coordinator)
{
    ReviewWebView* page = coordinator.webView();
    if (page == nullptr) {
        throw EngineFailure(kViewUnavailable);
    }
    const PageScript::HeldView view(page->webView());
    const std::shared_ptr<ReviewModel> model = coordinator.model();
    const std::string scopeKey = model->displayedScopeKey();
    // A patch without any hunk shows no code line at all.
    const bool needsCode = model->displayedSnapshot()->diff.patch.find("\n@@") != std::string::npos;
    const nlohmann::json arguments = {{"scopeKey", scopeKey}, {"needsCode", needsCode}};
    const std::string script = std::string(PageScript::kAllHelper) + kRenderedScript;
    for (int round = 0; round < kRounds; ++round) {
        if (const auto& error = model->error()) {
            throw EngineFailure(*error);
        }
        if (model->displayedScopeKey() != scopeKey) {
            throw EngineFailure(kReviewChanged);
        }
        auto evaluation = PageScript::evaluate(view.get(), script, arguments);
        const auto result = co_await std::move(evaluation);
        if (PageScript::passes(result)) {
            co_return;
        }
        co_await sleepFor(SelfCheckWait::kInterval);
    }
    throw EngineFailure(kNotRendered);
}

} // namespace quillet::ScreenshotExporter
