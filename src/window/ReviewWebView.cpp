#include "window/ReviewWebView.h"
#include "window/ReviewWebViewParts.h"

#include "core/BenchTrace.h"
#include "core/JsonParse.h"
#include "window/ReviewKeyboard.h"
#include "window/WebRenderingPolicy.h"
#include "window/WebThreadPriority.h"
#include "window/WindowActivityWatch.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <sched.h>

namespace quillet {

namespace {

using Json = nlohmann::json;

// The isolated world that alone holds the "review" message handler. Only
// the bridge script runs in it, and only in the top frame, so no other frame
// can reach the handler.
constexpr const char* kBridgeWorld = "quillet-bridge";

// Where the scripts the view runs in its page are built (web/src/native/,
// web/build.mjs), under the page's own address.
constexpr const char* kNativeScriptsURI = "quillet://bundle/assets/native/";

// The page's first load runs on the next turn, ahead of idle work such as
// the window's presentation and its first frame.
constexpr int kLoadPriority = G_PRIORITY_DEFAULT;

// State messages in the order a full update sends them; a failed one is
// sent again, and a failed snapshot brings every later kind with it.
constexpr std::array<std::string_view, 10> kStateKinds = {
    "snapshot",  "display",   "notes",     "reviewComments", "reviewCommentChanges",
    "questions", "fileState", "focusFile", "overview",       "focusLines",
};

// State kinds that carry only what changed since the message before: never
// sent again after a failure, which the coordinator answers with the whole
// list instead.
constexpr std::array<std::string_view, 1> kChangeKinds = {"reviewCommentChanges"};

// One script of the page's build; empty when the build has none. Without a
// resource folder the page fails to load and says why; a build that lacks
// the script (an old one) is warned about, since its page never reports
// ready.
std::string nativeScript(const BundleSchemeHandler& scheme, const char* name)
{
    auto result = scheme.resolve(std::string(kNativeScriptsURI) + name + ".js");
    if (!result.response) {
        if (scheme.root()) {
            g_warning("The diff page's build has no script %s: %s", name, result.message.c_str());
        }
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(result.response->data, &size));
    std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(result.response->data);
    return text;
}

void addUserScript(WebKitUserContentManager* manager, const std::string& source, const char* world)
{
    if (source.empty()) {
        return;
    }
    WebKitUserScript* script = world != nullptr
        ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Tells the page, before any of its scripts runs, how many cores the
// application may run on, which sizes its pool of highlighter workers. The
// page's own count (navigator.hardwareConcurrency) is every core of the
// machine, even when the process is bound to fewer of them (taskset, a
// container's CPU set), and so is GLib's; the web process, started by this
// one, inherits the binding.
std::string processorsScript()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int bound = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const int count = bound > 0 ? bound : int(g_get_num_processors());
    return "window.quilletProcessors = " + std::to_string(count) + ";";
}

std::string messageType(const Json& message)
{
    const auto type = message.find("type");
    return type != message.end() && type->is_string() ? type->get<std::string>() : std::string();
}

} // namespace

std::string ReviewWebView::builtScript(const char* name) const
{
    return nativeScript(m_scheme, name);
}

std::span<const std::string_view> ReviewWebView::stateKinds()
{
    return kStateKinds;
}

bool ReviewWebView::isChangeKind(const std::string& type)
{
    return std::find(kChangeKinds.begin(), kChangeKinds.end(), type) != kChangeKinds.end();
}

bool ReviewWebView::isStateKind(const std::string& type)
{
    for (auto kind : kStateKinds) {
        if (kind == type) {
            return true;
        }
    }
    return false;
}

struct ReviewWebViewCallbacks {
    static void scriptMessage(WebKitUserContentManager*, JSCValue* value, ReviewWebView* self)
    {
        // Accepted only while the main frame shows the page's own origin.
        if (!ReviewWebView::isBundleURI(webkit_web_view_get_uri(self->m_webView))) {
            return;
        }
        // The size of a message the bridge kept in the page (in UTF-8 bytes,
        // or in UTF-16 code units when that alone is over the bound: then
        // the bytes are at least as many).
        if (jsc_value_is_number(value)) {
            const double size = jsc_value_to_double(value);
            if (size > static_cast<double>(ReviewWebView::kMaximumPageMessageBytes) && size < 1e18) {
                g_warning(
                    "Dropped a message of at least %.0f bytes in the diff page; messages may be at most %zu bytes.",
                    size, ReviewWebView::kMaximumPageMessageBytes);
            }
            return;
        }
        if (!jsc_value_is_string(value)) {
            return;
        }
        gchar* text = jsc_value_to_string(value);
        const std::string body = text != nullptr ? text : "";
        g_free(text);
        self->receive(body);
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 ReviewWebView*)
    {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (ReviewWebView::isBundleURI(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_use(decision);
            } else {
                // Web pages open only through the page's "openExternal".
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
        }
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, const char*, GError* error, ReviewWebView* self)
    {
        // A failure after the page has committed is the page's own business;
        // navigations refused by policy are not failures either.
        if (event != WEBKIT_LOAD_STARTED || error == nullptr
            || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
            || g_error_matches(error, WEBKIT_POLICY_ERROR,
                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return FALSE;
        }
        // Kept for a window that takes a prepared view after its load failed.
        self->m_loadFailure = std::string(ReviewWebView::kLoadFailurePrefix) + error->message;
        if (self->m_hooks.loadFailed) {
            self->m_hooks.loadFailed(*self->m_loadFailure);
        }
        // No error page: the window shows the failure itself.
        return TRUE;
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, ReviewWebView* self)
    {
        // A new document replaces the page; it announces itself again.
        if (event == WEBKIT_LOAD_COMMITTED && self->m_ready) {
            self->pageWentAway();
        }
    }

    // Runs ahead of WebKit's own key handling (capture phase).
    static gboolean keyPressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType,
                               ReviewWebView* self)
    {
        if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter
            || keyval == GDK_KEY_space) {
            self->m_lastPress = g_get_monotonic_time();
        }
        self->keyHandedToPage(gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)));
        return GDK_EVENT_PROPAGATE;
    }

    // Runs ahead of WebKit's own pointer handling (capture phase), so the
    // count of keys leaves for the page before the press does.
    static void pointerPressed(GtkGestureClick*, int, double, double, ReviewWebView* self)
    {
        self->m_lastPress = g_get_monotonic_time();
        self->tellKeysHanded();
    }

    static void processTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, ReviewWebView* self)
    {
        self->pageWentAway();
        if (self->m_hooks.processTerminated) {
            self->m_hooks.processTerminated();
        }
        webkit_web_view_reload(view);
    }
};

