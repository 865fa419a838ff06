#include "agent/TranscriptImages.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptLinks.h"
#include "core/GioAsync.h"
#include "core/OneShot.h"
#include "core/RunInWorker.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdkmm/texture.h>
#include <libsoup/soup.h>

#include <algorithm>

namespace quillet {

namespace {

constexpr unsigned kTimeoutSeconds = 20;
constexpr int kMaximumRedirects = 10;
constexpr gsize kReadSize = 64 * 1024;
constexpr int kMaximumHeight = 240;

template <class T>
struct GObjectFree {
    void operator()(T* object) const noexcept
    {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectFree<T>>;

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

// A session of the request's own: no cookie jar and no cache (a new session
// has neither) and no authentication, so no credentials are ever sent.
Owned<SoupSession> newSession()
{
    Owned<SoupSession> session(soup_session_new());
    soup_session_set_timeout(session.get(), kTimeoutSeconds);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
    if (GTlsDatabase* database = TranscriptImageFetch::testTlsDatabase()) {
        soup_session_set_tls_database(session.get(), database);
    }
    return session;
}

// The redirect's target resolved against the address it came from.
std::optional<std::string> redirectTarget(SoupMessage* message, const std::string& from)
{
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (location == nullptr) {
        return std::nullopt;
    }
    gchar* resolved = g_uri_resolve_relative(from.c_str(), location, G_URI_FLAGS_ENCODED, nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string target = resolved;
    g_free(resolved);
    return target;
}

// The fetch's failure when it was not the caller who cancelled it.
struct Deadline {
    GCancellable* cancellable = nullptr;
    guint timer = 0;
    bool passed = false;

    explicit Deadline(GCancellable* c) : cancellable(c)
    {
        timer = g_timeout_add_seconds(kTimeoutSeconds, &Deadline::fire, this);
    }
    ~Deadline()
    {
        if (timer != 0) {
            g_source_remove(timer);
        }
    }
    static gboolean fire(gpointer data)
    {
        auto* deadline = static_cast<Deadline*>(data);
        deadline->timer = 0;
        deadline->passed = true;
        g_cancellable_cancel(deadline->cancellable);
        return G_SOURCE_REMOVE;
    }
};

// The messages a session has not let go of yet. libsoup finishes a message,
// and frees or closes its connection, on a later turn of the main loop than
// the one its body was closed in, and soup_session_abort closes only idle
// connections: a fetch that ended at once would leave its connection open
// behind it, the server still sending into it.
class SessionMessages {
public:
    explicit SessionMessages(SoupSession* session) : m_session(session)
    {
        m_queued = g_signal_connect(session, "request-queued", G_CALLBACK(&SessionMessages::queued), this);
        m_unqueued = g_signal_connect(session, "request-unqueued", G_CALLBACK(&SessionMessages::unqueued), this);
    }
    SessionMessages(const SessionMessages&) = delete;
    SessionMessages& operator=(const SessionMessages&) = delete;
    ~SessionMessages()
    {
        g_signal_handler_disconnect(m_session, m_queued);
        g_signal_handler_disconnect(m_session, m_unqueued);
    }

    // Ends once the session is done with every message it was given.
    Task<void> released()
    {
        while (m_pending > 0) {
            m_drained = std::make_shared<OneShot<void>>();
            const std::shared_ptr<OneShot<void>> drained = m_drained;
            Task<void> waiting = drained->wait();
            co_await std::move(waiting);
        }
    }

private:
    static void queued(SoupSession*, SoupMessage*, gpointer data) { ++static_cast<SessionMessages*>(data)->m_pending; }
    static void unqueued(SoupSession*, SoupMessage*, gpointer data)
    {
        auto* self = static_cast<SessionMessages*>(data);
        if (--self->m_pending == 0 && self->m_drained) {
            self->m_drained->setValue();
        }
    }

    SoupSession* m_session;
    gulong m_queued = 0;
    gulong m_unqueued = 0;
    // Queued and not yet unqueued; libsoup reports each exactly once.
    int m_pending = 0;
    // Set when the last one leaves; a new one for each wait.
    std::shared_ptr<OneShot<void>> m_drained;
};

// A response body, closed on every way out of the fetch. One left before
// its end is closed cancelled: libsoup's close otherwise reads the rest of
// it, on this thread, until the server ends it, which an endless or slow
// body never does. Closed so, its connection is dropped, not reused.
class ResponseBody {
public:
    explicit ResponseBody(GInputStream* stream) : m_stream(stream) {}
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;
    ~ResponseBody()
    {
        closeUnread();
        g_object_unref(m_stream);
    }

    GInputStream* get() const noexcept { return m_stream; }

    // After the read that found the body's end.
    void closeRead(GCancellable* cancellable) { g_input_stream_close(m_stream, cancellable, nullptr); }

    void closeUnread()
    {
        if (g_input_stream_is_closed(m_stream)) {
            return;
        }
        Owned<GCancellable> cancelled(g_cancellable_new());
        g_cancellable_cancel(cancelled.get());
        g_input_stream_close(m_stream, cancelled.get(), nullptr);
    }

private:
    GInputStream* m_stream;
};

// Reads the body until its end, or fails as soon as it passes the cap.
Task<std::optional<std::string>> readCapped(GInputStream* stream, GCancellable* cancellable)
{
    std::string body;
    for (;;) {
        auto reading = gioAsync(
            [&](GAsyncReadyCallback callback, gpointer data) {
                g_input_stream_read_bytes_async(stream, kReadSize, G_PRIORITY_DEFAULT, cancellable, callback, data);
            },
            cancellable);
        AsyncResultRef result = co_await reading;
        GError* error = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(stream, result, &error);
        if (chunk == nullptr) {
            g_clear_error(&error);
            co_return std::nullopt;
        }
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        if (size == 0) {
            g_bytes_unref(chunk);
            co_return body;
        }
        if (body.size() + size > TranscriptImageData::kMaximumBytes) {
            g_bytes_unref(chunk);
            co_return std::nullopt;
        }
        body.append(bytes, size);
        g_bytes_unref(chunk);
    }
}

} // namespace

// --- Decoding -----------------------------------------------------------------

bool TranscriptImageData::acceptable(const ImageResponse& response)
{
    return response.status >= 200 && response.status <= 299 && TranscriptLinks::allows(response.finalUrl)
        && response.body.size() <= kMaximumBytes;
}

std::shared_ptr<GdkPixbuf> TranscriptImageData::decodePixels(const std::string& body)
{
    Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // Set when the header declares more pixels than may be decoded; the
    // loader is then told to make none, and fails.
    bool refused = false;
    // Only shrinks: a small image keeps its own size.
    g_signal_connect(loader.get(), "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
                         if (static_cast<long long>(width) * height > kMaximumPixels) {
                             *static_cast<bool*>(data) = true;
                             gdk_pixbuf_loader_set_size(self, 0, 0);
                             return;
                         }
                         const int longer = std::max(width, height);
                         if (longer > kMaximumSide) {
                             const double scale = static_cast<double>(kMaximumSide) / longer;
                             gdk_pixbuf_loader_set_size(self, std::max(1, static_cast<int>(width * scale + 0.5)),
                                                        std::max(1, static_cast<int>(height * scale + 0.5)));
                         }
                     }),
                     &refused);
    GError* error = nullptr;
    const bool written
        = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(body.data()), body.size(), &error);
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    g_clear_error(&error);
    GdkPixbuf* pixels = written && closed && !refused ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixels == nullptr) {
        return nullptr;
    }
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pixels);
    if (oriented == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<GdkPixbuf>(oriented, g_object_unref);
}

