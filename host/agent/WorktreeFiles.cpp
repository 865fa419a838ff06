#include "agent/WorktreeFiles.h"

#include <glib.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quillet::host {

namespace {

// Larger files are no review material and would only fill the agent's
// context.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

constexpr char kOutside[] = "Only files of the pull request's checkout can be read.";

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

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

// `path` below `root`, or nothing when it does not start there.
std::optional<std::string> below(const std::string& root, const std::string& path)
{
    if (root.empty()) {
        return std::nullopt;
    }
    const std::string prefix = root.back() == '/' ? root : root + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    return path.substr(prefix.size());
}

// Without openat2: one component at a time, never following a link. Links
// inside the checkout are refused here, where openat2 would follow them.
int openBeneathByWalking(int root, const std::string& relative, int flags)
{
    std::vector<std::string> parts;
    gchar** split = g_strsplit(relative.c_str(), "/", -1);
    for (gchar** part = split; *part != nullptr; ++part) {
        const std::string name(*part);
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            g_strfreev(split);
            errno = EXDEV;
            return -1;
        }
        parts.push_back(name);
    }
    g_strfreev(split);
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    int dir = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) {
        return -1;
    }
    const int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW);
    ::close(dir);
    return fd;
}

// Opens `relative` for reading below the folder `root`, in one step the
// kernel checks: no component, link or ".." may lead out of it.
int openBeneath(int root, const std::string& relative)
{
    // Not blocking on a FIFO or device the agent named: those are refused
    // once opened.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    open_how how{};
    how.flags = std::uint64_t(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return int(fd);
    }
    return openBeneathByWalking(root, relative, flags);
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

WorktreeRead refused(std::string why)
{
    return WorktreeRead{false, {}, std::move(why)};
}

} // namespace

WorktreeRead readWorktreeFile(const std::string& worktree, const nlohmann::json& params)
{
    const auto path = params.is_object() ? params.find("path") : params.end();
    if (!params.is_object() || path == params.end() || !path->is_string()
        || !g_path_is_absolute(path->get_ref<const std::string&>().c_str())) {
        return refused("The path must be an absolute path inside the pull request's checkout.");
    }
    const std::string& file = path->get_ref<const std::string&>();
    // The agent may name the checkout by the path it was given or by that
    // path with its links resolved; either way the rest is looked up
    // beneath the checkout's own folder.
    std::optional<std::string> relative = below(worktree, file);
    if (!relative) {
        relative = below(resolved(worktree), file);
    }
    if (!relative) {
        return refused(kOutside);
    }
    const Descriptor root(::open(worktree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) {
        return refused("The pull request's checkout is gone.");
    }
    const Descriptor opened(openBeneath(root.fd, *relative));
    struct stat info {};
    if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return refused(kOutside);
    }
    if (std::uint64_t(info.st_size) > kMaxFileBytes) {
        return refused("The file is larger than 8 MiB.");
    }
    // The size was checked on this very file; one that grows meanwhile is
    // still read no further than the limit.
    std::string text;
    text.resize(std::size_t(info.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (size > kMaxFileBytes) {
                return refused("The file is larger than 8 MiB.");
            }
            text.resize(std::min(text.size() * 2, kMaxFileBytes + 1));
        }
        const ssize_t n = ::read(opened.fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return refused("The file could not be read.");
        }
        if (n == 0) {
            break;
        }
        size += std::size_t(n);
    }
    if (size > kMaxFileBytes) {
        return refused("The file is larger than 8 MiB.");
    }
    text.resize(size);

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
    WorktreeRead read{true, valid, {}};
    g_free(valid);
    return read;
}

} // namespace quillet::host
