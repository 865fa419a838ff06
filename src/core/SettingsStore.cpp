#include "core/SettingsStore.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace quillet {

namespace {

constexpr const char* kGroup = "defaults";

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
};

} // namespace

SettingsStore::SettingsStore(std::string path)
    : m_path(std::move(path)), m_file(g_key_file_new(), g_key_file_unref)
{
}

SettingsStore::~SettingsStore() = default;

SettingsStore& SettingsStore::shared()
{
    static SettingsStore store(defaultPath());
    return store;
}

std::string SettingsStore::defaultPath()
{
    gchar* path = g_build_filename(g_get_user_config_dir(), "com.dornfeld.quillet", "settings.ini", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

bool SettingsStore::isValidKey(const std::string& key)
{
    if (key.empty() || !g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) {
        return false;
    }
    if (g_ascii_isspace(key.front()) || g_ascii_isspace(key.back())) {
        return false;
    }
    // '=' separates key from value, line breaks end entries, '[' and ']'
    // mark groups and locales, '#' starts a comment when leading.
    if (key.front() == '#') {
        return false;
    }
    for (char c : key) {
        if (c == '=' || c == '\n' || c == '\r' || c == '[' || c == ']' || c == '\0') {
            return false;
        }
    }
    return true;
}

void SettingsStore::ensureLoaded()
{
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    ErrorHolder holder;
    if (!g_key_file_load_from_file(m_file.get(), m_path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &holder.error)) {
        // A missing file is the first run. An unreadable one starts empty;
        // it is replaced only when a value is written.
        m_file.reset(g_key_file_new());
    }
}

std::optional<std::string> SettingsStore::get(const std::string& key)
{
    if (!isValidKey(key)) {
        return std::nullopt;
    }
    ensureLoaded();
    ErrorHolder holder;
    gchar* value = g_key_file_get_string(m_file.get(), kGroup, key.c_str(), &holder.error);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string result = value;
    g_free(value);
    return result;
}

bool SettingsStore::set(const std::string& key, const std::string& value)
{
    if (!isValidKey(key) || !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)
        || value.find('\0') != std::string::npos) {
        return false;
    }
    ensureLoaded();
    g_key_file_set_string(m_file.get(), kGroup, key.c_str(), value.c_str());
    return save();
}

bool SettingsStore::remove(const std::string& key)
{
    if (!isValidKey(key)) {
        return false;
    }
    ensureLoaded();
    if (!g_key_file_has_key(m_file.get(), kGroup, key.c_str(), nullptr)) {
        return true;
    }
    g_key_file_remove_key(m_file.get(), kGroup, key.c_str(), nullptr);
    return save();
}

bool SettingsStore::save()
{
    gchar* folder = g_path_get_dirname(m_path.c_str());
    const int made = g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    if (made != 0) {
        return false;
    }
    gsize length = 0;
    gchar* data = g_key_file_to_data(m_file.get(), &length, nullptr);
    ErrorHolder holder;
    const gboolean written = g_file_set_contents_full(m_path.c_str(), data, static_cast<gssize>(length),
        G_FILE_SET_CONTENTS_CONSISTENT, 0600, &holder.error);
    g_free(data);
    return written != FALSE;
}

} // namespace quillet
