/*
 * Decides whether an address is an https link to the hosting service and launches it only then; a
 * failed launch is logged and not reported to the caller.
 */
#include "discussion/HostingLink.h"

#include <giomm/appinfo.h>
#include <glib.h>
#include <glibmm/error.h>

namespace quillet {

bool isHostingWebLink(const std::string& address)
{
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // The null checks come first because a std::string cannot be built from null. A subdomain does
    // not match.
    const bool ok = scheme && host && std::string(scheme) == "https" && std::string(host) == kHostingWebHost;
    // scheme and host point into uri, so it is released only after the comparison.
    g_uri_unref(uri);
    return ok;
}

void openHostingWebLink(const std::string& address)
{
    if (!isHostingWebLink(address)) {
        return;
    }
    try {
        Gio::AppInfo::launch_default_for_uri(address);
    } catch (const Glib::Error& error) {
        g_warning("Could not open %s: %s", address.c_str(), error.what());
    }
}

} // namespace quillet
