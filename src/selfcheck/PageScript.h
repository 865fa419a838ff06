#pragma once

#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace quillet {

class ReviewWebView;

// The self-checks' look into the diff page: the probes of the page's build
// (web/src/native/selfCheck.ts, assets/native/self-check.js), each called by
// name in the main frame and the page's own world, so promises are awaited.
namespace PageScript {

// The probes' names, as the page's build lists them.
namespace Probe {
inline constexpr char codeRendered[] = "codeRendered";
inline constexpr char highlighted[] = "highlighted";
inline constexpr char twoThreadCards[] = "twoThreadCards";
inline constexpr char layoutAndTheme[] = "layoutAndTheme";
inline constexpr char headerInView[] = "headerInView";
inline constexpr char splitAndLight[] = "splitAndLight";
inline constexpr char selectedLines[] = "selectedLines";
inline constexpr char composerOffline[] = "composerOffline";
inline constexpr char reloaded[] = "reloaded";
inline constexpr char rendered[] = "rendered";
inline constexpr char cardShown[] = "cardShown";
inline constexpr char answerShown[] = "answerShown";
inline constexpr char viewedShown[] = "viewedShown";
inline constexpr char diagnostic[] = "diagnostic";
inline constexpr char openDiscussion[] = "openDiscussion";
inline constexpr char postStaleSelection[] = "postStaleSelection";
inline constexpr char clickGutter[] = "clickGutter";
inline constexpr char openComposer[] = "openComposer";
inline constexpr char clickFirstComposerButton[] = "clickFirstComposerButton";
inline constexpr char pressGutterPlus[] = "pressGutterPlus";
inline constexpr char typeComposer[] = "typeComposer";
inline constexpr char pressComposerButton[] = "pressComposerButton";
inline constexpr char clickViewed[] = "clickViewed";
inline constexpr char pressEdit[] = "pressEdit";
inline constexpr char typeCard[] = "typeCard";
inline constexpr char pressSave[] = "pressSave";
inline constexpr char requestContents[] = "requestContents";
inline constexpr char contentsArrived[] = "contentsArrived";
} // namespace Probe

// A strong reference to the page's web view for as long as a self-check
// uses it (the window may let go of its own meanwhile), with the probes'
// script read from the page's build as the view reads its own scripts.
// Empty without a view.
class HeldView {
public:
    HeldView() noexcept = default;
    explicit HeldView(const ReviewWebView& page);
    ~HeldView();
    HeldView(const HeldView& other);
    HeldView& operator=(HeldView other) noexcept;

    WebKitWebView* get() const noexcept { return m_view; }
    explicit operator bool() const noexcept { return m_view != nullptr; }
    // The probes' script; empty when the page's build has none.
    const std::string& script() const noexcept;

private:
    WebKitWebView* m_view = nullptr;
    std::shared_ptr<const std::string> m_script;
};

// Runs the probe `probe` with `arguments` (an object of named values),
// which travel as one JSON text handed to the call, never as part of the
// script. Yields the result as JSON, none for `undefined`; an exception in
// the page, an unknown probe or a page that cannot run scripts fails with
// WebKit's description of the error (EngineFailure).
Task<std::optional<nlohmann::json>> evaluate(HeldView view, const char* probe,
                                             nlohmann::json arguments = nlohmann::json::object());

// Runs a checking probe: true exactly when it returns the boolean true.
Task<bool> holds(HeldView view, const char* probe, nlohmann::json arguments = nlohmann::json::object());

// What a checking probe must return to pass: the boolean true, nothing
// else ("true" as text does not count).
bool passes(const std::optional<nlohmann::json>& result);

} // namespace PageScript

} // namespace quillet
