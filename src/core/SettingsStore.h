#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GKeyFile GKeyFile;

namespace quillet {

// The application's user defaults: string values by key in one key file,
// $XDG_CONFIG_HOME/com.dornfeld.quillet/settings.ini, group "defaults".
//
// The file is read on first use, not on construction, so an instance that is
// never asked reads nothing (verification runs rely on that). Every change
// rewrites the whole file atomically, so a crash never leaves half a file.
// A damaged file still yields the entries that can be read, and is renamed
// to "<name>.unreadable-<date>-<time>" (with a warning in the log) before
// the first change writes a new one, so nothing is lost silently.
class SettingsStore {
public:
    explicit SettingsStore(std::string path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The process-wide store on the user's configuration folder.
    static SettingsStore& shared();
    static std::string defaultPath();

    const std::string& path() const noexcept { return m_path; }

    // Absent when the key was never set, is not a valid key name, or its
    // line of the file cannot be read.
    std::optional<std::string> get(const std::string& key);
    // False when the key name is not valid or the file cannot be written;
    // the in-memory value is kept either way for the rest of the run.
    bool set(const std::string& key, const std::string& value);
    // Removing a key that is not there succeeds without writing.
    bool remove(const std::string& key);

    // Key names come from outside data (repository ids, agent ids), so
    // names the key-file format cannot hold are refused rather than
    // corrupting the file.
    static bool isValidKey(const std::string& key);

private:
    // The lines of a damaged key file that it can hold on their own:
    // comments, valid group headers, and valid entries under them.
    static std::string readableLines(std::string_view text);
    void ensureLoaded();
    bool save();
    // Renames the file that could not be read whole; false when it is
    // still in the way.
    bool keepAside();

    std::string m_path;
    std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> m_file;
    bool m_loaded = false;
    // The file on disk could not be read whole and must not be overwritten
    // before it is renamed.
    bool m_keepAside = false;
};

} // namespace quillet
