// The real engine behind a gate that refuses some writes, for the tests of
// the self-checks: an application started with this program in place of
// "quillet-host" talks to the real engine, except that the requests whose
// method is named in $QUILLET_REFUSED_METHODS (comma separated) are answered
// here with a refusal (kind "validation") and never reach the engine.
//
// $QUILLET_GATED_ENGINE is the real engine's path; it gets this program's
// arguments. Standard error is the engine's own. The program ends when the
// engine's output ends, with the engine's exit status.

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

std::mutex outputLock;

void writeAll(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Our standard output carries whole lines from two threads.
void writeLine(const std::string& line)
{
    const std::lock_guard<std::mutex> hold(outputLock);
    writeAll(STDOUT_FILENO, line + "\n");
}

std::set<std::string> refusedMethods()
{
    std::set<std::string> methods;
    const char* list = std::getenv("QUILLET_REFUSED_METHODS");
    std::stringstream stream(list != nullptr ? list : "");
    for (std::string method; std::getline(stream, method, ',');) {
        if (!method.empty()) {
            methods.insert(method);
        }
    }
    return methods;
}

// Calls `line` for every complete line read from `fd` until it ends.
template <class OnLine>
void readLines(int fd, OnLine line)
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(count));
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            line(buffer.substr(0, end));
            buffer.erase(0, end + 1);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* engine = std::getenv("QUILLET_GATED_ENGINE");
    if (engine == nullptr) {
        writeAll(STDERR_FILENO, "QUILLET_GATED_ENGINE is not set\n");
        return 2;
    }
    int toEngine[2];
    int fromEngine[2];
    if (::pipe(toEngine) != 0 || ::pipe(fromEngine) != 0) {
        return 2;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toEngine[0], STDIN_FILENO);
        ::dup2(fromEngine[1], STDOUT_FILENO);
        ::close(toEngine[0]);
        ::close(toEngine[1]);
        ::close(fromEngine[0]);
        ::close(fromEngine[1]);
        std::vector<char*> arguments{const_cast<char*>(engine)};
        for (int i = 1; i < argc; ++i) {
            arguments.push_back(argv[i]);
        }
        arguments.push_back(nullptr);
        ::execv(engine, arguments.data());
        ::_exit(127);
    }
    ::close(toEngine[0]);
    ::close(fromEngine[1]);

    const std::set<std::string> refused = refusedMethods();
    std::thread requests([&] {
        readLines(STDIN_FILENO, [&](const std::string& line) {
            const json request = json::parse(line, nullptr, false);
            if (request.is_object() && request.contains("id") && refused.contains(request.value("method", ""))) {
                writeLine(json{{"jsonrpc", "2.0"},
                               {"id", request["id"]},
                               {"error",
                                {{"code", -32000},
                                 {"message", "The engine refused this write."},
                                 {"data", {{"kind", "validation"}}}}}}
                              .dump());
                return;
            }
            writeAll(toEngine[1], line + "\n");
        });
        // The application let go: so does the engine.
        ::close(toEngine[1]);
    });
    requests.detach();

    readLines(fromEngine[0], writeLine);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
