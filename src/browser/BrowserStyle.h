#pragma once

namespace quillet {

// The browser's few drawn details (badges, chips, signal and draft colours,
// the search row), installed once per display.
void installBrowserStyle();

// Icons of the Adwaita theme, picked by meaning.
namespace BrowserIcons {
inline constexpr const char* pullRequest = "mail-send-receive-symbolic";
inline constexpr const char* windowOpen = "media-record-symbolic";
inline constexpr const char* allRepositories = "view-list-symbolic";
inline constexpr const char* folder = "folder-symbolic";
inline constexpr const char* add = "list-add-symbolic";
inline constexpr const char* actions = "view-more-symbolic";
inline constexpr const char* link = "insert-link-symbolic";
inline constexpr const char* number = "input-dialpad-symbolic";
inline constexpr const char* refresh = "view-refresh-symbolic";
inline constexpr const char* search = "system-search-symbolic";
inline constexpr const char* clearSearch = "edit-clear-symbolic";
inline constexpr const char* filter = "view-list-bullet-symbolic";
inline constexpr const char* sort = "view-sort-descending-symbolic";
inline constexpr const char* removeChip = "window-close-symbolic";
inline constexpr const char* empty = "edit-find-symbolic";
inline constexpr const char* ready = "emblem-ok-symbolic";
inline constexpr const char* notReady = "radio-symbolic";
inline constexpr const char* addFolder = "folder-new-symbolic";
} // namespace BrowserIcons

} // namespace quillet
