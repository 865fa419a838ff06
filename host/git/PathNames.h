#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct GitDiffEntry;

// The names the engine gives the files of a diff. git names a file by its
// bytes, while every request, record and stored row names it by UTF-8 text.
// A name that is valid UTF-8 is used as it is. Any other is shown with each
// byte that is not part of a UTF-8 character written as \xHH (two lower-case
// hex digits) and each backslash doubled, so that the text reads back to
// exactly its bytes and two such files never share a name. Should another
// file of the same diff really be called by that text, the shown name takes
// the suffix \1 (then \2, ...): a backslash before a digit is no escape, so
// the suffixed name is no other file's either.
namespace PathNames {

// The shown name of git's `bytes`, with the given suffix number (0: none).
std::string shown(std::string_view bytes, int suffix = 0);
// The bytes a shown name with escapes stands for, or nullopt when `name`
// is no such name (it has no escape of a byte outside UTF-8, or a
// malformed one).
std::optional<std::string> bytesOf(std::string_view name);
// Gives every path and old path of `entries` (still git's bytes) the name
// to show, keeping git's bytes beside the names that differ from them.
void nameEntries(std::vector<GitDiffEntry>& entries);

// git's C-style quoting of `prefix` + `path` in patch headers, with
// core.quotePath off: bytes above 0x7f stay as they are.
std::string quoted(const std::string& prefix, const std::string& path);
// A patch section of `entry` with the lines that name its files (the
// header, "---"/"+++", rename and copy lines, "Binary files") naming them
// by their shown names instead of git's bytes.
std::string withShownNames(std::string_view section, const GitDiffEntry& entry);
// As withShownNames for every section of `patch`, a patch of `entry` alone.
std::string patchWithShownNames(std::string_view patch, const GitDiffEntry& entry);

} // namespace PathNames

} // namespace quillet
