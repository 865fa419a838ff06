// Images of the Markdown view: the decoder's limits (size cap, thumbnail
// size, orientation) and the fetch against a local https server, whose body
// stops being read as soon as it passes the cap and whose connections are
// closed by the time it ends.

#include "agent/TranscriptImages.h"

#include "agent/TranscriptText.h"

#include "core/MainLoop.h"
#include "support/RowNames.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <gtk/gtk.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillet;

namespace {

using quillet::test::PrintTo;

// Decoded images come back as gdkmm pixbufs, whose wrappers exist only once
// gtkmm registered its types; ctest runs each test in a fresh process.
class GtkmmTypes : public ::testing::Environment {
public:
    void SetUp() override
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
};
const ::testing::Environment* const kGtkmmTypes = ::testing::AddGlobalTestEnvironment(new GtkmmTypes);

std::string encoded(int width, int height, const char* type, guint32 colour = 0x3366ccff)
{
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixels, colour);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, type, nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixels);
    return bytes;
}

std::string filled(int width, int height, guint32 colour)
{
    return encoded(width, height, "png", colour);
}

// A JPEG whose EXIF data says "rotate 90° clockwise" (orientation 6).
std::string rotatedJpeg(int width, int height)
{
    std::string jpeg = encoded(width, height, "jpeg");
    const std::string tiff("II*\0\x08\0\0\0"
                           "\x01\0"
                           "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                           "\0\0\0\0",
                           26);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xff\xe1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xff);
    segment += payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A valid PNG of exactly `size` bytes: a private ancillary chunk, which
// decoders skip, pads it before its end chunk.
std::string pngOfSize(std::size_t size)
{
    std::string png = encoded(8, 8, "png");
    const std::size_t end = png.size() - 12;
    const std::string typeAndData = "quIl" + std::string(size - png.size() - 12, 'p');
    const std::string chunk
        = bigEndian(static_cast<std::uint32_t>(typeAndData.size() - 4)) + typeAndData + bigEndian(crc32(typeAndData));
    png.insert(end, chunk);
    EXPECT_EQ(png.size(), size);
    return png;
}

ImageResponse ok(std::string body)
{
    return ImageResponse{200, "https://github.com/a.png", std::move(body)};
}

struct DecodeCase {
    const char* name;
    ImageResponse response;
    bool decodes;
};

class ImageDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(ImageDecoding, AcceptsOnlyBoundedSuccessfulHttpsImages)
{
    EXPECT_EQ(static_cast<bool>(TranscriptImageData::decode(GetParam().response)), GetParam().decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ImageDecoding,
    testing::Values(
        DecodeCase{"png", ok(encoded(4, 4, "png")), true},
        DecodeCase{"body_of_exactly_the_cap", ok(pngOfSize(TranscriptImageData::kMaximumBytes)), true},
        DecodeCase{"body_one_byte_over_the_cap", ok(pngOfSize(TranscriptImageData::kMaximumBytes + 1)), false},
        DecodeCase{"not_found", ImageResponse{404, "https://github.com/a.png", encoded(4, 4, "png")}, false},
        DecodeCase{"redirect_answer", ImageResponse{302, "https://github.com/a.png", {}}, false},
        DecodeCase{"final_address_is_http", ImageResponse{200, "http://github.com/a.png", encoded(4, 4, "png")}, false},
        DecodeCase{"body_is_not_an_image", ok("<html>nope</html>"), false}),
    test::rowName);

TEST(ImageThumbnail, LargeImageShrinksToTheLongerSideLimit)
{
    const auto image = TranscriptImageData::decode(ok(encoded(4000, 3000, "png")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 1024);
    EXPECT_EQ(image->get_height(), 768);
}

TEST(ImageThumbnail, SmallImageKeepsItsSize)
{
    const auto image = TranscriptImageData::decode(ok(encoded(30, 20, "png")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 30);
    EXPECT_EQ(image->get_height(), 20);
}

TEST(ImageThumbnail, ExifOrientationIsApplied)
{
    const auto image = TranscriptImageData::decode(ok(rotatedJpeg(40, 10)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 10);
    EXPECT_EQ(image->get_height(), 40);
}

// A valid PNG of one-bit grey pixels, all black, compressed as it is made:
// a few kilobytes that declare any size.
std::string blackPng(std::uint32_t width, std::uint32_t height)
{
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    // A row is its filter byte and a bit a pixel.
    const std::string row((width + 7) / 8 + 1, '\0');
    std::string data;
    std::vector<char> out(64 * 1024);
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        const char* in = last ? nullptr : row.data();
        gsize left = last ? 0 : row.size();
        for (;;) {
            gsize read = 0;
            gsize written = 0;
            GError* error = nullptr;
            const GConverterResult result
                = g_converter_convert(G_CONVERTER(compressor), in, left, out.data(), out.size(),
                                      last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, &error);
            if (result == G_CONVERTER_ERROR) {
                ADD_FAILURE() << error->message;
                g_error_free(error);
                g_object_unref(compressor);
                return {};
            }
            data.append(out.data(), written);
            in += read;
            left -= read;
            if (last ? result == G_CONVERTER_FINISHED : left == 0) {
                break;
            }
        }
    }
    g_object_unref(compressor);
    const auto chunk = [](const std::string& type, const std::string& body) {
        return bigEndian(static_cast<std::uint32_t>(body.size())) + type + body + bigEndian(crc32(type + body));
    };
    // Width, height, bit depth 1, grey, deflate, adaptive filters, no interlace.
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x01\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

struct DeclaredSizeCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    bool decodes;
};

class DeclaredSize : public testing::TestWithParam<DeclaredSizeCase> {};

TEST_P(DeclaredSize, ImagesDeclaringMorePixelsThanTheBoundAreRefused)
{
    const auto image = TranscriptImageData::decode(ok(blackPng(GetParam().width, GetParam().height)));
    ASSERT_EQ(static_cast<bool>(image), GetParam().decodes);
    if (image) {
        EXPECT_EQ(std::max(image->get_width(), image->get_height()), TranscriptImageData::kMaximumSide);
    }
}

INSTANTIATE_TEST_SUITE_P(Pngs, DeclaredSize,
                         testing::Values(DeclaredSizeCase{"at_the_bound", 5000, 5000, true},
                                         DeclaredSizeCase{"one_row_past_the_bound", 5000, 5001, false},
                                         DeclaredSizeCase{"one_column_past_the_bound", 5001, 5000, false},
                                         DeclaredSizeCase{"a_long_strip_past_the_bound", 100000, 251, false}),
                         test::rowName);

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A few kilobytes of PNG declaring 30000 × 30000 pixels: 2.7 GB decoded.
TEST(ImageThumbnail, ADecompressionBombIsRefusedBeforeItsPixelsAreMade)
{
    const std::string bomb = blackPng(30000, 30000);
    EXPECT_LT(bomb.size(), 1024u * 1024u);
    const long before = peakResidentKilobytes();
    EXPECT_FALSE(TranscriptImageData::decode(ok(bomb)));
    // Far below the 2.7 GB the pixels would take, far above any noise.
    EXPECT_LT(peakResidentKilobytes() - before, 256 * 1024);
}

// --- Fetching from a local https server ---------------------------------------

// A resolver that finds every name at the local address, so that the
// hosts whose images load by themselves can be served by the local server
// (whose certificate names them). Installed as the process's default for
// one test.
struct LocalResolver {
    GResolver parent;
};
struct LocalResolverClass {
    GResolverClass parent;
};

GType localResolverType();

GList* localAddresses()
{
    return g_list_prepend(nullptr, g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
}

GList* lookUp(GResolver*, const char*, GResolverNameLookupFlags flags, GCancellable*, GError** error)
{
    if (flags == G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY) {
        g_set_error_literal(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no IPv6 address");
        return nullptr;
    }
    return localAddresses();
}

void lookUpAsync(GResolver* resolver, const char* name, GResolverNameLookupFlags flags, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    GError* error = nullptr;
    GList* addresses = lookUp(resolver, name, flags, cancellable, &error);
    if (addresses != nullptr) {
        g_task_return_pointer(task, addresses, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    } else {
        g_task_return_error(task, error);
    }
    g_object_unref(task);
}

GList* lookUpFinish(GResolver*, GAsyncResult* result, GError** error)
{
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void localResolverClassInit(gpointer klass, gpointer)
{
    auto* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name = [](GResolver* self, const char* name, GCancellable* cancellable, GError** error) {
        return lookUp(self, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, error);
    };
    resolver->lookup_by_name_async = [](GResolver* self, const char* name, GCancellable* cancellable,
                                        GAsyncReadyCallback callback, gpointer data) {
        lookUpAsync(self, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, callback, data);
    };
    resolver->lookup_by_name_finish = lookUpFinish;
    resolver->lookup_by_name_with_flags = lookUp;
    resolver->lookup_by_name_with_flags_async = lookUpAsync;
    resolver->lookup_by_name_with_flags_finish = lookUpFinish;
}

GType localResolverType()
{
    static const GType type
        = g_type_register_static_simple(G_TYPE_RESOLVER, "QuilletTestLocalResolver", sizeof(LocalResolverClass),
                                        localResolverClassInit, sizeof(LocalResolver), nullptr, GTypeFlags(0));
    return type;
}

// An https server on a thread and a main context of its own. A fetch that
// read on a body it should have left, on the test's thread, then reads the
// whole of it and the test counts what was sent, where a server sharing
// that thread would leave both waiting for ever.
class LocalImageServer : public testing::Test {
protected:
    using Consent = TranscriptImageFetch::Consent;

    void SetUp() override
    {
        const std::string pem = std::string(QUILLET_TEST_DATA_DIR) + "/agent/local-https.pem";
        GError* error = nullptr;
        m_certificate = g_tls_certificate_new_from_file(pem.c_str(), &error);
        ASSERT_NE(m_certificate, nullptr) << (error ? error->message : "");
        m_database = g_tls_file_database_new(pem.c_str(), &error);
        ASSERT_NE(m_database, nullptr) << (error ? error->message : "");
        TranscriptImageFetch::testTlsDatabase() = m_database;
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, test::kWaitDeadline, [&] {
            return m_port != 0 || !m_listenError.empty();
        })) << "gave up waiting until the server listened";
        ASSERT_EQ(m_listenError, "");
    }

    void TearDown() override
    {
        if (m_thread.joinable()) {
            g_main_context_invoke(
                m_context,
                +[](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                m_loop);
            m_thread.join();
        }
        TranscriptImageFetch::testTlsDatabase() = nullptr;
        if (m_loop) {
            g_main_loop_unref(m_loop);
        }
        if (m_context) {
            g_main_context_unref(m_context);
        }
        if (m_database) {
            g_object_unref(m_database);
        }
        if (m_certificate) {
            g_object_unref(m_certificate);
        }
    }

    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return "https://" + host + ":" + std::to_string(m_port) + path;
    }

    std::optional<ImageResponse> fetch(const std::string& path, Consent consent = Consent::approved)
    {
        return blockOn(TranscriptImageFetch::fetch(url(path), CancellationToken(), consent));
    }

    // Whether the client has closed every connection it made. Checked on
    // the server's thread, which alone closes the server's ends, and without
    // turning the test's main loop: its turns would let a fetch finish
    // after its end what it should have finished before. The client sends
    // nothing after its request, so anything the server's end can read is
    // the close (the TLS close alert, the stream's end or a reset); a
    // connection the server closed already saw the client go.
    testing::AssertionResult everyConnectionClosed()
    {
        return onServerThread([this]() -> testing::AssertionResult {
            if (m_connections.empty()) {
                return testing::AssertionFailure() << "no connection was made";
            }
            for (GSocket* socket : m_connections) {
                if (g_socket_is_closed(socket)) {
                    continue;
                }
                GError* error = nullptr;
                if (!g_socket_condition_timed_wait(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                                   kCloseDeadline, nullptr, &error)) {
                    const std::string reason = error ? error->message : "";
                    g_clear_error(&error);
                    return testing::AssertionFailure() << "waiting for the client to close its connection: " << reason;
                }
            }
            return testing::AssertionSuccess();
        });
    }

    // Body bytes the server has written into its connections so far.
    std::size_t streamed() const { return m_streamed.load(); }
    // What the last request asked for.
    std::string lastAccept()
    {
        std::lock_guard lock(m_mutex);
        return m_lastAccept;
    }
    // The paths requested, in order.
    std::vector<std::string> requested()
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

    // What a connection holds at most of a body its client no longer reads:
    // the buffers of both ends, far below the endless bodies' length.
    static constexpr std::size_t kBuffered = 16 * 1024 * 1024;
    // Far above the cap: a client that read everything would take all.
    static constexpr std::size_t kEndlessBody = 64 * 1024 * 1024;

private:
    static constexpr gint64 kCloseDeadline = 30 * G_USEC_PER_SEC;
    static constexpr std::size_t kChunk = 256 * 1024;

    // One endless body being written.
    struct Endless {
        LocalImageServer* server;
        std::size_t appended = 0;
        std::size_t written = 0;
    };

    void serve()
    {
        g_main_context_push_thread_default(m_context);
        SoupServer* server = soup_server_new("tls-certificate", m_certificate, nullptr);
        soup_server_add_handler(server, nullptr, &LocalImageServer::handle, this, nullptr);
        GError* error = nullptr;
        const bool listening = soup_server_listen_local(
            server, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
            &error);
        {
            std::lock_guard lock(m_mutex);
            if (listening) {
                GSList* uris = soup_server_get_uris(server);
                m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
                g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            } else {
                m_listenError = error ? error->message : "could not listen";
                g_clear_error(&error);
            }
        }
        m_changed.notify_all();
        if (listening) {
            g_main_loop_run(m_loop);
        }
        // A connection still open would make the server's closing write wait
        // for room in it for ever; shut down, the write fails at once.
        for (GSocket* socket : m_connections) {
            g_socket_shutdown(socket, TRUE, TRUE, nullptr);
            g_object_unref(socket);
        }
        m_connections.clear();
        soup_server_disconnect(server);
        g_object_unref(server);
        // Whatever the disconnect left to finish.
        while (g_main_context_iteration(m_context, FALSE)) {}
        g_main_context_pop_thread_default(m_context);
    }

    template <class Check>
    testing::AssertionResult onServerThread(Check check)
    {
        struct Call {
            Check* check;
            LocalImageServer* self;
            std::optional<testing::AssertionResult> result;
        } call{&check, this, std::nullopt};
        g_main_context_invoke(
            m_context,
            +[](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                testing::AssertionResult result = (*call->check)();
                std::lock_guard lock(call->self->m_mutex);
                call->result.emplace(result);
                call->self->m_changed.notify_all();
                return G_SOURCE_REMOVE;
            },
            &call);
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, test::kWaitDeadline, [&] { return call.result.has_value(); })) {
            // The server's thread still holds `call`: waiting on is all
            // that is left, and the suite's time limit ends it.
            ADD_FAILURE() << "gave up waiting until the server's thread ran a check";
            m_changed.wait(lock, [&] { return call.result.has_value(); });
        }
        return *call.result;
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        auto* self = static_cast<LocalImageServer*>(data);
        const char* accept = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Accept");
        {
            std::lock_guard lock(self->m_mutex);
            self->m_lastAccept = accept ? accept : "";
            self->m_requested.push_back(path);
        }
        GSocket* socket = soup_server_message_get_socket(message);
        if (socket != nullptr
            && std::find(self->m_connections.begin(), self->m_connections.end(), socket) == self->m_connections.end()) {
            self->m_connections.push_back(G_SOCKET(g_object_ref(socket)));
        }
        const std::string route = path;
        if (route == "/image.png") {
            const std::string png = encoded(16, 8, "png");
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "image/png", SOUP_MEMORY_COPY, png.data(), png.size());
        } else if (route == "/red.png") {
            const std::string png = filled(96, 48, 0xff0000ff);
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "image/png", SOUP_MEMORY_COPY, png.data(), png.size());
        } else if (route == "/to-other-host" || route == "/to-content-host") {
            const std::string host = route == "/to-other-host" ? "images.example" : "avatars.githubusercontent.com";
            const std::string target = "https://" + host + ":" + std::to_string(self->m_port) + "/red.png";
            soup_server_message_set_redirect(message, 302, target.c_str());
        } else if (route == "/to-http") {
            soup_server_message_set_redirect(message, 302, "http://127.0.0.1/image.png");
        } else if (route == "/to-https") {
            soup_server_message_set_redirect(message, 302, "/image.png");
        } else if (route == "/to-https-endless") {
            soup_server_message_set_redirect(message, 302, "/image.png");
            self->endless(message, SOUP_ENCODING_CHUNKED);
        } else if (route == "/to-https-stalled") {
            soup_server_message_set_redirect(message, 302, "/image.png");
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            static const std::string some(1000, 'x');
            soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, some.data(),
                                     some.size());
        } else if (route == "/to-http-endless") {
            soup_server_message_set_redirect(message, 302, "http://127.0.0.1/image.png");
            self->endless(message, SOUP_ENCODING_CHUNKED);
        } else if (route == "/endless.png") {
            // Chunked, so no length warns the client: it must count.
            soup_server_message_set_status(message, 200, nullptr);
            self->endless(message, SOUP_ENCODING_CHUNKED);
        } else if (route == "/too-long.png") {
            // A length past the cap, announced before the body.
            soup_server_message_set_status(message, 200, nullptr);
            self->endless(message, SOUP_ENCODING_CONTENT_LENGTH);
        } else {
            soup_server_message_set_status(message, 404, nullptr);
        }
    }

