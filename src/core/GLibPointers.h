#pragma once

// Owning pointers for the GLib values a function holds while it works.

#include <glib.h>

#include <memory>

namespace quillet {

struct GFreeDeleter {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
struct RegexDeleter {
    void operator()(GRegex* regex) const noexcept { g_regex_unref(regex); }
};
struct MatchDeleter {
    void operator()(GMatchInfo* match) const noexcept { g_match_info_free(match); }
};
struct UriDeleter {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

// A text GLib returned for its caller to free.
using GText = std::unique_ptr<gchar, GFreeDeleter>;
using RegexPtr = std::unique_ptr<GRegex, RegexDeleter>;
using MatchPtr = std::unique_ptr<GMatchInfo, MatchDeleter>;
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

} // namespace quillet
