#pragma once

#include "window/EncodedPush.h"

#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace quillet {

// Serves the diff page's files from the resources' "Web" folder under the
// "quillet" scheme, host "bundle". Only regular files that resolve (symbolic
// links included) to a place inside the folder are ever read; a file of a
// type the table does not know goes out as "application/octet-stream".
class BundleSchemeHandler {
public:
    static constexpr const char* kScheme = "quillet";
    static constexpr const char* kHost = "bundle";
    static constexpr const char* kPageURI = "quillet://bundle/index.html";

    // Why a request was refused; each maps onto a GIO error code.
    enum class Failure {
        BadURL,       // not a "quillet://bundle/…" address
        Missing,      // the Web folder itself could not be found
        NoPermission, // the path leaves the Web folder, or names the folder
        NotFound,     // no regular file at that place
        ReadFailed,   // the file exists but could not be read
    };

    struct Response {
        GBytes* data = nullptr; // owned by the caller of resolve()
        std::string contentType;
    };

    struct Result {
        std::optional<Response> response;
        Failure failure = Failure::BadURL;
        std::string message; // set when the request was refused
    };

    // `resourceDirectory` is the resource folder that holds "Web"; none, or a
    // folder without "Web", makes every request fail with the missing-page
    // message.
    explicit BundleSchemeHandler(std::optional<std::string> resourceDirectory);

    // The folder served, fully resolved; none when it could not be found.
    const std::optional<std::string>& root() const { return m_root; }

    // Answers one request URI completely, without touching WebKit.
    Result resolve(const std::string& uri) const;

    // Answers a WebKit scheme request: an offered text, else through resolve().
    void handle(WebKitURISchemeRequest* request) const;

    // Serves `text` as JSON at `uri` (an address of this scheme and host)
    // until it is withdrawn, lent to WebKit rather than copied: a message of
    // megabytes reaches the page this way, by a fetch the page makes, instead
    // of as a script argument, which WebKit copies several times over.
    void offer(std::string uri, std::shared_ptr<const std::string> text);
    // The same for a text in parts, escaped as it is read and served a slice
    // at a time: the first at `uri`, each with the header kNextSliceHeader
    // naming the address of the next, which the page fetches once it has
    // read the one before; the last has no such header.
    void offer(std::string uri, std::shared_ptr<const SplicedText> text);
    void withdraw(const std::string& uri);

    static constexpr const char* kNextSliceHeader = "Quillet-Next-Slice";
    static constexpr std::size_t kSliceBytes = 512 * 1024;

    struct Slice {
        std::string text;
        bool last = false;
    };
    // Slice `index` of the text offered at `uri` (without its query); none
    // when no text in parts is offered there.
    std::optional<Slice> readSlice(const std::string& uri, std::size_t index) const;

    // The MIME type served for a file name; "application/octet-stream" for an
    // unknown extension or none. Extensions compare ignoring ASCII case.
    static std::string contentTypeFor(const std::string& fileName);

    // Registers the scheme once on `context` (secure and CORS-enabled, so the
    // page's module scripts and workers load). Requests are routed to the
    // handler attached to the requesting web view with attach().
    static void registerScheme(WebKitWebContext* context);

    // Routes the scheme requests of `view` to `handler` (none detaches). The
    // caller keeps the handler alive while it is attached.
    static void attach(WebKitWebView* view, const BundleSchemeHandler* handler);

    // The message of the error a refused request finishes with.
    static constexpr const char* kMissingMessage = "The bundled diff renderer is missing.";

private:
    std::optional<std::string> m_root;
    // Where the reading of a text in parts has got to: slices are asked
    // for in order, each once.
    struct SliceCursor {
        std::optional<SplicedText::Reader> reader;
        std::size_t next = 0;
    };
    // The offered texts by their address: whole, or in parts with their
    // cursor.
    struct Offered {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const SplicedText> spliced;
        std::shared_ptr<SliceCursor> cursor;
    };
    std::map<std::string, Offered> m_offered;
};

} // namespace quillet