    // A body of kEndlessBody bytes, appended a chunk at a time as the
    // connection takes it, so that what was written is what a client read
    // or its buffers hold.
    void endless(SoupServerMessage* message, SoupEncoding encoding)
    {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_set_encoding(headers, encoding);
        if (encoding == SOUP_ENCODING_CONTENT_LENGTH) {
            soup_message_headers_set_content_length(headers, kEndlessBody);
        }
        soup_message_headers_set_content_type(headers, "image/png", nullptr);
        auto* state = new Endless{this};
        g_object_set_data_full(
            G_OBJECT(message), "endless", state, +[](gpointer data) { delete static_cast<Endless*>(data); });
        g_signal_connect(message, "wrote-body-data", G_CALLBACK(&LocalImageServer::wroteBody), state);
        appendChunk(message, state);
    }

    static void appendChunk(SoupServerMessage* message, Endless* state)
    {
        SoupMessageBody* body = soup_server_message_get_response_body(message);
        static const std::string chunk(kChunk, 'x');
        soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
        state->appended += chunk.size();
        if (state->appended >= kEndlessBody) {
            soup_message_body_complete(body);
        }
    }

    static void wroteBody(SoupServerMessage* message, guint size, gpointer data)
    {
        auto* state = static_cast<Endless*>(data);
        state->written += size;
        state->server->m_streamed += size;
        if (state->appended < kEndlessBody && state->appended - state->written < kChunk) {
            appendChunk(message, state);
        }
    }

