// git's reasons for failing in a clone, as sentences for the reviewer. git
// runs under LC_ALL=C, so its messages are its English ones.

#include "git/CloneFaults.h"

#include "git/SplitText.h"

#include <glib.h>

#include <array>

namespace quillet {

namespace {

// What the system says when git cannot write a file of the clone.
constexpr std::array<std::string_view, 4> kUnwritable{"Read-only file system", "Permission denied",
                                                      "No space left on device", "Disk quota exceeded"};

std::string_view withoutCarriageReturn(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// The folder a message names after `lead`, up to `end` (or the line's end).
std::optional<std::string> namedAfter(std::string_view line, std::string_view lead, std::string_view end = {})
{
    const std::size_t at = line.find(lead);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(at + lead.size());
    if (!end.empty()) {
        const std::size_t stop = rest.rfind(end);
        if (stop == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(0, stop);
    }
    return std::string(rest);
}

} // namespace

std::optional<std::string> cloneFault(std::string_view gitErr)
{
    for (std::string_view line : splitAt(gitErr, '\n')) {
        line = withoutCarriageReturn(line);
        // git names an alternate it cannot find in either of two ways.
        std::optional<std::string> borrowed = namedAfter(line, "unable to normalize alternate object path: ");
        if (!borrowed)
            borrowed = namedAfter(line, "object directory ", " does not exist; check .git/objects/info/alternates");
        if (borrowed)
            return ": it takes objects from " + *borrowed
                + " (as its .git/objects/info/alternates says), and that folder is gone. Put the repository "
                  "back there, or write its new place into that file.";
    }
    for (std::string_view line : splitAt(gitErr, '\n')) {
        line = withoutCarriageReturn(line);
        for (std::string_view reason : kUnwritable)
            if (line.ends_with(std::string(": ") + std::string(reason)))
                return ", which cannot be written: " + std::string(reason) + ".";
    }
    return std::nullopt;
}

std::string notACloneReason(std::string_view gitErr, const std::string& path)
{
    for (std::string_view line : splitAt(gitErr, '\n')) {
        line = withoutCarriageReturn(line);
        if (line.find("must be run in a work tree") != std::string_view::npos)
            return path + " is a bare repository: choose a clone with a working tree.";
        if (auto owned = namedAfter(line, "detected dubious ownership in repository at '", "'")) {
            // The command is copied into a shell: the path is one word there
            // whatever spaces or quotes it holds.
            gchar* quoted = g_shell_quote(owned->c_str());
            std::string advice = "git refuses the clone at " + *owned
                + " because another user owns it. If you trust it, run git config --global --add safe.directory "
                + quoted + ", then add it again.";
            g_free(quoted);
            return advice;
        }
    }
    return path + " is not a git clone.";
}

} // namespace quillet
