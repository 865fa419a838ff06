#pragma once

#include <array>

namespace quillet {

// The changed-file sidebar's filter, in the order it is offered.
enum class FileReviewFilter { all, unviewed };

inline constexpr std::array<FileReviewFilter, 2> allFileReviewFilters
    = {FileReviewFilter::all, FileReviewFilter::unviewed};

// "All" or "Unviewed".
inline const char* toString(FileReviewFilter filter)
{
    return filter == FileReviewFilter::all ? "All" : "Unviewed";
}

} // namespace quillet
