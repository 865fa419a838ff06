#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {

// Records every git run of an engine started with `env()`: a folder holding
// a link named "git" to the recording tool goes first on the engine's PATH
// (the engine looks git up in its PATH once and runs it by absolute path).
class GitRecorder {
public:
    // `folder` is created if missing and holds the link and the log.
    explicit GitRecorder(const std::string& folder);

    // Environment entries that route the engine's git through the recorder.
    std::map<std::string, std::string> env() const;
    // The arguments of every run since the last clear, in start order.
    std::vector<std::vector<std::string>> runs() const;
    // How many of those runs have `word` among their arguments.
    std::size_t runsWith(const std::string& word) const;
    void clear() const;

private:
    std::string m_folder;
    std::string m_log;
    std::string m_realGit;
};

} // namespace quillet::test
