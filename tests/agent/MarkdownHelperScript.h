#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillet::test {

// Has this process's Markdown views parse with a helper running `script`
// (by /bin/sh), written into `folder`; with an empty script, with a helper
// that is not there.
inline void useMarkdownHelperScript(const std::filesystem::path& folder, const std::string& script)
{
    const std::filesystem::path helper = folder / "quillet-markdown";
    if (!script.empty()) {
        std::ofstream(helper) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    }
    g_setenv("QUILLET_MARKDOWN_HELPER", helper.c_str(), TRUE);
}

} // namespace quillet::test
