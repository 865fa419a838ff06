#pragma once

#include "core/Task.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace quillet {

// Scripts the self-checks run inside the diff page: the body of an async
// function, called in the main frame and the page's own world, so `return`
// gives its result and promises are awaited.
namespace PageScript {

// The shadow-root helper: `all(selector, root)` returns every element under
// `root` (default: the document) that matches, then, for each element of
// `root` in document order that hosts an open shadow root, that root's
// matches in the same manner. The page draws its code inside shadow roots,
// so every script that looks for code lines puts this in front of itself.
// The text ends with the function's closing brace.
extern const char* const kAllHelper;

// Runs `body` with `arguments` (an object of named values) readable as
// variables of the same names. The values travel as one JSON text handed to
// the call, never as part of the script. Yields the result as JSON, none for
// `undefined`; an exception in the page or a page that cannot run scripts
// fails with WebKit's description of the error (EngineFailure).
Task<std::optional<nlohmann::json>> evaluate(WebKitWebView* view, std::string body,
                                             nlohmann::json arguments = nlohmann::json::object());

// Runs a checking script: true exactly when it returns the boolean true.
Task<bool> holds(WebKitWebView* view, std::string body, nlohmann::json arguments = nlohmann::json::object());

// A strong reference to the page's web view for as long as a self-check
// uses it: the window may let go of its own meanwhile. Empty without one.
class HeldView {
public:
    HeldView() noexcept = default;
    explicit HeldView(WebKitWebView* view);
    ~HeldView();
    HeldView(const HeldView& other);
    HeldView& operator=(HeldView other) noexcept;

    WebKitWebView* get() const noexcept { return m_view; }
    explicit operator bool() const noexcept { return m_view != nullptr; }

private:
    WebKitWebView* m_view = nullptr;
};

// What a checking script must return to pass: the boolean true, nothing
// else ("true" as text does not count).
bool passes(const std::optional<nlohmann::json>& result);

} // namespace PageScript

} // namespace quillet
