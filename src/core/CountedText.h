#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// A count as the page writes it too: digits grouped by threes with commas
// ("39,689"), so the sheets and the page's cards read one format.
inline std::string groupedNumber(std::size_t count)
{
    std::string digits = std::to_string(count);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

// "1 file", "3 files": a count with the word for it in the right number.
inline std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace quillet
