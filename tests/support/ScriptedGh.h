#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace quillet::test {

// The scripted `gh` of tests/tools/quillet-scripted-gh, linked as "gh" into a
// private folder: put environment() into the engine's environment and the
// engine's real GitHub backend runs it instead of GitHub's client. Rules
// are read on every call, so a test may change them between requests.
class ScriptedGh {
public:
    ScriptedGh();
    ~ScriptedGh();
    ScriptedGh(const ScriptedGh&) = delete;
    ScriptedGh& operator=(const ScriptedGh&) = delete;

    static bool built();

    // PATH with the folder first, and where the script and the log are.
    std::map<std::string, std::string> environment() const;

    void setRules(const nlohmann::json& rules);
    void addRule(const nlohmann::json& rule);
    // Every call so far, in order: {"args", "stdin", "rule"} ("rule" -1 for
    // a call no rule answered).
    std::vector<nlohmann::json> calls() const;
    // The calls whose arguments are exactly `args`.
    std::vector<nlohmann::json> callsWith(const nlohmann::json& args) const;

    // A recorded GitHub answer from tests/data/hosting.
    static std::string recorded(const std::string& name);

private:
    void writeScript() const;

    std::string m_dir;
    nlohmann::json m_rules = nlohmann::json::array();
};

} // namespace quillet::test
