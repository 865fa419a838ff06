#include "selfcheck/PageScript.h"

#include "core/Errors.h"
#include "core/GioAsync.h"

#include <webkit/webkit.h>

#include <memory>
#include <utility>

namespace quillet::PageScript {

const char* const kAllHelper = R"js(function all(selector, root = document) {
  const found = Array.from(root.querySelectorAll(selector));
  for (const element of root.querySelectorAll('*')) {
    if (element.shadowRoot) found.push(...all(selector, element.shadowRoot));
  }
  return found;
})js";

namespace {

// The one argument WebKit is handed; the script unpacks it into the named
// variables before its own first line.
constexpr const char* kArgumentsName = "selfCheckArguments";

bool isIdentifier(const std::string& name)
{
    if (name.empty() || g_ascii_isdigit(name.front())) {
        return false;
    }
    for (char c : name) {
        if (!g_ascii_isalnum(c) && c != '_' && c != '$') {
            return false;
        }
    }
    return true;
}

// "const {a, b} = JSON.parse(selfCheckArguments);" for the argument names.
std::string unpacking(const nlohmann::json& arguments)
{
    if (!arguments.is_object() || arguments.empty()) {
        return {};
    }
    std::string names;
    for (const auto& [name, value] : arguments.items()) {
        if (!isIdentifier(name)) {
            throw EngineFailure("Page script argument \"" + name + "\" is not a plain name.");
        }
        names += (names.empty() ? "" : ", ") + name;
    }
    return "const {" + names + "} = JSON.parse(" + kArgumentsName + ");\n";
}

} // namespace

HeldView::HeldView(WebKitWebView* view) : m_view(view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(view)) : nullptr)
{
}

HeldView::~HeldView()
{
    if (m_view != nullptr) {
        g_object_unref(m_view);
    }
}

HeldView::HeldView(const HeldView& other) : HeldView(other.m_view)
{
}

HeldView& HeldView::operator=(HeldView other) noexcept
{
    std::swap(m_view, other.m_view);
    return *this;
}

Task<std::optional<nlohmann::json>> evaluate(WebKitWebView* view, std::string body, nlohmann::json arguments)
{
    if (view == nullptr) {
        throw EngineFailure("Missing diff view");
    }
    // The script runs while the window may close; the view stays until the
    // answer has come.
    const HeldView held(view);
    const std::string script = unpacking(arguments) + body;
    GVariant* parameters = nullptr;
    if (arguments.is_object() && !arguments.empty()) {
        const std::string text = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", kArgumentsName, g_variant_new_string(text.c_str()));
        parameters = g_variant_builder_end(&builder);
    }
    const std::unique_ptr<GCancellable, void (*)(gpointer)> cancellable(g_cancellable_new(), g_object_unref);
    AsyncResultRef result = co_await gioAsync(
        [&](GAsyncReadyCallback callback, gpointer data) {
            webkit_web_view_call_async_javascript_function(held.get(), script.c_str(), -1, parameters, nullptr, nullptr,
                                                           cancellable.get(), callback, data);
        },
        cancellable.get());
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(held.get(), result, &error);
    if (value == nullptr) {
        std::string message = error != nullptr ? error->message : "The page could not run the script.";
        if (error != nullptr) {
            g_error_free(error);
        }
        throw EngineFailure(std::move(message));
    }
    std::optional<nlohmann::json> converted;
    if (!jsc_value_is_undefined(value)) {
        gchar* text = jsc_value_to_json(value, 0);
        converted = text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
        g_free(text);
    }
    g_object_unref(value);
    co_return converted;
}

Task<bool> holds(WebKitWebView* view, std::string body, nlohmann::json arguments)
{
    auto evaluation = evaluate(view, std::move(body), std::move(arguments));
    const auto result = co_await std::move(evaluation);
    co_return passes(result);
}

bool passes(const std::optional<nlohmann::json>& result)
{
    return result && result->is_boolean() && result->get<bool>();
}

} // namespace quillet::PageScript
