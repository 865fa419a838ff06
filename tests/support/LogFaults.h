#pragma once

// The warnings GTK logs for a fault of the program, not of its
// surroundings, which fail a test like a critical does: a widget drawn
// without an allocation (GTK skips drawing it) and a widget finalized while
// it still holds children (they are leaked, parentless).

#include <array>
#include <string>
#include <string_view>

namespace quillet::test {

struct LogFaultPattern {
    // Both occur in the message, in this order.
    std::string_view opening;
    std::string_view closing;
};

inline constexpr std::array<LogFaultPattern, 2> kGtkFaultWarnings{{
    {"Trying to snapshot ", "without a current allocation"},
    {"Finalizing ", "but it still has children left"},
}};

// Where `text` (a message, or a program's whole output) holds such a
// warning: its first line that does, or an empty text.
inline std::string gtkFaultWarningIn(std::string_view text)
{
    for (const auto& pattern : kGtkFaultWarnings) {
        for (auto at = text.find(pattern.opening); at != std::string_view::npos;
             at = text.find(pattern.opening, at + 1)) {
            const auto lineStart = text.rfind('\n', at);
            const auto begin = lineStart == std::string_view::npos ? 0 : lineStart + 1;
            const auto lineEnd = text.find('\n', at);
            const auto line = text.substr(begin, lineEnd == std::string_view::npos ? text.npos : lineEnd - begin);
            if (line.find(pattern.closing, at - begin) != std::string_view::npos) {
                return std::string(line);
            }
        }
    }
    return {};
}

} // namespace quillet::test
