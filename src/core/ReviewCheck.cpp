/*
 * Decodes and encodes one CI check and derives what a view shows of it: a state symbol from status
 * and conclusion, and a link from the stored address. Both are worked out from the strings on each
 * call; nothing is cached.
 */
#include "core/ReviewCheck.h"

#include "core/JsonDecode.h"

#include <glib.h>

#include <array>
#include <memory>

namespace quillet {

ReviewCheck ReviewCheck::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return ReviewCheck{
        required<std::string>(json, "name"),
        required<std::string>(json, "status"),
        optional<std::string>(json, "conclusion"),
        optional<std::string>(json, "url"),
    };
}

nlohmann::json ReviewCheck::toJson() const
{
    nlohmann::json json = {{"name", name}, {"status", status}};
    putOptional(json, "conclusion", conclusion);
    putOptional(json, "url", url);
    return json;
}

bool ReviewCheck::isFailedConclusion(const std::string& conclusion) noexcept
{
    // Matching is exact and case-sensitive: "FAILURE" would not count as failed.
    static constexpr std::array<std::string_view, 6> failed{"failure",         "timed_out",       "cancelled",
                                                            "action_required", "startup_failure", "error"};
    for (const auto name : failed) {
        if (conclusion == name) {
            return true;
        }
    }
    return false;
}

std::string ReviewCheck::symbol() const
{
    // Status decides first, so a conclusion on an unfinished check is ignored. A completed check
    // with "skipped", or with no conclusion, falls through to "minus.circle".
    if (status != "completed") {
        return "clock";
    }
    if (conclusion && isFailedConclusion(*conclusion)) {
        return "xmark.circle.fill";
    }
    if (conclusion && *conclusion == "success") {
        return "checkmark.circle.fill";
    }
    return "minus.circle";
}

std::optional<std::string> ReviewCheck::link() const
{
    if (!url) {
        return std::nullopt;
    }
    struct UriDeleter {
        void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
    };
    // The flag keeps percent escapes undecoded. Text that is not an absolute address gives null,
    // for which unique_ptr runs no deleter.
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(url->c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) {
        return std::nullopt;
    }
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (scheme == nullptr || std::string_view(scheme) != "https" || host == nullptr || *host == '\0') {
        return std::nullopt;
    }
    return *url;
}

} // namespace quillet
