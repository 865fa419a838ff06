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

constexpr const char* kPressGutterPlus = R"js(
const header = Array.from(document.querySelectorAll('[data-file-header]'))
  .find((element) => element.getAttribute('data-file-header') === path);
const host = header ? header.closest('diffs-container') : null;
const plus = host && host.shadowRoot ? host.shadowRoot.querySelector('[data-gutter-utility-slot] button') : null;
if (!plus) return false;
const box = plus.getBoundingClientRect();
const at = {bubbles: true, composed: true, pointerId: 37, button: 0, clientX: box.left + 2, clientY: box.top + 2};
plus.dispatchEvent(new PointerEvent('pointerdown', {...at, buttons: 1}));
plus.dispatchEvent(new PointerEvent('pointerup', {...at, buttons: 0}));
return true;)js";

// The text area's own value setter, not the instance's property, so the
// page's framework sees the change.
constexpr const char* kTypeComposer = R"js(
const area = document.querySelector('textarea[aria-label="Comment, question, or note"]');
if (!area) return false;
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, body);
area.dispatchEvent(new Event('input', {bubbles: true}));
return true;)js";

constexpr const char* kPressComposerButton = R"js(
const composer = document.querySelector('.review-composer');
const target = composer
  ? Array.from(composer.querySelectorAll('button')).find((element) => element.textContent.trim() === button) : null;
if (!target || target.disabled) return false;
target.click();
return true;)js";

constexpr const char* kClickViewed = R"js(
const box = Array.from(document.querySelectorAll('input[type=checkbox]'))
  .find((element) => element.getAttribute('aria-label') === 'Viewed ' + path);
if (!box || box.disabled) return false;
if (box.checked !== viewed) box.click();
return true;)js";

constexpr const char* kViewedShown = R"js(
const box = Array.from(document.querySelectorAll('input[type=checkbox]'))
  .find((element) => element.getAttribute('aria-label') === 'Viewed ' + path);
if (!box || box.checked !== viewed) return false;
const toggle = (viewed ? 'Expand ' : 'Collapse ') + path;
if (!Array.from(document.querySelectorAll('button')).some((element) => element.getAttribute('aria-label') === toggle))
  return false;
const host = box.closest('diffs-container');
if (!host || !host.shadowRoot) return false;
return (host.shadowRoot.querySelector('[data-line]') == null) === viewed;)js";

constexpr const char* kCardScript = R"js(
const card = Array.from(document.querySelectorAll('[data-comment-id]')).find((element) => element.dataset.commentId === id);
)js";

constexpr const char* kPressEdit = R"js(
const edit = card ? Array.from(card.querySelectorAll('button')).find((element) => element.textContent === 'Edit') : null;
if (edit) edit.click();
return true;)js";

constexpr const char* kTypeCard = R"js(
const area = card ? card.querySelector('textarea') : null;
if (!area) return false;
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, body);
area.dispatchEvent(new Event('input', {bubbles: true}));
return true;)js";

constexpr const char* kPressSave = R"js(
const save = card ? Array.from(card.querySelectorAll('button')).find((element) => element.textContent === 'Save') : null;
if (!save || save.disabled) return false;
save.click();
return true;)js";

PageScript::HeldView pageOf(ReviewPageCoordinator& coordinator)
{
    ReviewWebView* page = coordinator.webView();
    if (page == nullptr) {
        throw EngineFailure(kMissingView);
    }
    return PageScript::HeldView(page->webView());
}

// Up to kAttempts evaluations of `script` until it returns true.
Task<bool> attempts(const PageScript::HeldView& view, std::string script, nlohmann::json arguments)
{
    auto polling = SelfCheckWait::poll(kAttempts, [&] { return PageScript::holds(view.get(), script, arguments); });
    co_return co_await std::move(polling);
}

} // namespace

Task<void> submitInlineSmoke(ReviewPageCoordinator& coordinator, LineSelection selection, std::string body,
                             std::string button)
{
    const auto view = pageOf(coordinator);
    coordinator.model()->focus(selection);
    coordinator.update();
    auto rendered = ScreenshotExporter::waitForRenderer(coordinator);
    co_await std::move(rendered);

    auto opening = attempts(view, kPressGutterPlus, {{"path", selection.path}});
    if (!co_await std::move(opening)) {
        throw EngineFailure(kGutterFailed);
    }
    // A composer that never takes the text fails below, when it cannot submit.
    auto typing = attempts(view, kTypeComposer, {{"body", body}});
    co_await std::move(typing);
    auto submitting = attempts(view, kPressComposerButton, {{"button", button}});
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
    auto clicking = attempts(view, kClickViewed, {{"path", path}, {"viewed", viewed}});
    co_await std::move(clicking);

    const nlohmann::json arguments = {{"path", path}, {"viewed", viewed}};
    for (int round = 0; round < kViewedRounds; ++round) {
        const bool saved = model->viewedPaths().contains(path) == viewed && !model->savingViewed().contains(path);
        if (saved) {
            auto shown = PageScript::holds(view.get(), kViewedShown, arguments);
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
    auto pressing = PageScript::evaluate(view.get(), std::string(kCardScript) + kPressEdit, {{"id", id}});
    co_await std::move(pressing);
    auto typing = attempts(view, std::string(kCardScript) + kTypeCard, {{"id", id}, {"body", body}});
    co_await std::move(typing);
    auto saving = attempts(view, std::string(kCardScript) + kPressSave, {{"id", id}});
    if (!co_await std::move(saving)) {
        throw EngineFailure(kEditFailed);
    }
}

} // namespace quillet::InlineInteraction
