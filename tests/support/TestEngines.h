#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quillet::test {

// The real engine as built beside the application, and whether it is there.
std::string hostEnginePath();
bool hostEngineBuilt();

// The scripted fake engine the tests start.
std::string fakeEnginePath();

// Every request line the fake engine received in its data folder, parsed, in
// order; a line that is not JSON is kept as a discarded value.
std::vector<nlohmann::json> fakeEngineRequests(const std::string& dataDir);

// The method of each request, "?" where it names none.
std::vector<std::string> methodsOf(const std::vector<nlohmann::json>& requests);

} // namespace quillet::test