    GTlsCertificate* m_certificate = nullptr;
    GTlsDatabase* m_database = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_port = 0;
    std::string m_listenError;
    std::string m_lastAccept;
    std::vector<std::string> m_requested;
    std::atomic<std::size_t> m_streamed = 0;
    // The server's end of each connection a request came on; the server's
    // thread alone touches them.
    std::vector<GSocket*> m_connections;
};

TEST_F(LocalImageServer, FetchesAnImageAskingForImages)
{
    const auto response = fetch("/image.png");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(lastAccept(), "image/*");
    const auto image = TranscriptImageData::decode(*response);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 16);
}

TEST_F(LocalImageServer, FollowsARedirectToHttpsOnly)
{
    const auto followed = fetch("/to-https");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->finalUrl, url("/image.png"));
    EXPECT_TRUE(TranscriptImageData::decode(*followed));

    const auto refused = fetch("/to-http");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 302u);
    EXPECT_FALSE(TranscriptImageData::decode(*refused));
}

TEST_F(LocalImageServer, BodyPastTheCapStopsTheReadAtOnce)
{
    EXPECT_FALSE(fetch("/endless.png"));
    // What the connection took beyond the cap is its buffers' worth, not
    // the rest of the body.
    EXPECT_LT(streamed(), TranscriptImageData::kMaximumBytes + 8 * 1024 * 1024);
}

