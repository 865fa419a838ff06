#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillet::test {

// The offline GitHub-like fixture of tests/fixtures/make-fixture-repo, built
// in a fresh temporary folder: a clone of acme/widgets, its bare origin and
// the matching hosting fixture. `dataDir` is an engine data folder whose
// engine-config.json selects that fixture.
struct FixtureRepo {
    std::string tempDir;      // private temporary folder holding root
    std::string root;         // the builder's output folder
    std::string clone;        // root + "/widgets"
    std::string gadgetsClone; // root + "/gadgets": acme/gadgets, for the browser
    std::string hostingFile;
    std::string dataDir;
    std::map<std::string, std::string> shas; // BASE0, BASE1, C1..C4, HEAD7, P8, P5, G1

    static FixtureRepo create();
    // A copy of `source` (its clones, origin and hosting fixture as they
    // are now) in a fresh temporary folder, pointed at itself. `source`'s
    // engine must not have run: its data folder is copied too.
    static FixtureRepo copyOf(const FixtureRepo& source);
    const std::string& sha(const std::string& name) const { return shas.at(name); }
    // Runs git in the clone (argument list) and returns trimmed stdout.
    std::string git(const std::vector<std::string>& args) const;
    // Another clone of origin, made with `options` (a --filter, a --depth)
    // from origin served over file:// as a hosting service serves it, at
    // root + "/" + name; its origin is named as the fixture clone's is.
    std::string cloneOrigin(const std::string& name, const std::vector<std::string>& options) const;

    // The hosting fixture as the engine reads it on its next request.
    nlohmann::json hosting() const;
    void setHosting(const nlohmann::json& value) const;
    // Makes the hosting fixture's `method` fail or wait as `rule` says (see
    // FixtureBackend).
    void inject(const std::string& method, const nlohmann::json& rule) const;
};

// A FixtureRepo whose temporary folder goes away with it, for tests that
// keep the fixture for one scope only.
class ScopedFixtureRepo {
public:
    ScopedFixtureRepo() : repo(FixtureRepo::create()) {}
    explicit ScopedFixtureRepo(FixtureRepo made) : repo(std::move(made)) {}
    ~ScopedFixtureRepo();
    ScopedFixtureRepo(const ScopedFixtureRepo&) = delete;
    ScopedFixtureRepo& operator=(const ScopedFixtureRepo&) = delete;

    const FixtureRepo repo;
};

} // namespace quillet::test
