#include "agent/WorktreeFiles.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>

namespace quillet::host {

namespace {

// Larger files are no review material and would only fill the agent's
// context.
constexpr gsize kMaxFileBytes = 8 * 1024 * 1024;

std::string resolved(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string out(real);
    std::free(real);
    return out;
}

std::int64_t positive(const nlohmann::json& params, const char* key)
{
    const auto it = params.find(key);
    if (it == params.end() || !it->is_number_integer()) {
        return 0;
    }
    const auto value = it->get<std::int64_t>();
    return value > 0 ? value : 0;
}

} // namespace

bool isInsideFolder(const std::string& root, const std::string& path)
{
    const std::string base = resolved(root);
    const std::string target = resolved(path);
    return !base.empty() && !target.empty() && target.size() > base.size() && target.rfind(base + "/", 0) == 0;
}

bool readWorktreeFile(const std::string& worktree, const nlohmann::json& params, std::string& content,
                      std::string& refusal)
{
    const auto path = params.is_object() ? params.find("path") : params.end();
    if (!params.is_object() || path == params.end() || !path->is_string()
        || !g_path_is_absolute(path->get_ref<const std::string&>().c_str())) {
        refusal = "The path must be an absolute path inside the pull request's checkout.";
        return false;
    }
    const std::string& file = path->get_ref<const std::string&>();
    if (!isInsideFolder(worktree, file) || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
        refusal = "Only files of the pull request's checkout can be read.";
        return false;
    }
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
        refusal = "The file could not be read.";
        return false;
    }
    if (size > kMaxFileBytes) {
        g_free(data);
        refusal = "The file is larger than 8 MiB.";
        return false;
    }
    std::string text(data, size);
    g_free(data);
    const std::int64_t line = positive(params, "line");
    const std::int64_t limit = positive(params, "limit");
    if (line > 1 || limit > 0) {
        std::size_t start = 0;
        for (std::int64_t n = 1; n < line && start != std::string::npos; ++n) {
            start = text.find('\n', start);
            start = start == std::string::npos ? start : start + 1;
        }
        if (start == std::string::npos) {
            text.clear();
        } else {
            std::size_t end = start;
            for (std::int64_t n = 0; limit > 0 && n < limit && end != std::string::npos; ++n) {
                end = text.find('\n', end);
                end = end == std::string::npos ? end : end + 1;
            }
            text = text.substr(start, limit > 0 && end != std::string::npos ? end - start : std::string::npos);
        }
    }
    // JSON carries text only; anything else is replaced, not refused.
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    content = valid;
    g_free(valid);
    return true;
}

} // namespace quillet::host