Glib::RefPtr<Gdk::Pixbuf> TranscriptImageData::decode(const ImageResponse& response)
{
    if (!acceptable(response)) {
        return {};
    }
    const auto pixels = decodePixels(response.body);
    if (!pixels) {
        return {};
    }
    return Glib::wrap(GDK_PIXBUF(g_object_ref(pixels.get())));
}

// --- Fetching -----------------------------------------------------------------

GTlsDatabase*& TranscriptImageFetch::testTlsDatabase()
{
    static GTlsDatabase* database = nullptr;
    return database;
}

Task<std::optional<ImageResponse>> TranscriptImageFetch::fetch(std::string url, CancellationToken cancel,
                                                               Consent consent)
{
    if (!TranscriptLinks::allows(url)) {
        co_return std::nullopt;
    }
    Owned<SoupSession> session = newSession();
    SessionMessages messages(session.get());
    Owned<GCancellable> cancellable(g_cancellable_new());
    GCancellable* raw = cancellable.get();
    CancellationRegistration registration = cancel.onCancel([raw] { g_cancellable_cancel(raw); });
    Deadline deadline(raw);
    std::optional<ImageResponse> response;

    for (int redirects = 0; redirects <= kMaximumRedirects && !response; ++redirects) {
        Owned<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url.c_str()));
        if (!message) {
            break;
        }
        // Redirects are followed here, one by one, each target checked.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        soup_message_disable_feature(message.get(), SOUP_TYPE_CONTENT_SNIFFER);
        soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", "image/*");
        auto sending = gioAsync(
            [&](GAsyncReadyCallback callback, gpointer data) {
                soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, raw, callback, data);
            },
            raw);
        AsyncResultRef result = co_await sending;
        GError* error = nullptr;
        GInputStream* stream = soup_session_send_finish(session.get(), result, &error);
        if (stream == nullptr) {
            g_clear_error(&error);
            break;
        }
        ResponseBody body(stream);
        const unsigned status = soup_message_get_status(message.get());
        if (SOUP_STATUS_IS_REDIRECTION(status)) {
            // A redirect's own body is never read.
            body.closeUnread();
            const auto target = redirectTarget(message.get(), url);
            if (target && TranscriptLinks::allows(*target)) {
                if (consent == Consent::approved || TranscriptLinks::loadsAutomatically(*target)) {
                    url = *target;
                    continue;
                }
                response = ImageResponse{status, url, {}, true};
                break;
            }
            // A refused redirect is the request's answer.
            response = ImageResponse{status, url, {}};
            break;
        }
        const goffset length
            = soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
        if (length > static_cast<goffset>(TranscriptImageData::kMaximumBytes)) {
            break;
        }
        auto read = co_await readCapped(body.get(), raw);
        if (read) {
            body.closeRead(raw);
            response = ImageResponse{status, url, std::move(*read)};
        }
        // Past the cap, or failed: the body closes unread.
        break;
    }
    // Nothing of the fetch outlives it, nor is shared with a later one: what
    // is still read stops, the session lets go of its messages (closing the
    // connection of a body left unread), and the connections they leave idle
    // are closed.
    g_cancellable_cancel(raw);
    Task<void> releasing = messages.released();
    co_await std::move(releasing);
    soup_session_abort(session.get());
    if (cancel.isCancelled() && !deadline.passed) {
        throw CancellationError();
    }
    co_return response;
}

// --- The widget -------------------------------------------------------------

TranscriptImage::TranscriptImage(std::optional<std::string> source, std::string alt)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 5)
    , m_alive(std::make_shared<TranscriptImage*>(this))
{
    installAgentStyle();
    set_hexpand(true);
    set_halign(Gtk::Align::FILL);

    m_picture.set_can_shrink(true);
    m_picture.set_keep_aspect_ratio(true);
    m_picture.set_halign(Gtk::Align::CENTER);

    m_spinner.set_spinning(true);
    auto* loadingText = Gtk::make_managed<Gtk::Label>("Loading image…");
    loadingText->add_css_class("dim-label");
    loadingText->add_css_class("transcript-caption");
    m_loading.append(m_spinner);
    m_loading.append(*loadingText);
    m_loading.set_halign(Gtk::Align::CENTER);
    m_loading.set_valign(Gtk::Align::CENTER);
    m_loading.add_css_class("transcript-image-placeholder");

    m_label.append(*iconImage("image-x-generic-symbolic"));
    m_placeholder.set_wrap(true);
    m_placeholder.set_xalign(0);
    m_label.append(m_placeholder);
    m_label.add_css_class("dim-label");
    m_label.add_css_class("transcript-caption");
    m_loadButton.set_halign(Gtk::Align::START);
    m_loadButton.signal_clicked().connect([this] {
        m_approved = true;
        begin();
    });

    append(m_picture);
    append(m_loading);
    append(m_label);
    append(m_loadButton);

    signal_map().connect([this] {
        if (m_state == State::idle || m_state == State::asking) {
            begin();
        }
    });
    signal_unmap().connect([this] {
        if (m_state == State::loading) {
            cancelLoad();
            show(State::idle);
        }
    });
    setSource(std::move(source), std::move(alt));
}

TranscriptImage::~TranscriptImage()
{
    *m_alive = nullptr;
    m_cancel.cancel();
}

void TranscriptImage::setSource(std::optional<std::string> source, std::string alt)
{
    const bool sameSource = m_state != State::idle && source == m_source;
    m_alt = std::move(alt);
    m_placeholder.set_text(m_alt.empty() ? "Image unavailable" : m_alt);
    setAccessibleLabel(m_picture, m_alt.empty() ? "Embedded image" : m_alt);
    if (sameSource) {
        return;
    }
    cancelLoad();
    m_source = std::move(source);
    m_url.reset();
    if (m_source && TranscriptLinks::allows(*m_source)) {
        m_url = m_source;
    }
    m_approved = false;
    m_image.reset();
    show(State::idle);
    if (get_mapped()) {
        begin();
    }
}

void TranscriptImage::begin()
{
    m_image.reset();
    if (!m_url) {
        show(State::failed);
        return;
    }
    if (!m_approved && !TranscriptLinks::loadsAutomatically(*m_url)) {
        show(State::asking);
        return;
    }
    cancelLoad();
    m_cancel = CancellationToken();
    show(State::loading);
    const auto consent
        = m_approved ? TranscriptImageFetch::Consent::approved : TranscriptImageFetch::Consent::automatic;
    spawn(load(m_alive, *m_url, m_cancel, consent));
}

void TranscriptImage::cancelLoad()
{
    m_cancel.cancel();
    m_cancel = CancellationToken();
}

Task<void> TranscriptImage::load(std::weak_ptr<TranscriptImage*> self, std::string url, CancellationToken cancel,
                                 TranscriptImageFetch::Consent consent)
{
    std::optional<ImageResponse> response;
    try {
        response = co_await TranscriptImageFetch::fetch(url, cancel, consent);
    } catch (const CancellationError&) {
        co_return;
    }
    if (response && response->redirectNeedsApproval) {
        auto alive = self.lock();
        if (alive && *alive != nullptr && !cancel.isCancelled()) {
            (*alive)->ask();
        }
        co_return;
    }
    std::shared_ptr<GdkPixbuf> pixels;
    if (response && TranscriptImageData::acceptable(*response)) {
        auto decode = [body = std::move(response->body)] {
            return TranscriptImageData::decodePixels(body);
        };
        // Named, not a temporary of the co_await expression (GCC 12 may
        // destroy those twice, and this one holds the body).
        Task<std::shared_ptr<GdkPixbuf>> decoding = runInWorker(std::move(decode));
        pixels = co_await std::move(decoding);
    }
    auto alive = self.lock();
    if (!alive || *alive == nullptr || cancel.isCancelled()) {
        co_return;
    }
    (*alive)->finished(pixels ? Glib::wrap(GDK_PIXBUF(g_object_ref(pixels.get()))) : Glib::RefPtr<Gdk::Pixbuf>());
}

void TranscriptImage::ask()
{
    m_image.reset();
    show(State::asking);
}

void TranscriptImage::finished(Glib::RefPtr<Gdk::Pixbuf> image)
{
    m_image = std::move(image);
    if (!m_image) {
        show(State::failed);
        return;
    }
    // Drawn at most 240 pixels high (and narrower when the pane is), its
    // aspect kept; the thumbnail itself stays as decoded.
    auto shown = m_image;
    if (shown->get_height() > kMaximumHeight) {
        const int width = std::max(1, shown->get_width() * kMaximumHeight / shown->get_height());
        shown = shown->scale_simple(width, kMaximumHeight, Gdk::InterpType::BILINEAR);
    }
    m_picture.set_paintable(Gdk::Texture::create_for_pixbuf(shown));
    show(State::shown);
}

void TranscriptImage::show(State state)
{
    m_state = state;
    m_picture.set_visible(state == State::shown);
    m_loading.set_visible(state == State::loading);
    m_spinner.set_spinning(state == State::loading);
    m_label.set_visible(state == State::failed || state == State::asking || state == State::idle);
    m_loadButton.set_visible(state == State::asking);
    if (state == State::asking && m_url) {
        m_loadButton.set_tooltip_text("Fetch this image from " + *m_url);
    }
}

} // namespace quillet
