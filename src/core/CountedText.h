#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// "1 file", "3 files": a count with the word for it in the right number.
inline std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace quillet
