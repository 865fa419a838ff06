// Images of the Markdown view: the decoder's limits (size cap, thumbnail
// size, orientation) and the fetch against a local https server, whose body
// stops being read as soon as it passes the cap and whose connections are
// closed by the time it ends.

#include "agent/TranscriptImages.h"

#include "core/MainLoop.h"
#include "support/RowNames.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>
#include <gtkmm/init.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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


std::string encoded(int width, int height, const char* type)
{
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixels, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, type, nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixels);
    return bytes;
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
    const std::string chunk = bigEndian(static_cast<std::uint32_t>(typeAndData.size() - 4)) + typeAndData
                              + bigEndian(crc32(typeAndData));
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
    testing::Values(DecodeCase{"png", ok(encoded(4, 4, "png")), true},
                    DecodeCase{"body_of_exactly_the_cap", ok(pngOfSize(TranscriptImageData::kMaximumBytes)), true},
                    DecodeCase{"body_one_byte_over_the_cap", ok(pngOfSize(TranscriptImageData::kMaximumBytes + 1)),
                               false},
                    DecodeCase{"not_found", ImageResponse{404, "https://github.com/a.png", encoded(4, 4, "png")}, false},
                    DecodeCase{"redirect_answer", ImageResponse{302, "https://github.com/a.png", {}}, false},
                    DecodeCase{"final_address_is_http", ImageResponse{200, "http://github.com/a.png", encoded(4, 4, "png")},
                               false},
                    DecodeCase{"body_is_not_an_image", ok("<html>nope</html>"), false}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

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

// --- Fetching from a local https server ---------------------------------------

class LocalImageServer : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string pem = std::string(QUILLET_TEST_DATA_DIR) + "/agent/local-https.pem";
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), &error);
        ASSERT_NE(certificate, nullptr) << (error ? error->message : "");
        m_database = g_tls_file_database_new(pem.c_str(), &error);
        ASSERT_NE(m_database, nullptr) << (error ? error->message : "");
        TranscriptImageFetch::testTlsDatabase() = m_database;
        m_server = soup_server_new("tls-certificate", certificate, nullptr);
        g_object_unref(certificate);
        soup_server_add_handler(m_server, nullptr, &LocalImageServer::handle, this, nullptr);
        ASSERT_TRUE(soup_server_listen_local(m_server, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                             &error))
            << (error ? error->message : "");
        GSList* uris = soup_server_get_uris(m_server);
        m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    void TearDown() override
    {
        TranscriptImageFetch::testTlsDatabase() = nullptr;
        // The server's closing write of a connection waits for room in it,
        // and the client that would read or close it shares this thread: a
        // connection left open behind a fetch would hang the disconnect for
        // ever instead of failing the test. Shut down, the write fails at
        // once.
        for (GSocket* socket : m_connections) {
            g_socket_shutdown(socket, TRUE, TRUE, nullptr);
            g_object_unref(socket);
        }
        if (m_server) {
            soup_server_disconnect(m_server);
            g_object_unref(m_server);
        }
        if (m_database) {
            g_object_unref(m_database);
        }
    }

    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }

    std::optional<ImageResponse> fetch(const std::string& path)
    {
        return blockOn(TranscriptImageFetch::fetch(url(path), CancellationToken()));
    }

    // Whether the client has closed every connection it made, waited for
    // without turning the main loop: its turns would let a fetch finish
    // after its end what it should have finished before. The client sends
    // nothing after its request, so anything the server's end can read is
    // the close (the TLS close alert, the stream's end or a reset); a
    // connection the server closed already saw the client go.
    testing::AssertionResult everyConnectionClosed() const
    {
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
    }

    // Bytes the endless body has handed to the connection so far.
    std::size_t streamed = 0;
    std::string lastAccept;

private:
    static constexpr gint64 kCloseDeadline = 30 * G_USEC_PER_SEC;
    static constexpr std::size_t kChunk = 256 * 1024;
    // Far above the cap: a client that read everything would take all.
    static constexpr std::size_t kEndlessBody = 64 * 1024 * 1024;

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        auto* self = static_cast<LocalImageServer*>(data);
        const char* accept = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Accept");
        self->lastAccept = accept ? accept : "";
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
        } else if (route == "/to-http") {
            soup_server_message_set_redirect(message, 302, "http://127.0.0.1/image.png");
        } else if (route == "/to-https") {
            soup_server_message_set_redirect(message, 302, "/image.png");
        } else if (route == "/endless.png") {
            // Chunked, so no length warns the client: it must count.
            soup_server_message_set_status(message, 200, nullptr);
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            soup_message_headers_set_content_type(headers, "image/png", nullptr);
            g_signal_connect(message, "wrote-chunk", G_CALLBACK(&LocalImageServer::nextChunk), self);
            nextChunk(message, self);
        } else {
            soup_server_message_set_status(message, 404, nullptr);
        }
    }

    static void nextChunk(SoupServerMessage* message, gpointer data)
    {
        auto* self = static_cast<LocalImageServer*>(data);
        SoupMessageBody* body = soup_server_message_get_response_body(message);
        if (self->streamed >= kEndlessBody) {
            soup_message_body_complete(body);
            return;
        }
        static const std::string chunk(kChunk, 'x');
        soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
        self->streamed += chunk.size();
    }

    SoupServer* m_server = nullptr;
    GTlsDatabase* m_database = nullptr;
    int m_port = 0;
    // The server's end of each connection a request came on.
    std::vector<GSocket*> m_connections;
};

TEST_F(LocalImageServer, FetchesAnImageAskingForImages)
{
    const auto response = fetch("/image.png");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(lastAccept, "image/*");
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
    EXPECT_LT(streamed, TranscriptImageData::kMaximumBytes + 8 * 1024 * 1024);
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
                                         ConnectionCase{"body_past_the_cap", "/endless.png"}),
                         [](const testing::TestParamInfo<ConnectionCase>& info) { return info.param.name; });

TEST_F(LocalImageServer, AddressesThatAreNotHttpsAreNeverRequested)
{
    EXPECT_FALSE(blockOn(TranscriptImageFetch::fetch("http://127.0.0.1:1/a.png", CancellationToken())));
    EXPECT_TRUE(lastAccept.empty());
}

} // namespace
