#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The parts of git's output between `separator`s (NUL or newline): a
// separator at the end ends the last part and starts no empty one.
inline std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A value git prints on a line of its own, such as a folder's path: the
// whole output without its final line break. A folder's name may itself
// hold line breaks, spaces or carriage returns, at its end too: a path is
// never cut at a line break or trimmed.
inline std::string soleValue(std::string_view out)
{
    if (out.ends_with('\n'))
        out.remove_suffix(1);
    return std::string(out);
}

// The first line of git's output, without the spaces and carriage return
// that may end it.
inline std::string firstLine(const std::string& text)
{
    auto end = text.find('\n');
    std::string line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace quillet
