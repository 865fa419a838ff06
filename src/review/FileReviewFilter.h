#pragma once

#include <array>
#include <optional>
#include <string>

namespace quillet {

// The changed-file sidebar's filter, in the order it is offered.
enum class FileReviewFilter { all, unviewed };

inline constexpr std::array<FileReviewFilter, 2> allFileReviewFilters = {FileReviewFilter::all,
                                                                         FileReviewFilter::unviewed};

// "All" or "Unviewed".
inline const char* toString(FileReviewFilter filter)
{
    return filter == FileReviewFilter::all ? "All" : "Unviewed";
}

inline std::optional<FileReviewFilter> fileReviewFilterFromString(const std::string& text)
{
    if (text == "All") {
        return FileReviewFilter::all;
    }
    if (text == "Unviewed") {
        return FileReviewFilter::unviewed;
    }
    return std::nullopt;
}

} // namespace quillet
