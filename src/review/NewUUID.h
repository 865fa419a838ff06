#pragma once

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace quillet {

// A fresh random UUID in its 36-character form with upper-case hex digits.
// Stale-result tokens and the ids inside derived scope keys use this form, so
// a token can be put into a key without converting it.
inline std::string newUUID()
{
    gchar* raw = g_uuid_string_random();
    std::string text(raw);
    g_free(raw);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace quillet
