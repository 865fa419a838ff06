// quillet-markdown: parses the Markdown text of a request on its standard
// input (see MarkdownWire) and writes the parse to its standard output. The
// application runs it for every text it does not parse on its main loop and
// ends it when it overruns (see MarkdownProcess).

#include "agent/MarkdownWire.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool writeAll(std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

int main()
{
    // At the application's own priority: the window's main loop is a
    // process of its own now, which a lowered helper would not spare, and
    // on a busy machine a lowered helper would spend its budget of processor
    // time over many seconds, the text shown only then.
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return 1;
        }
    }
    const auto request = quillet::MarkdownWire::readRequest(bytes);
    if (!request) {
        std::fputs("quillet-markdown: the request does not read\n", stderr);
        return 2;
    }
    bool told = true;
    const auto parsed = quillet::ParsedMarkdown::of(request->text, request->files, request->firstID, [&] {
        // What is left is linear in the text: the application gives it more
        // time.
        told = writeAll(std::string_view(&quillet::MarkdownWire::kCmarkDone, 1));
    });
    return told && writeAll(quillet::MarkdownWire::answer(parsed)) ? 0 : 1;
}