struct ConnectionCase {
    const char* name;
    const char* path;
};

class FetchConnections : public LocalImageServer, public testing::WithParamInterface<ConnectionCase> {};

// Every way a fetch ends: the connections it made are closed by then, not
// on some later turn of the main loop (a server still sending an endless
// body into one of them fills its buffers meanwhile).
TEST_P(FetchConnections, NoneOutlivesTheFetch)
{
    fetch(GetParam().path);
    EXPECT_TRUE(everyConnectionClosed());
}

INSTANTIATE_TEST_SUITE_P(Responses, FetchConnections,
                         testing::Values(ConnectionCase{"image", "/image.png"},
                                         ConnectionCase{"redirect_followed", "/to-https"},
                                         ConnectionCase{"redirect_refused", "/to-http"},
                                         ConnectionCase{"body_past_the_cap", "/endless.png"},
                                         ConnectionCase{"redirect_followed_with_an_endless_body", "/to-https-endless"},
                                         ConnectionCase{"redirect_refused_with_an_endless_body", "/to-http-endless"},
                                         ConnectionCase{"length_past_the_cap", "/too-long.png"}),
                         test::rowName);

TEST_F(LocalImageServer, ARedirectOffTheAutomaticHostsWaitsForTheReviewer)
{
    // The local server is none of the hosts whose images load by themselves.
    const auto unasked = fetch("/to-https", Consent::automatic);
    ASSERT_TRUE(unasked);
    EXPECT_TRUE(unasked->redirectNeedsApproval);
    EXPECT_EQ(unasked->status, 302u);
    EXPECT_FALSE(TranscriptImageData::decode(*unasked));
    EXPECT_EQ(requested(), std::vector<std::string>{"/to-https"});

    const auto approved = fetch("/to-https", Consent::approved);
    ASSERT_TRUE(approved);
    EXPECT_FALSE(approved->redirectNeedsApproval);
    EXPECT_TRUE(TranscriptImageData::decode(*approved));
}

