#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GKeyFile GKeyFile;

namespace quillet {

// The application's user defaults: string values by key in one key file,
// $XDG_CONFIG_HOME/com.dornfeld.quillet/settings.ini, group "defaults".
//
// The file is read on first use, not on construction, so an instance that is
// never asked reads nothing (verification runs rely on that). Every change
// rewrites the whole file atomically, so a crash never leaves half a file.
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

    // Absent when the key was never set, is not a valid key name, or the
    // file cannot be read.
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
    void ensureLoaded();
    bool save();

    std::string m_path;
    std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> m_file;
    bool m_loaded = false;
};

} // namespace quillet