bool ReviewWebView::takeReviewerPress()
{
    const gint64 pressed = std::exchange(m_lastPress, 0);
    return pressed != 0 && g_get_monotonic_time() - pressed <= kPressLifetimeMicroseconds;
}

void ReviewWebView::catchUpHooks()
{
    if (!m_ready) {
        if (m_loadFailure && m_hooks.loadFailed) {
            m_hooks.loadFailed(*m_loadFailure);
        }
        return;
    }
    if (m_hooks.messageReceived) {
        m_hooks.messageReceived(ReadyMessage{});
    }
    if (m_hooks.fullState) {
        for (const auto& message : m_hooks.fullState()) {
            send(EncodedPush::encode(message));
        }
    }
}

ReviewWebView::ReviewWebView(std::optional<std::string> resourceDirectory, Hooks hooks)
    : Gtk::Box(Gtk::Orientation::VERTICAL)
    , m_scheme(std::move(resourceDirectory))
    , m_hooks(std::move(hooks))
    , m_link(std::make_shared<Link>(Link{this}))
    , m_receiveScript(nativeScript(m_scheme, "receive"))
    , m_keysSentScript(nativeScript(m_scheme, "keys-sent"))
    , m_windowActiveScript(nativeScript(m_scheme, "window-active"))
    , m_codeLineScript(BenchTrace::enabled() ? nativeScript(m_scheme, "code-line") : std::string())
{
    enterReviewWebViewPool(this);
    if (BenchTrace::enabled()) {
        static int views = 0;
        m_traceName = "view " + std::to_string(++views);
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    BundleSchemeHandler::registerScheme(context);

    m_contentManager = webkit_user_content_manager_new();
    // The page world's script gives the page its message handler and
    // forwards its errors; the bridge world's hands both to this view.
    addUserScript(m_contentManager, nativeScript(m_scheme, "page-world"), nullptr);
    addUserScript(m_contentManager, processorsScript(), nullptr);
    if (BenchTrace::enabled()) {
        addUserScript(m_contentManager, nativeScript(m_scheme, "trace-on"), nullptr);
    }
    addUserScript(m_contentManager, nativeScript(m_scheme, "bridge-world"), kBridgeWorld);
    g_signal_connect(m_contentManager, "script-message-received::review",
                     G_CALLBACK(ReviewWebViewCallbacks::scriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(m_contentManager, "review", kBridgeWorld);

    // Each view has its own ephemeral session: nothing outlives the window
    // and no two windows share storage.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    m_webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                             "user-content-manager", m_contentManager, nullptr));
    g_object_unref(session);
    g_object_ref_sink(m_webView);
    applyWebRenderingPolicy(webkit_web_view_get_settings(m_webView));
    BundleSchemeHandler::attach(m_webView, &m_scheme);

    g_signal_connect(m_webView, "decide-policy", G_CALLBACK(ReviewWebViewCallbacks::decidePolicy), this);
    g_signal_connect(m_webView, "load-failed", G_CALLBACK(ReviewWebViewCallbacks::loadFailed), this);
    g_signal_connect(m_webView, "load-changed", G_CALLBACK(ReviewWebViewCallbacks::loadChanged), this);
    g_signal_connect(m_webView, "web-process-terminated", G_CALLBACK(ReviewWebViewCallbacks::processTerminated), this);

    GtkWidget* widget = GTK_WIDGET(m_webView);
    m_keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(m_keys, GTK_PHASE_CAPTURE);
    g_signal_connect(m_keys, "key-pressed", G_CALLBACK(ReviewWebViewCallbacks::keyPressed), this);
    gtk_widget_add_controller(widget, m_keys);
    // Watches presses only; WebKit still gets every one.
    GtkGesture* presses = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses), GTK_PHASE_CAPTURE);
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(presses), kPressWatchName);
    g_signal_connect(presses, "pressed", G_CALLBACK(ReviewWebViewCallbacks::pointerPressed), this);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(presses));
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    gtk_box_append(GTK_BOX(gobj()), widget);
    m_activity = std::make_unique<WindowActivityWatch>(widget, [this](bool active) { tellWindowActivity(active); });

    // The load starts on a turn of its own: on the first page it also
    // starts the web process, which would lengthen the turn that builds the
    // window.
    m_loadSource = g_idle_add_full(
        kLoadPriority,
        [](gpointer data) {
            auto* self = static_cast<ReviewWebView*>(data);
            self->m_loadSource = 0;
            self->load();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ReviewWebView::load()
{
    BenchTrace::mark("page-load", m_traceName);
    webkit_web_view_load_uri(m_webView, BundleSchemeHandler::kPageURI);
}

ReviewWebView::~ReviewWebView()
{
    leaveReviewWebViewPool(this);
    if (m_loadSource != 0) {
        g_source_remove(m_loadSource);
    }
    m_link->view = nullptr;
    m_activity.reset();
    g_signal_handlers_disconnect_by_data(m_contentManager, this);
    webkit_user_content_manager_unregister_script_message_handler(m_contentManager, "review", kBridgeWorld);
    g_signal_handlers_disconnect_by_data(m_webView, this);
    g_signal_handlers_disconnect_by_data(m_keys, this);
    forgetKeyEvents();
    webkit_web_view_stop_loading(m_webView);
    BundleSchemeHandler::attach(m_webView, nullptr);
    g_object_unref(m_webView);
    g_object_unref(m_contentManager);
}

void ReviewWebView::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
}

bool ReviewWebView::isBundleURI(const char* uri)
{
    if (uri == nullptr) {
        return false;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ours = scheme != nullptr && host != nullptr && std::string_view(scheme) == BundleSchemeHandler::kScheme
        && std::string_view(host) == BundleSchemeHandler::kHost;
    g_uri_unref(parsed);
    return ours;
}

void ReviewWebView::receive(const std::string& text)
{
    // Refused before parsing: building a tree of a huge text would stall
    // the main loop and take several times its size in memory.
    if (text.size() > kMaximumPageMessageBytes) {
        g_warning("Dropped a message of %zu bytes from the diff page; messages may be at most %zu bytes.", text.size(),
                  kMaximumPageMessageBytes);
        return;
    }
    Json body;
    try {
        body = parseJson(text);
    } catch (const DecodingError& error) {
        g_warning("Dropped a message from the diff page: %s", error.message().c_str());
        return;
    }
    if (!body.is_object()) {
        return;
    }
    // Diagnostics of the bridge script itself; not a page message.
    if (messageType(body) == "console" && body.value("version", Json()) == Json(1)) {
        const auto message = body.find("message");
        if (m_hooks.consoleMessage && message != body.end() && message->is_string()) {
            m_hooks.consoleMessage(message->get<std::string>());
        }
        return;
    }

    auto message = decodePageMessage(body);
    if (!message) {
        return;
    }
    if (std::holds_alternative<ReadyMessage>(*message)) {
        pageBecameReady();
        return;
    }
    if (std::holds_alternative<ReviewShortcutMessage>(*message) && !shortcutMayReachReview()) {
        return;
    }
    if (const std::string* scopeKey = bridgeCheckedScopeKey(*message)) {
        const auto displayed = m_hooks.displayedScopeKey ? m_hooks.displayedScopeKey() : std::nullopt;
        if (!displayed || *displayed != *scopeKey) {
            return;
        }
    }
    if (const std::string* requestId = deduplicatedRequestId(*message)) {
        if (!m_requests.begin(*requestId)) {
            return;
        }
    }
    if (m_hooks.messageReceived) {
        m_hooks.messageReceived(*message);
    }
}

bool ReviewWebView::shortcutMayReachReview() const
{
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(m_webView));
    if (root == nullptr || !GTK_IS_WINDOW(root)) {
        return false;
    }
    GtkWindow* window = GTK_WINDOW(root);
    return gtk_window_is_active(window) && ReviewKeyboard::webViewHasFocus(GTK_WIDGET(m_webView))
        && !ReviewKeyboard::showsSheet(window);
}

// WebKit passes the page one key at a time but clicks at once, so a click
// can reach a busy page ahead of keys typed before it; the page waits for
// the keys this count says are on their way before a click reads what was
// typed (web/src/keyOrder.ts). The count goes ahead of each press, not of
// each key: a call into the page on every key costs both processes more
// than the key itself.
void ReviewWebView::keyHandedToPage(GdkEvent* event)
{
    if (!m_ready || event == nullptr) {
        return;
    }
    // A key the page leaves unhandled WebKit hands back to GTK, which passes
    // the same event through this view's controllers again, after any number
    // of later keys: it is one key to the page. Time and key code cannot
    // tell it from a new press, as keys typed at once share a time.
    if (std::find(m_keyEvents.begin(), m_keyEvents.end(), event) != m_keyEvents.end()) {
        return;
    }
    // A key comes back once the page is done with it, so only the latest
    // ones are kept, more than anyone types ahead of a page.
    constexpr std::size_t kKeptKeyEvents = 256;
    if (m_keyEvents.size() == kKeptKeyEvents) {
        gdk_event_unref(m_keyEvents.front());
        m_keyEvents.pop_front();
    }
    m_keyEvents.push_back(gdk_event_ref(event));
    ++m_keysHanded;
}

void ReviewWebView::tellKeysHanded()
{
    if (!m_ready || m_keysHanded == m_keysTold) {
        return;
    }
    m_keysTold = m_keysHanded;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "count", g_variant_new_double(static_cast<double>(m_keysHanded)));
    webkit_web_view_call_async_javascript_function(m_webView, m_keysSentScript.c_str(), -1,
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

void ReviewWebView::forgetKeyEvents()
{
    for (GdkEvent* event : m_keyEvents) {
        gdk_event_unref(event);
    }
    m_keyEvents.clear();
}

// While another window is in use the page holds its work ahead of need
// (web/src/windowActivity.ts).
void ReviewWebView::tellWindowActivity(bool active)
{
    BenchTrace::mark("window-activity",
                     m_traceName + (active ? " active" : " inactive") + (m_ready ? "" : ", page not ready"));
    if (!m_ready) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "active", g_variant_new_double(active ? 1 : 0));
    webkit_web_view_call_async_javascript_function(m_webView, m_windowActiveScript.c_str(), -1,
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

void ReviewWebView::pageBecameReady()
{
    BenchTrace::mark("page-ready", m_traceName);
    // WebKit has raised the threads of this page's process connection by
    // now (WebThreadPriority.h says why they go back).
    keepThreadsOrdinary();
    m_ready = true;
    m_loadFailure.reset();
    m_keysHanded = 0;
    m_keysTold = 0;
    forgetKeyEvents();
    m_latest.clear();
    m_failed.clear();
    std::deque<EncodedPush> queued;
    queued.swap(m_queue);
    for (const auto& message : queued) {
        send(message);
    }
    if (const auto active = m_activity->active(); active && !*active) {
        tellWindowActivity(false);
    }
    catchUpHooks();
}

void ReviewWebView::pageWentAway()
{
    m_ready = false;
    m_showsReview = false;
    ++m_generation;
    m_latest.clear();
    m_failed.clear();
}

} // namespace quillet