struct UnreadCase {
    const char* name;
    const char* path;
    bool image;
};

class UnreadBodies : public LocalImageServer, public testing::WithParamInterface<UnreadCase> {};

// A body the fetch has no use for (a redirect's, one announced past the
// cap) is left where it is: reading it on to its end, as closing it would,
// stalls the application for as long as the server keeps sending.
TEST_P(UnreadBodies, AreNeverReadToTheirEnd)
{
    const auto response = fetch(GetParam().path);
    EXPECT_EQ(response && TranscriptImageData::decode(*response), GetParam().image);
    EXPECT_LT(streamed(), kBuffered);
}

INSTANTIATE_TEST_SUITE_P(Responses, UnreadBodies,
                         testing::Values(UnreadCase{"redirect_followed", "/to-https-endless", true},
                                         UnreadCase{"redirect_stalled", "/to-https-stalled", true},
                                         UnreadCase{"redirect_refused", "/to-http-endless", false},
                                         UnreadCase{"length_past_the_cap", "/too-long.png", false}),
                         test::rowName);

TranscriptImage* firstImage(TranscriptText& text)
{
    for (std::size_t index = 0; index < text.blockCount(); ++index) {
        if (auto* image = dynamic_cast<TranscriptImage*>(text.blockWidget(index))) {
            return image;
        }
    }
    return nullptr;
}

// Pixels of the picture at `path` that are (nearly) pure red.
std::size_t redPixels(const std::string& path)
{
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
    if (texture == nullptr) {
        return 0;
    }
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
    // Blue, green, red and alpha bytes.
    gdk_texture_download(texture, pixels.data(), stride);
    g_object_unref(texture);
    std::size_t red = 0;
    for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
        if (pixels[at] < 40 && pixels[at + 1] < 40 && pixels[at + 2] > 215) {
            ++red;
        }
    }
    return red;
}

