#pragma once

// A fresh folder under TMPDIR for one test, removed with all it holds when
// the test ends. A fixture member: a folder that cannot be made fails the
// test before its body runs.

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillet::test {

class TempFolder {
public:
    // `pattern` names the folder, its "XXXXXX" replaced (g_dir_make_tmp).
    explicit TempFolder(const char* pattern = "quillet-test-XXXXXX")
    {
        gchar* made = g_dir_make_tmp(pattern, nullptr);
        if (made == nullptr) {
            throw std::runtime_error(std::string("could not make a temporary folder ") + pattern);
        }
        m_path = made;
        g_free(made);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace quillet::test
