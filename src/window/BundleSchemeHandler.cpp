#include "window/BundleSchemeHandler.h"

#include "window/EncodedPush.h"

#include "core/BenchTrace.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quillet {

namespace {

constexpr const char* kHandlerKey = "quillet-bundle-scheme-handler";

BundleSchemeHandler::Result refuse(BundleSchemeHandler::Failure failure, std::string message)
{
    BundleSchemeHandler::Result result;
    result.failure = failure;
    result.message = std::move(message);
    return result;
}

std::optional<std::string> resolvedPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

bool hasParentSegment(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

GIOErrorEnum errorCode(BundleSchemeHandler::Failure failure)
{
    switch (failure) {
    case BundleSchemeHandler::Failure::BadURL:
        return G_IO_ERROR_INVALID_ARGUMENT;
    case BundleSchemeHandler::Failure::Missing:
        return G_IO_ERROR_NOT_FOUND;
    case BundleSchemeHandler::Failure::NoPermission:
        return G_IO_ERROR_PERMISSION_DENIED;
    case BundleSchemeHandler::Failure::NotFound:
        return G_IO_ERROR_NOT_FOUND;
    case BundleSchemeHandler::Failure::ReadFailed:
        return G_IO_ERROR_FAILED;
    }
    return G_IO_ERROR_FAILED;
}

std::string withoutQuery(const char* uri)
{
    const std::string_view text = uri != nullptr ? uri : "";
    return std::string(text.substr(0, text.find('?')));
}

// The slice a fetch of an offered text asks for ("?slice=N"); 0 without.
std::size_t sliceIndex(const char* uri)
{
    const std::string_view text = uri != nullptr ? uri : "";
    const auto query = text.find("?slice=");
    if (query == std::string_view::npos) {
        return 0;
    }
    return static_cast<std::size_t>(g_ascii_strtoull(std::string(text.substr(query + 7)).c_str(), nullptr, 10));
}

// Answers with `data`, and with `headers` (taken) when there are any.
void finishWithBytes(WebKitURISchemeRequest* request, GBytes* data, const char* type,
                     SoupMessageHeaders* headers = nullptr)
{
    const gsize size = g_bytes_get_size(data);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    if (headers != nullptr) {
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serveSchemeRequest(WebKitURISchemeRequest* request, gpointer)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto* handler = view == nullptr
        ? nullptr
        : static_cast<const BundleSchemeHandler*>(g_object_get_data(G_OBJECT(view), kHandlerKey));
    if (handler == nullptr) {
        // A request from a view this application did not set up (or from a
        // worker without a view) is answered as if the page were missing.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, BundleSchemeHandler::kMissingMessage);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    handler->handle(request);
}

} // namespace

BundleSchemeHandler::BundleSchemeHandler(std::optional<std::string> resourceDirectory)
{
    if (resourceDirectory) {
        auto web = resolvedPath(*resourceDirectory + "/Web");
        struct stat info {};
        if (web && stat(web->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            m_root = std::move(web);
        }
    }
}

std::string BundleSchemeHandler::contentTypeFor(const std::string& fileName)
{
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},
        {"js", "application/javascript"},
        {"mjs", "application/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"woff2", "font/woff2"},
        {"map", "application/json"},
    };
    static constexpr std::string_view kUnknownType = "application/octet-stream";
    const auto slash = fileName.rfind('/');
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string(kUnknownType);
    }
    const char* extension = fileName.c_str() + dot + 1;
    for (const auto& [known, type] : kTypes) {
        if (g_ascii_strcasecmp(extension, std::string(known).c_str()) == 0) {
            return std::string(type);
        }
    }
    return std::string(kUnknownType);
}

BundleSchemeHandler::Result BundleSchemeHandler::resolve(const std::string& uri) const
{
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return refuse(Failure::BadURL, "The address is not a valid URL.");
    }
    std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(parsed, &g_uri_unref);
    const char* host = g_uri_get_host(parsed);
    if (host == nullptr || std::string_view(host) != kHost) {
        return refuse(Failure::BadURL, "The address is not a valid URL.");
    }
    if (!m_root) {
        return refuse(Failure::Missing, kMissingMessage);
    }

    // An escaped NUL makes the decoding fail, which refuses the request.
    gchar* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
    if (decoded == nullptr) {
        return refuse(Failure::BadURL, "The address is not a valid URL.");
    }
    const std::string path = decoded;
    g_free(decoded);

    // Any ".." segment is refused outright, before the file system is asked;
    // so is the bare folder address. The parser above already removed the
    // dot segments it saw, so the address as written is checked too.
    const std::string denied = "You don't have permission to read this file.";
    std::string written = uri.substr(0, uri.find_first_of("?#"));
    if (gchar* unescaped = g_uri_unescape_string(written.c_str(), nullptr)) {
        written = unescaped;
        g_free(unescaped);
    }
    if (hasParentSegment(written) || hasParentSegment(path)) {
        return refuse(Failure::NoPermission, denied);
    }
    if (path.empty() || path.front() != '/' || path == "/") {
        return refuse(Failure::NoPermission, denied);
    }

    const std::string candidate = *m_root + path;
    const auto resolved = resolvedPath(candidate);
    if (!resolved) {
        return refuse(Failure::NotFound, "The requested file does not exist.");
    }
    // Symbolic links are followed, so the check is made on where they lead.
    if (resolved->rfind(*m_root + "/", 0) != 0) {
        return refuse(Failure::NoPermission, denied);
    }
    struct stat info {};
    if (stat(resolved->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return refuse(Failure::NotFound, "The requested file does not exist.");
    }
    std::string type = contentTypeFor(*resolved);

    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(resolved->c_str(), &contents, &length, &error)) {
        auto result = refuse(Failure::ReadFailed, error->message);
        g_error_free(error);
        return result;
    }
    Result result;
    result.response = Response{g_bytes_new_take(contents, length), std::move(type)};
    return result;
}

void BundleSchemeHandler::offer(std::string uri, std::shared_ptr<const std::string> text)
{
    m_offered[std::move(uri)] = Offered{std::move(text), nullptr, nullptr};
}

void BundleSchemeHandler::offer(std::string uri, std::shared_ptr<const SplicedText> text)
{
    m_offered[std::move(uri)] = Offered{nullptr, std::move(text), std::make_shared<SliceCursor>()};
}

void BundleSchemeHandler::withdraw(const std::string& uri)
{
    m_offered.erase(uri);
}

std::optional<BundleSchemeHandler::Slice> BundleSchemeHandler::readSlice(const std::string& uri,
                                                                         std::size_t index) const
{
    const auto offered = m_offered.find(uri);
    if (offered == m_offered.end() || !offered->second.spliced) {
        return std::nullopt;
    }
    SliceCursor& cursor = *offered->second.cursor;
    if (!cursor.reader || cursor.next != index) {
        // Asked out of turn (a repeated fetch): read again from the start.
        cursor.reader.emplace(offered->second.spliced);
        std::string skipped(kSliceBytes, '\0');
        // Past the end every slice is empty, however far the index reaches.
        for (std::size_t i = 0; i < index && cursor.reader->read(skipped.data(), skipped.size()) == kSliceBytes; ++i) {}
    }
    Slice slice;
    slice.text.resize(kSliceBytes);
    slice.text.resize(cursor.reader->read(slice.text.data(), kSliceBytes));
    // A short slice is the last; a full one may be followed by an empty one.
    slice.last = slice.text.size() < kSliceBytes;
    cursor.next = index + 1;
    return slice;
}

void BundleSchemeHandler::handle(WebKitURISchemeRequest* request) const
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (const auto offered = m_offered.find(withoutQuery(uri)); offered != m_offered.end()) {
        if (offered->second.spliced) {
            // One slice of the message, and where the next is: the page asks
            // for each after it has read the one before, so no more than a
            // slice is ever on its way to the page (WebKit takes a response's
            // bytes as fast as they are read, however slowly the page reads).
            const std::size_t index = sliceIndex(uri);
            auto slice = readSlice(offered->first, index);
            SoupMessageHeaders* headers = nullptr;
            if (!slice->last) {
                headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                soup_message_headers_append(headers, kNextSliceHeader,
                                            (offered->first + "?slice=" + std::to_string(index + 1)).c_str());
            }
            finishWithBytes(request, lendBytes(std::make_shared<const std::string>(std::move(slice->text)), false),
                            "application/json", headers);
            return;
        }
        // The bytes are the text's own and keep it alive while WebKit reads them.
        finishWithBytes(request, lendBytes(offered->second.text, false), "application/json");
        return;
    }
    // When each of its files was asked for tells where a page's start went.
    BenchTrace::mark("bundle-request", uri != nullptr ? uri : "");
    Result result = resolve(uri);
    if (!result.response) {
        GError* error = g_error_new_literal(G_IO_ERROR, errorCode(result.failure), result.message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finishWithBytes(request, result.response->data, result.response->contentType.c_str());
}

void BundleSchemeHandler::registerScheme(WebKitWebContext* context)
{
    static GQuark registered = g_quark_from_static_string("quillet-bundle-scheme-registered");
    if (g_object_get_qdata(G_OBJECT(context), registered) != nullptr) {
        return;
    }
    g_object_set_qdata(G_OBJECT(context), registered, GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(context, kScheme, serveSchemeRequest, nullptr, nullptr);
    // Secure and CORS-enabled, never "local": a local scheme stops module
    // scripts from loading.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void BundleSchemeHandler::attach(WebKitWebView* view, const BundleSchemeHandler* handler)
{
    g_object_set_data(G_OBJECT(view), kHandlerKey, const_cast<BundleSchemeHandler*>(handler));
}

} // namespace quillet
