// Stands in for git on the engine's PATH (as a link named "git") so tests can
// count the engine's git runs: appends the arguments of each run as one JSON
// array line to $QUILLET_GIT_RECORD_LOG, then becomes the real git named by
// $QUILLET_GIT_RECORD_REAL with the same arguments.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* log = std::getenv("QUILLET_GIT_RECORD_LOG");
    const char* real = std::getenv("QUILLET_GIT_RECORD_REAL");
    if (!real || real[0] != '/') {
        std::fprintf(stderr, "quillet-git-recorder: QUILLET_GIT_RECORD_REAL must name the real git\n");
        return 127;
    }
    if (log) {
        nlohmann::json args = nlohmann::json::array();
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        // One write per line with O_APPEND: concurrent runs do not interleave.
        const std::string line = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t written = write(fd, line.data(), line.size());
            (void)written;
            close(fd);
        }
    }
    argv[0] = const_cast<char*>(real);
    execv(real, argv);
    std::perror("quillet-git-recorder: execv");
    return 127;
}
