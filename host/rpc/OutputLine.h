#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quillet::host {

// One output line, without its newline: its own text, or a head and a tail
// around a part that other lines share. A large answer that several
// requests asked for at once is held once, however many lines carry it.
struct OutputLine {
    OutputLine() = default;
    // A plain line converts implicitly: most lines are one.
    OutputLine(std::string text) : head(std::move(text)) {}
    OutputLine(std::string head, std::shared_ptr<const std::string> shared, std::string tail)
        : head(std::move(head))
        , shared(std::move(shared))
        , tail(std::move(tail))
    {
    }

    std::size_t size() const { return head.size() + (shared ? shared->size() : 0) + tail.size(); }

    std::string head;
    std::shared_ptr<const std::string> shared; // null for a plain line
    std::string tail;
};

} // namespace quillet::host
