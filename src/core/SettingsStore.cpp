/*
 * Keeps string settings in a GLib key file that is loaded once, on the first valid request, and
 * then served from memory. Reads, changes and removals all check the key and load before touching
 * the key file; changes then rewrite the whole file through save(). A file that could not be read
 * whole sets m_keepAside, which makes the next save() rename it before writing. Loading never
 * writes to disk.
 */
#include "core/SettingsStore.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

namespace quillet {

namespace {

constexpr const char* kGroup = "defaults";

// Frees the GError on every return path. GLib needs the pointer to be null when a call starts, so
// one holder can serve several calls only while none has failed.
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

// The key file starts empty and is never null; nothing is read here.
SettingsStore::SettingsStore(std::string path) : m_path(std::move(path)), m_file(g_key_file_new(), g_key_file_unref)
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
    // The empty test must come first, since front() and back() below need a character. Spaces
    // inside a key are allowed: "a b" passes, " a" does not.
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
    // Set before reading, so a failed load is not tried again and the store goes on with what it
    // has.
    m_loaded = true;
    gchar* contents = nullptr;
    gsize length = 0;
    ErrorHolder holder;
    if (!g_file_get_contents(m_path.c_str(), &contents, &length, &holder.error)) {
        // A missing file is the first run.
        if (!g_error_matches(holder.error, G_FILE_ERROR, G_FILE_ERROR_NOENT)
            && !g_error_matches(holder.error, G_FILE_ERROR, G_FILE_ERROR_NOTDIR)) {
            g_warning("Couldn't read the settings file %s (%s); it is kept aside at the first change.", m_path.c_str(),
                      holder.error->message);
            m_keepAside = true;
        }
        return;
    }
    const std::string text(contents, length);
    g_free(contents);
    // Comments are kept in memory so that they survive the next rewrite of the file. The error is
    // still null here because the read above succeeded.
    if (g_key_file_load_from_data(m_file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, &holder.error)) {
        return;
    }
    // One bad line must not cost every other setting: keep what can be read,
    // and keep the file itself aside before the first change replaces it.
    g_warning("The settings file %s is damaged (%s); its readable entries are used, and it is kept aside at the first "
              "change.",
              m_path.c_str(), holder.error->message);
    m_keepAside = true;
    // Start from an empty key file, so nothing the failed load may have left mixes with the
    // readable lines.
    m_file.reset(g_key_file_new());
    const std::string readable = readableLines(text);
    g_key_file_load_from_data(m_file.get(), readable.data(), readable.size(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

std::string SettingsStore::readableLines(std::string_view text)
{
    // Each group header and each entry is tried on its own; entries count
    // only under a header that was kept, so none moves to another group.
    const auto loads = [](const std::string& lines) {
        // A throwaway key file per attempt keeps one line's failure from affecting the next.
        std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> probe(g_key_file_new(), g_key_file_unref);
        return g_key_file_load_from_data(probe.get(), lines.data(), lines.size(), G_KEY_FILE_NONE, nullptr) != FALSE;
    };
    std::string kept;
    std::string group;
    std::size_t start = 0;
    // For "[defaults]", "a=1", "broken", "b=2", the third line has no "=" and fails its probe, so
    // the other three are kept. The last line needs no line break.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        std::size_t first = 0;
        while (first < line.size() && g_ascii_isspace(line[first])) {
            ++first;
        }
        if (first == line.size() || line[first] == '#') {
            if (g_utf8_validate_len(line.data(), line.size(), nullptr)) {
                kept += line + '\n';
            }
        } else if (line[first] == '[') {
            // A refused header clears the group, so the entries below it are dropped until a good
            // header follows, instead of landing in the previous group.
            group = loads(line + '\n') ? line : std::string();
            if (!group.empty()) {
                kept += line + '\n';
            }
        } else if (!group.empty() && loads(group + '\n' + line + '\n')) {
            kept += line + '\n';
        }
    }
    return kept;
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
    // Loading must come first: save() writes the whole in-memory file, so without it the other
    // settings on disk would be lost.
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
    // Returning here also leaves a damaged file where it is, as only save() moves it.
    if (!g_key_file_has_key(m_file.get(), kGroup, key.c_str(), nullptr)) {
        return true;
    }
    g_key_file_remove_key(m_file.get(), kGroup, key.c_str(), nullptr);
    return save();
}

bool SettingsStore::keepAside()
{
    GDateTime* now = g_date_time_new_now_local();
    gchar* stamp = g_date_time_format(now, "%Y%m%d-%H%M%S");
    g_date_time_unref(now);
    const std::string base = m_path + ".unreadable-" + stamp;
    g_free(stamp);
    std::string aside = base;
    // Two renames within the same second would share a name, so a taken one gets "-2", then "-3";
    // renaming onto an earlier copy would replace it.
    for (int attempt = 2; g_file_test(aside.c_str(), G_FILE_TEST_EXISTS); ++attempt) {
        aside = base + "-" + std::to_string(attempt);
    }
    if (g_rename(m_path.c_str(), aside.c_str()) != 0) {
        // errno is copied at once, before later calls can change it.
        const int code = errno;
        // The file is already gone, so there is nothing left to preserve and writing may go ahead.
        if (code == ENOENT) {
            return true;
        }
        g_warning("Couldn't keep the unreadable settings file %s aside (%s); it is not replaced.", m_path.c_str(),
                  g_strerror(code));
        return false;
    }
    g_warning("The unreadable settings file was kept as %s.", aside.c_str());
    return true;
}

bool SettingsStore::save()
{
    gchar* folder = g_path_get_dirname(m_path.c_str());
    const int made = g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    if (made != 0) {
        return false;
    }
    // The flag is cleared only after the rename succeeded. If it fails, nothing is written and the
    // next change tries again.
    if (m_keepAside) {
        if (!keepAside()) {
            return false;
        }
        m_keepAside = false;
    }
    gsize length = 0;
    gchar* data = g_key_file_to_data(m_file.get(), &length, nullptr);
    ErrorHolder holder;
    // The consistent mode writes a temporary file and renames it into place, so a reader finds the
    // old or the new contents. Mode 0600 keeps the file to its owner, as 0700 does for folders
    // created above.
    const gboolean written = g_file_set_contents_full(m_path.c_str(), data, static_cast<gssize>(length),
                                                      G_FILE_SET_CONTENTS_CONSISTENT, 0600, &holder.error);
    g_free(data);
    return written != FALSE;
}

} // namespace quillet
