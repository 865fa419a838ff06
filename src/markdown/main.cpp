// quillet-markdown: parses the Markdown text of each request on its
// standard input (see MarkdownWire) and writes the parse to its standard
// output. The application keeps it for every text it does not parse on its
// main loop and ends it when a parse overruns (see MarkdownProcess).

#include "agent/MarkdownWire.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// Reads `size` bytes; false at the end of the input or on an error.
bool readAll(std::string& bytes, std::size_t size)
{
    bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t done = read(STDIN_FILENO, bytes.data() + got, size - got);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(done);
    }
    return true;
}

std::string lengthOf(std::size_t size)
{
    std::string bytes(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(size) >> (8 * i)) & 0xFF);
    }
    return bytes;
}

} // namespace

// Serves requests until its input ends: each is its length in 8 bytes,
// least significant first, and the request (see MarkdownWire); each answer
// is kCmarkDone, the answer's length and the answer.
int main()
{
    // At the application's own priority: the window's main loop is a
    // process of its own, which a lowered helper would not spare, and on a
    // busy machine a lowered helper would spend its budget of processor time
    // over many seconds, the text shown only then.
    std::string length;
    std::string bytes;
    while (readAll(length, 8)) {
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            size |= std::uint64_t(static_cast<unsigned char>(length[i])) << (8 * i);
        }
        if (!readAll(bytes, size)) {
            return 1;
        }
        const auto request = quillet::MarkdownWire::readRequest(bytes);
        if (!request) {
            std::fputs("quillet-markdown: the request does not read\n", stderr);
            return 2;
        }
        bool told = true;
        const auto parsed = quillet::ParsedMarkdown::of(request->text, request->files, request->firstID, [&] {
            // What is left is linear in the text: the application gives it
            // more time.
            told = writeAll(std::string_view(&quillet::MarkdownWire::kCmarkDone, 1));
        });
        // The records are written from where they are kept: tens of
        // megabytes for a long answer naming files often, copied whole
        // into an answer before.
        const std::string head = quillet::MarkdownWire::answerHead(parsed);
        const std::string_view records = parsed.blocks.records();
        if (!told || !writeAll(lengthOf(head.size() + records.size())) || !writeAll(head) || !writeAll(records)) {
            return 1;
        }
    }
    return 0;
}
