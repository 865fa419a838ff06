// Pushes from the application to the page: each sent as a call into the
// page, or offered for the page to fetch when large, and sent again when the
// page failed to take it.

#include "window/ReviewWebView.h"
#include "window/ReviewWebViewParts.h"

#include "core/BenchTrace.h"
#include "window/PaintProbe.h"

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {

namespace {

using Json = nlohmann::json;

// A message at least this long (a large pull request's snapshot) is
// fetched by the page from the view's scheme handler instead: WebKit copies
// a script argument several times in this process before it reaches the
// page, while an offered text is lent and read in small chunks.
constexpr std::size_t kFetchedMessageBytes = 256 * 1024;

// Lends a shared text to a GVariant string without copying it: the
// variant's bytes are the string's own, terminating NUL included, and keep
// it alive for as long as WebKit holds them.
GVariant* sharedStringVariant(const std::shared_ptr<const std::string>& text)
{
    GBytes* bytes = lendBytes(text, true);
    // Trusted: the text is the encoder's, always valid UTF-8 without NULs.
    GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return variant;
}

} // namespace

struct ReviewWebView::PendingPush {
    std::shared_ptr<Link> link;
    std::uint64_t generation = 0;
    std::uint64_t serial = 0;
    std::string type;
    // The address the page fetches the message from; empty when the message
    // went as the script's argument.
    std::string offered;
    // A snapshot with files to show.
    bool showsFiles = false;
};

void ReviewWebView::push(const Json& message)
{
    push(EncodedPush::encode(message));
}

void ReviewWebView::push(EncodedPush message)
{
    if (!m_ready) {
        m_queue.push_back(std::move(message));
        return;
    }
    const std::string& type = message.type;
    if (type == "snapshot") {
        // A new snapshot carries the whole state; the coordinator follows it
        // with whatever else differs.
        m_failed.clear();
    } else {
        m_failed.erase(type);
        resendFailedPushes();
    }
    send(message);
}

void ReviewWebView::resendFailedPushes()
{
    if (!m_ready || m_failed.empty()) {
        return;
    }
    const bool snapshotFailed = m_failed.contains("snapshot");
    std::vector<EncodedPush> again;
    for (auto kind : stateKinds()) {
        const std::string type(kind);
        const auto latest = m_latest.find(type);
        if (latest == m_latest.end()) {
            continue;
        }
        // The snapshot message sets every kind in the page, so after it the
        // latest of each kind must follow to bring the page up to date.
        if ((snapshotFailed || m_failed.contains(type)) && latest->second.second.held() && !isChangeKind(type)) {
            again.push_back(latest->second.second);
        }
    }
    m_failed.clear();
    for (const auto& message : again) {
        send(message);
    }
}

void ReviewWebView::send(const EncodedPush& message)
{
    const std::uint64_t serial = ++m_serial;
    if (isStateKind(message.type)) {
        m_latest[message.type] = {serial, message};
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    auto* pending = new PendingPush{m_link, m_generation, serial, message.type, {}, message.showsFiles};
    if (message.spliced || message.text->size() >= kFetchedMessageBytes) {
        pending->offered = std::string(BundleSchemeHandler::kScheme) + "://" + BundleSchemeHandler::kHost
            + "/.messages/" + std::to_string(serial) + ".json";
        if (message.spliced) {
            m_scheme.offer(pending->offered, message.spliced);
        } else {
            m_scheme.offer(pending->offered, message.text);
        }
        g_variant_builder_add(&arguments, "{sv}", "json", g_variant_new_string(""));
    } else {
        g_variant_builder_add(&arguments, "{sv}", "json", sharedStringVariant(message.text));
    }
    g_variant_builder_add(&arguments, "{sv}", "url", g_variant_new_string(pending->offered.c_str()));
    webkit_web_view_call_async_javascript_function(m_webView, m_receiveScript.c_str(), -1,
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   &ReviewWebView::onPushFinished, pending);
    if (BenchTrace::enabled()) {
        BenchTrace::mark("push", m_traceName + " " + message.type + " " + std::to_string(message.size()));
        traceCodeLine(message);
    }
}

void ReviewWebView::traceCodeLine(const EncodedPush& message)
{
    if (message.type == "snapshot" && message.showsFiles) {
        BenchTrace::mark("snapshot-sent");
        BenchTrace::memory("snapshot-sent");
        PaintProbe::afterCodeLine(m_webView, m_codeLineScript, "first-line", std::nullopt);
    } else if (message.type == "focusFile") {
        PaintProbe::afterCodeLine(m_webView, m_codeLineScript, "file-line", message.focusPath.value_or(std::string()));
    }
}

void ReviewWebView::onPushFinished(GObject* source, GAsyncResult* result, void* data)
{
    std::unique_ptr<PendingPush> pending(static_cast<PendingPush*>(data));
    if (!pending->offered.empty() && pending->link->view != nullptr) {
        pending->link->view->m_scheme.withdraw(pending->offered);
    }
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) {
        g_object_unref(value);
    }
    ReviewWebView* self = pending->link->view;
    const bool current = self != nullptr && pending->generation == self->m_generation;
    if (error == nullptr) {
        if (current) {
            self->pushTaken(*pending);
        }
        return;
    }
    const std::string description = error->message;
    g_error_free(error);
    if (current) {
        self->pushFailedInPage(*pending, description);
    }
}

void ReviewWebView::pushTaken(const PendingPush& push)
{
    // Only a failed snapshot is ever sent again, so once the page has taken
    // it its text (the diff, megabytes) need not be kept.
    const auto latest = m_latest.find(push.type);
    if (push.type == "snapshot" && latest != m_latest.end() && latest->second.first == push.serial) {
        latest->second.second.release();
    }
    if (push.showsFiles) {
        m_showsReview = true;
        prepareNextIfShown();
    }
}

void ReviewWebView::pushFailedInPage(const PendingPush& push, const std::string& description)
{
    const auto latest = m_latest.find(push.type);
    if (latest != m_latest.end() && latest->second.first == push.serial && !isChangeKind(push.type)) {
        m_failed.insert(push.type);
    }
    if (m_hooks.stateNotTaken && isStateKind(push.type)) {
        m_hooks.stateNotTaken(push.type);
    }
    if (m_hooks.pushFailed) {
        m_hooks.pushFailed(std::string(kPushFailurePrefix) + description);
    }
}

} // namespace quillet