// The whole way of an image in a message: Markdown, the reviewer's click,
// the fetch, the decoding on a worker thread and the drawing.
TEST_F(LocalImageServer, TheTranscriptLoadsAndDrawsAnImage)
{
    Gtk::Window window;
    window.set_default_size(480, 360);
    TranscriptText text;
    window.set_child(text);
    text.setText("An image:\n\n![a red rectangle](" + url("/red.png") + ")\n");
    window.present();
    TranscriptImage* image = firstImage(text);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(
        test::waitUntil("the image offered to load", [&] { return image->state() == TranscriptImage::State::asking; }));
    image->loadButton().activate();
    ASSERT_TRUE(test::waitUntil("the image loaded or failed", [&] {
        return image->state() == TranscriptImage::State::shown || image->state() == TranscriptImage::State::failed;
    }));
    ASSERT_EQ(image->state(), TranscriptImage::State::shown);
    EXPECT_EQ(image->image()->get_width(), 96);
    test::waitUntilDrawn(*image);
    test::PictureFolder pictures("QUILLET_PANEL_SHOTS");
    const std::string picture = pictures.path() + "/transcript-image.png";
    ASSERT_TRUE(test::renderWidgetPicture(*image, picture));
    // The 96 × 48 rectangle, drawn at its own size.
    EXPECT_GE(redPixels(picture), 96u * 48u * 9 / 10);
    window.unset_child();
    window.close();
}

struct HostRedirectCase {
    const char* name;
    const char* path;
    // Whether the image loads without the reviewer's click.
    bool loadsUnasked;
};

class HostRedirects : public LocalImageServer, public testing::WithParamInterface<HostRedirectCase> {
protected:
    void SetUp() override
    {
        LocalImageServer::SetUp();
        m_resolver = G_RESOLVER(g_object_new(localResolverType(), nullptr));
        m_default = g_resolver_get_default();
        g_resolver_set_default(m_resolver);
    }
    void TearDown() override
    {
        if (m_default != nullptr) {
            g_resolver_set_default(m_default);
            g_object_unref(m_default);
        }
        if (m_resolver != nullptr) {
            g_object_unref(m_resolver);
        }
        LocalImageServer::TearDown();
    }

private:
    GResolver* m_resolver = nullptr;
    GResolver* m_default = nullptr;
};

// An image on the hosting service's own hosts loads by itself, and so does
// one redirected to another of them; one redirected anywhere else waits for
// the reviewer's click, as an image there would: the other host would learn
// who reads the conversation and when.
TEST_P(HostRedirects, AnImageRedirectedOffTheHostingServiceWaitsForTheReviewer)
{
    Gtk::Window window;
    window.set_default_size(480, 360);
    TranscriptText text;
    window.set_child(text);
    text.setText("![a red rectangle](" + url(GetParam().path, "github.com") + ")\n");
    window.present();
    TranscriptImage* image = firstImage(text);
    ASSERT_NE(image, nullptr);
    const auto settled = [&] {
        const auto state = image->state();
        return state == TranscriptImage::State::shown || state == TranscriptImage::State::failed
            || state == TranscriptImage::State::asking;
    };
    ASSERT_TRUE(test::waitUntil("the image loaded, failed or asked to be loaded", settled));
    if (GetParam().loadsUnasked) {
        EXPECT_EQ(image->state(), TranscriptImage::State::shown);
        EXPECT_EQ(requested(), (std::vector<std::string>{GetParam().path, "/red.png"}));
    } else {
        ASSERT_EQ(image->state(), TranscriptImage::State::asking);
        EXPECT_TRUE(image->loadButton().get_visible());
        // The redirect was not followed.
        EXPECT_EQ(requested(), std::vector<std::string>{GetParam().path});
        image->loadButton().activate();
        ASSERT_TRUE(test::waitUntil("the image loaded or failed", [&] {
            return image->state() == TranscriptImage::State::shown || image->state() == TranscriptImage::State::failed;
        }));
        EXPECT_EQ(image->state(), TranscriptImage::State::shown);
    }
    window.unset_child();
    window.close();
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostRedirects,
                         testing::Values(HostRedirectCase{"to_the_service_s_content_host", "/to-content-host", true},
                                         HostRedirectCase{"to_another_host", "/to-other-host", false}),
                         test::rowName);

TEST_F(LocalImageServer, AddressesThatAreNotHttpsAreNeverRequested)
{
    EXPECT_FALSE(
        blockOn(TranscriptImageFetch::fetch("http://127.0.0.1:1/a.png", CancellationToken(), Consent::approved)));
    EXPECT_TRUE(lastAccept().empty());
}

} // namespace
