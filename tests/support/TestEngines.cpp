/*
 * Locates the engines in directories given by macros, and turns the fake engine's log back into
 * JSON and method names that tests can compare.
 */
#include "support/TestEngines.h"

#include <glib.h>

#include <fstream>

namespace quillet::test {

std::string hostEnginePath()
{
    return std::string(QUILLET_TEST_BIN_DIR) + "/quillet-host";
}

bool hostEngineBuilt()
{
    return g_file_test(hostEnginePath().c_str(), G_FILE_TEST_IS_EXECUTABLE);
}

std::string fakeEnginePath()
{
    return std::string(QUILLET_TEST_TOOLS_DIR) + "/quillet-fake-engine";
}

std::vector<nlohmann::json> fakeEngineRequests(const std::string& dataDir)
{
    std::vector<nlohmann::json> requests;
    // A file that cannot be opened ends the loop at once, so the result is empty, as for no
    // requests.
    std::ifstream in(dataDir + "/received.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            requests.push_back(nlohmann::json::parse(line, nullptr, false));
        }
    }
    return requests;
}

std::vector<std::string> methodsOf(const std::vector<nlohmann::json>& requests)
{
    std::vector<std::string> methods;
    methods.reserve(requests.size());
    for (const auto& request : requests) {
        // value() throws on anything but an object, so discarded lines and arrays are caught
        // first.
        methods.push_back(request.is_object() ? request.value("method", "?") : "?");
    }
    return methods;
}

} // namespace quillet::test
