/*
 * Places a link named git in a folder that env() puts first on PATH, then reads back the log kept
 * beside it. Each log line is parsed as one JSON array of arguments, and clear() empties the log
 * between measurements.
 */
#include "GitRecorder.h"

#include <nlohmann/json.hpp>

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quillet::test {

GitRecorder::GitRecorder(const std::string& folder) : m_folder(folder), m_log(folder + "/git-runs.jsonl")
{
    // Searches this process's own PATH, which env() leaves unchanged; the path goes into
    // QUILLET_GIT_RECORD_REAL because a lookup by name in the engine's PATH would find the link
    // first.
    gchar* real = g_find_program_in_path("git");
    if (!real)
        throw std::runtime_error("git is not installed");
    m_realGit = real;
    g_free(real);
    g_mkdir_with_parents(m_folder.c_str(), 0700);
    const std::string tool = std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-git-recorder";
    const std::string link = m_folder + "/git";
    if (!g_file_test(link.c_str(), G_FILE_TEST_EXISTS) && symlink(tool.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link the git recorder");
    clear();
}

std::map<std::string, std::string> GitRecorder::env() const
{
    const char* path = g_getenv("PATH");
    return {{"PATH", m_folder + ":" + (path ? path : "/usr/bin:/bin")},
            {"QUILLET_GIT_RECORD_LOG", m_log},
            {"QUILLET_GIT_RECORD_REAL", m_realGit}};
}

std::vector<std::vector<std::string>> GitRecorder::runs() const
{
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line))
        runs.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return runs;
}

void GitRecorder::clear() const
{
    // The temporary stream closes at once, leaving an existing, empty log.
    std::ofstream(m_log, std::ios::trunc);
}

std::size_t GitRecorder::runsWith(const std::string& word) const
{
    std::size_t count = 0;
    // Matches whole arguments, and counts a run once even if the word occurs twice in it.
    for (const auto& args : runs())
        count += std::find(args.begin(), args.end(), word) != args.end() ? 1 : 0;
    return count;
}

} // namespace quillet::test
