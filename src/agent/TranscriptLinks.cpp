/*
 * Judges an address by its parsed scheme and host, and turns a click into an action that the
 * caller of decide carries out. loadsAutomatically narrows what allows accepts to a few hosts,
 * while decide tries a code reference first and falls back to allows. The checks keep no state;
 * only the opener behind openInBrowser is shared.
 */
#include "agent/TranscriptLinks.h"

#include "core/GLibPointers.h"
#include "core/PRLink.h"

#include <giomm/appinfo.h>
#include <glib.h>

#include <memory>

namespace quillet {

namespace {

// The hosting service's domain for content its users uploaded.
constexpr std::string_view kHostingContentDomain = ".githubusercontent.com";

std::unique_ptr<GUri, UriDeleter> parsed(const std::string& url)
{
    return std::unique_ptr<GUri, UriDeleter>(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

std::string lowercase(const char* text)
{
    // GLib gives null for a part the address lacks; as an empty string it equals no scheme or
    // host.
    if (text == nullptr) {
        return {};
    }
    gchar* lowered = g_ascii_strdown(text, -1);
    std::string result = lowered;
    g_free(lowered);
    return result;
}

} // namespace

bool TranscriptLinks::allows(const std::string& url)
{
    const auto uri = parsed(url);
    if (!uri) {
        return false;
    }
    const char* host = g_uri_get_host(uri.get());
    return lowercase(g_uri_get_scheme(uri.get())) == "https" && host != nullptr && *host != '\0';
}

bool TranscriptLinks::loadsAutomatically(const std::string& url)
{
    if (!allows(url)) {
        return false;
    }
    const auto uri = parsed(url);
    std::string host = lowercase(g_uri_get_host(uri.get()));
    // A fully qualified name may end with a dot.
    if (!host.empty() && host.back() == '.') {
        // One dot goes, so "github.com." compares as "github.com".
        host.pop_back();
    }
    if (host == kGitHubWebHost) {
        return true;
    }
    // The domain's leading dot forces a whole label before it: "raw.githubusercontent.com" passes,
    // "rawgithubusercontent.com" does not.
    return host.size() > kHostingContentDomain.size() && host.ends_with(kHostingContentDomain);
}

TranscriptLinks::Decision TranscriptLinks::decide(const std::string& url, const std::vector<std::string>& files,
                                                  bool handlesCodeReferences)
{
    if (auto reference = CodeReference::from(url, files)) {
        if (handlesCodeReferences) {
            return {Action::codeReference, std::move(reference)};
        }
        // Ignored even when the address is https: a code reference never falls through to the
        // browser.
        return {};
    }
    if (allows(url)) {
        return {Action::browser, std::nullopt};
    }
    return {};
}

std::function<void(const std::string&)>& TranscriptLinks::openInBrowser()
{
    static std::function<void(const std::string&)> open = [](const std::string& url) {
        try {
            Gio::AppInfo::launch_default_for_uri(url);
        } catch (const Glib::Error&) {
            // No browser to hand it to: the click does nothing.
        }
    };
    // A reference to the one static function, so assigning to it changes what every later caller
    // runs.
    return open;
}

} // namespace quillet
