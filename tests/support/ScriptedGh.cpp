/*
 * Keeps one temporary folder per object, holding a bin/gh symlink, the rules as script.json and
 * the call log calls.jsonl. Rules go out through the script file, which is rewritten whole on each
 * change, and calls come back by reading the log anew. The two sides share only these files, so
 * the folder must outlive whatever runs with environment().
 */
#include "support/ScriptedGh.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::test {

namespace {

std::string toolPath()
{
    return std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-scripted-gh";
}

} // namespace

ScriptedGh::ScriptedGh()
{
    gchar* dir = g_dir_make_tmp("quillet-gh-XXXXXX", nullptr);
    if (!dir) {
        throw std::runtime_error("no temporary folder for the scripted gh");
    }
    m_dir = dir;
    g_free(dir);
    std::filesystem::create_directory(m_dir + "/bin");
    std::filesystem::create_symlink(toolPath(), m_dir + "/bin/gh");
    std::ofstream(m_dir + "/calls.jsonl").close();
    writeScript();
}

ScriptedGh::~ScriptedGh()
{
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

bool ScriptedGh::built()
{
    return g_file_test(toolPath().c_str(), G_FILE_TEST_IS_EXECUTABLE);
}

std::map<std::string, std::string> ScriptedGh::environment() const
{
    const char* path = g_getenv("PATH");
    // With PATH=/usr/bin this gives <m_dir>/bin:/usr/bin, so gh resolves to the symlink first and
    // other tools still resolve.
    return {{"PATH", m_dir + "/bin:" + (path ? path : "/usr/bin:/bin")},
            {"QUILLET_GH_SCRIPT", m_dir + "/script.json"},
            {"QUILLET_GH_LOG", m_dir + "/calls.jsonl"}};
}

void ScriptedGh::setRules(const nlohmann::json& rules)
{
    m_rules = rules;
    writeScript();
}

void ScriptedGh::addRule(const nlohmann::json& rule)
{
    m_rules.push_back(rule);
    writeScript();
}

void ScriptedGh::writeScript() const
{
    // Replaced in one step: a gh started meanwhile reads the old or the new.
    const std::string temp = m_dir + "/script.json.tmp";
    // The unnamed stream closes at the end of this statement, so the text is flushed before the
    // rename.
    std::ofstream(temp) << nlohmann::json{{"rules", m_rules}}.dump();
    std::filesystem::rename(temp, m_dir + "/script.json");
}

std::vector<nlohmann::json> ScriptedGh::calls() const
{
    std::vector<nlohmann::json> calls;
    std::ifstream in(m_dir + "/calls.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // Parsing without exceptions lets a blank or half-written line be skipped.
        auto call = nlohmann::json::parse(line, nullptr, false);
        if (!call.is_discarded()) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

std::vector<nlohmann::json> ScriptedGh::callsWith(const nlohmann::json& args) const
{
    std::vector<nlohmann::json> matching;
    for (auto& call : calls()) {
        // Array equality counts order and length: ["pr","view"] does not match ["pr","view","7"].
        if (call["args"] == args) {
            matching.push_back(std::move(call));
        }
    }
    return matching;
}

std::string ScriptedGh::recorded(const std::string& name)
{
    // A file that can't be opened yields an empty string, not an error.
    std::ifstream in(std::string(QUILLET_TEST_DATA_DIR) + "/hosting/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace quillet::test
