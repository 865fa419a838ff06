/*
 * Runs named probes inside the diff page and brings their answers back as JSON. A HeldView pairs a
 * counted reference to the WebKit view with the probe script; evaluate() runs that script with the
 * probe's name and arguments and suspends until WebKit answers. holds() builds on it and reduces
 * the answer to a yes or no through passes(). A missing view, a missing script and an error in the
 * page all surface as EngineFailure.
 */
#include "selfcheck/PageScript.h"

#include "core/Errors.h"
#include "core/GioAsync.h"
#include "window/ReviewWebView.h"

#include <webkit/webkit.h>

#include <memory>
#include <utility>

namespace quillet::PageScript {

namespace {

// The probes' script in the page's build (web/build.mjs).
constexpr const char* kScriptName = "self-check";

// Gives script() something that outlives the call to refer to when no script is held.
const std::string& noScript()
{
    static const std::string empty;
    return empty;
}

} // namespace

HeldView::HeldView(const ReviewWebView& page)
    : m_view(page.webView() != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(page.webView())) : nullptr)
    , m_script(std::make_shared<const std::string>(page.builtScript(kScriptName)))
{
}

// Drops the one reference this object took; an empty object has none to drop.
HeldView::~HeldView()
{
    if (m_view != nullptr) {
        g_object_unref(m_view);
    }
}

// Each copy takes its own reference, as each destructor releases one; the script text is shared.
// The class has no move constructor, so std::move on a HeldView also ends up here.
HeldView::HeldView(const HeldView& other)
    : m_view(other.m_view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(other.m_view)) : nullptr)
    , m_script(other.m_script)
{
}

// The argument is already a separate copy, so after the swap its destructor releases the old view.
// Assigning an object to itself works for the same reason.
HeldView& HeldView::operator=(HeldView other) noexcept
{
    std::swap(m_view, other.m_view);
    std::swap(m_script, other.m_script);
    return *this;
}

const std::string& HeldView::script() const noexcept
{
    return m_script ? *m_script : noScript();
}

Task<std::optional<nlohmann::json>> evaluate(HeldView view, const char* probe, nlohmann::json arguments)
{
    // The probe runs while the window may close; `view` holds the page
    // until the answer has come.
    if (view.get() == nullptr) {
        throw EngineFailure("Missing diff view");
    }
    if (view.script().empty()) {
        throw EngineFailure("The diff page's build has no self-check script.");
    }
    // Invalid UTF-8 is replaced instead of making dump() throw, and g_variant_new_string() needs
    // valid UTF-8 as well.
    const std::string text = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // The dictionary's keys become variables that the script can read, here "probe" and "args";
    // the latter is JSON text, not an object.
    g_variant_builder_add(&builder, "{sv}", "probe", g_variant_new_string(probe));
    g_variant_builder_add(&builder, "{sv}", "args", g_variant_new_string(text.c_str()));
    GVariant* parameters = g_variant_builder_end(&builder);
    const std::unique_ptr<GCancellable, void (*)(gpointer)> cancellable(g_cancellable_new(), g_object_unref);
    AsyncResultRef result = co_await gioAsync(
        [&](GAsyncReadyCallback callback, gpointer data) {
            // The length -1 marks the script as null-terminated, and the null world name selects
            // the page's own world.
            webkit_web_view_call_async_javascript_function(view.get(), view.script().c_str(), -1, parameters, nullptr,
                                                           nullptr, cancellable.get(), callback, data);
        },
        cancellable.get());
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view.get(), result, &error);
    if (value == nullptr) {
        // The message is copied before the error that owns it is freed.
        std::string message = error != nullptr ? error->message : "The page could not run the script.";
        if (error != nullptr) {
            g_error_free(error);
        }
        throw EngineFailure(std::move(message));
    }
    std::optional<nlohmann::json> converted;
    if (!jsc_value_is_undefined(value)) {
        gchar* json = jsc_value_to_json(value, 0);
        // A value with no JSON form becomes null, and text that does not parse becomes a discarded
        // value instead of an exception; passes() rejects both.
        converted = json != nullptr ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
        g_free(json);
    }
    g_object_unref(value);
    co_return converted;
}

Task<bool> holds(HeldView view, const char* probe, nlohmann::json arguments)
{
    auto evaluation = evaluate(std::move(view), probe, std::move(arguments));
    const auto result = co_await std::move(evaluation);
    co_return passes(result);
}

bool passes(const std::optional<nlohmann::json>& result)
{
    // The type is tested first because get<bool>() throws on a value that is not a boolean.
    return result && result->is_boolean() && result->get<bool>();
}

} // namespace quillet::PageScript
