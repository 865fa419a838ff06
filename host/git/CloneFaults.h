#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// What git's own messages of a failed run say is wrong with the clone
// itself, rather than with its remote: as the end of a sentence
// that names the clone, such as ", which cannot be written: Read-only file
// system." Nullopt when they say neither that git could not write into the
// clone nor that a repository it takes objects from is gone.
std::optional<std::string> cloneFault(std::string_view gitErr);

// Why the folder `path` cannot be added, from git's messages when it found
// no work tree there: a bare repository, a clone git refuses over its
// owner, or no clone at all.
std::string notACloneReason(std::string_view gitErr, const std::string& path);

} // namespace quillet
