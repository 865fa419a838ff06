/*
 * Turns the bytes git uses for file names into UTF-8 text and back, and puts the text names into
 * patch headers. nameEntries() looks at a whole diff at once, because a name is free only if no
 * other file of that diff has it as its real name. withShownNames() then rebuilds the header
 * tokens git wrote from an entry's git names and swaps them for the shown ones. Both directions
 * rest on escaped(): bytesOf() accepts a name only if escaping the decoded bytes gives the same
 * text again.
 */
#include "git/PathNames.h"

#include "git/Git.h"

#include <glib.h>

#include <cstdio>
#include <map>
#include <set>

namespace quillet::PathNames {

namespace {

// A NUL byte fails this check as well, so a valid name holds none.
bool isUtf8(std::string_view bytes)
{
    return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

// Each round copies the longest valid run, doubling its backslashes, then writes the one byte that
// stopped the validation as an escape and resumes after it. The bytes 61 ff 62 become a\xffb. At
// least one byte is consumed per round, so the loop ends.
std::string escaped(std::string_view bytes, int suffix)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char* end = nullptr;
        g_utf8_validate_len(bytes.data() + pos, bytes.size() - pos, &end);
        for (const char* c = bytes.data() + pos; c < end; ++c) {
            if (*c == '\\')
                out.push_back('\\');
            out.push_back(*c);
        }
        pos = std::size_t(end - bytes.data());
        if (pos < bytes.size()) {
            // An escape is four characters and the terminator. The cast to unsigned char keeps a
            // byte such as 0xff from being widened as a negative number and printed with eight
            // digits.
            char byte[8];
            std::snprintf(byte, sizeof byte, "\\x%02x", unsigned(static_cast<unsigned char>(bytes[pos])));
            out += byte;
            ++pos;
        }
    }
    if (suffix > 0)
        out += "\\" + std::to_string(suffix);
    return out;
}

// Returns -1 for upper-case digits too, since escaped() writes lower-case ones only.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One line of a section with the path token after `prefix` swapped, when
// the line names it exactly so.
bool swapToken(std::string& line, std::string_view prefix, const std::string& from, const std::string& to)
{
    // The prefix test must come first: compare() throws when its position lies past the end of the
    // line. What follows the token, such as the line break, is kept.
    if (!line.starts_with(prefix) || line.compare(prefix.size(), from.size(), from) != 0)
        return false;
    line.replace(prefix.size(), from.size(), to);
    return true;
}

} // namespace

std::string shown(std::string_view bytes, int suffix)
{
    // A suffix above 0 forces the escaped form even on valid UTF-8, because only that form can
    // carry it.
    if (suffix == 0 && isUtf8(bytes))
        return std::string(bytes);
    return escaped(bytes, suffix);
}

// Decodes from left to right, then checks the result by encoding it again. A name whose only
// escapes are doubled backslashes decodes to valid UTF-8 and gives nullopt, as such a name would
// have been shown unescaped.
std::optional<std::string> bytesOf(std::string_view name)
{
    if (name.find('\\') == std::string_view::npos)
        return std::nullopt;
    std::string bytes;
    int suffix = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            bytes.push_back(name[i]);
            continue;
        }
        // Testing for a doubled backslash first makes \\xff read as one backslash followed by the
        // text xff, not as an escaped byte.
        if (i + 1 < name.size() && name[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
        } else if (i + 3 < name.size() && name[i + 1] == 'x' && hexDigit(name[i + 2]) >= 0
                   && hexDigit(name[i + 3]) >= 0) {
            // For \xe9 this is 14 * 16 + 9 = 233. Three characters are skipped here and the loop's
            // own step passes the fourth.
            bytes.push_back(char(hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3])));
            i += 3;
        } else if (i + 1 < name.size() && name[i + 1] >= '1' && name[i + 1] <= '9' && name.size() - i <= 10) {
            // The suffix ends the name.
            for (std::size_t d = i + 1; d < name.size(); ++d) {
                // The limit of 10 above counts the backslash, so at most nine digits get here and
                // the number, 999999999 at most, fits an int.
                if (name[d] < '0' || name[d] > '9')
                    return std::nullopt;
                suffix = suffix * 10 + (name[d] - '0');
            }
            break;
        } else {
            return std::nullopt;
        }
    }
    // Only the one spelling a name is shown with reads back: an escape of
    // a byte that is part of a character, or upper-case digits, are text.
    if (isUtf8(bytes) || escaped(bytes, suffix) != name)
        return std::nullopt;
    // The suffix is not part of the bytes: it was needed only for the comparison above.
    return bytes;
}

void nameEntries(std::vector<GitDiffEntry>& entries)
{
    // These views point into the strings of the entries. They stay good during the renaming below
    // because only paths that are not UTF-8 are replaced, and those are never put in the set.
    std::set<std::string_view> textNames;
    bool anyOther = false;
    for (const auto& entry : entries) {
        for (const std::string* path : {&entry.path, entry.oldPath ? &*entry.oldPath : nullptr}) {
            if (path == nullptr)
                continue;
            if (isUtf8(*path))
                textNames.insert(*path);
            else
                anyOther = true;
        }
    }
    if (!anyOther)
        return;
    std::map<std::string, std::string> names; // git's bytes to the name shown
    // Keeps one name per byte string, so a file that is the old path of one entry and the path of
    // another is called the same in both.
    auto nameOf = [&](const std::string& bytes) {
        auto [it, added] = names.try_emplace(bytes);
        if (added) {
            int suffix = 0;
            // The first try has no suffix. If another file's real name is the text \xff, the byte
            // ff is shown as \xff\1, and as \xff\2 if that is taken too.
            do {
                it->second = escaped(bytes, suffix++);
            } while (textNames.contains(it->second));
        }
        return it->second;
    };
    for (auto& entry : entries) {
        if (!isUtf8(entry.path)) {
            std::string name = nameOf(entry.path);
            // exchange() puts the shown name in place and hands git's bytes to rawPath. The name
            // has to be worked out before this, while path still holds the bytes.
            entry.rawPath = std::exchange(entry.path, std::move(name));
        }
        if (entry.oldPath && !isUtf8(*entry.oldPath)) {
            std::string name = nameOf(*entry.oldPath);
            entry.rawOldPath = std::exchange(*entry.oldPath, std::move(name));
        }
    }
}

// The prefix goes inside the quotes, so a path that needs quoting starts with "a/ and not with
// a/".
std::string quoted(const std::string& prefix, const std::string& path)
{
    const std::string whole = prefix + path;
    bool needs = false;
    // As unsigned char, bytes above 0x7f do not turn negative and pass for control characters.
    for (unsigned char c : whole)
        if (c < 0x20 || c == '"' || c == '\\' || c == 0x7f)
            needs = true;
    if (!needs)
        return whole;
    std::string out = "\"";
    for (unsigned char c : whole) {
        switch (c) {
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Control characters without a letter of their own take three octal digits: 0x01
            // becomes \001 and 0x7f becomes \177.
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out.push_back(char(c));
            }
        }
    }
    out += "\"";
    return out;
}

std::string withShownNames(std::string_view section, const GitDiffEntry& entry)
{
    // Without an old name of its own, the entry has the same file on both sides.
    const std::string gitOld = entry.gitOldPath().value_or(entry.gitPath());
    const std::string& shownNew = entry.path;
    const std::string& shownOld = entry.oldPath ? *entry.oldPath : entry.path;
    const std::string rawA = quoted("a/", gitOld);
    const std::string rawB = quoted("b/", entry.gitPath());
    const std::string nameA = quoted("a/", shownOld);
    const std::string nameB = quoted("b/", shownNew);
    std::string out;
    out.reserve(section.size() + 64);
    std::size_t pos = 0;
    while (pos < section.size()) {
        // The line keeps its line break, so joining the lines again gives the section back
        // unchanged where nothing was swapped.
        std::size_t end = section.find('\n', pos);
        end = end == std::string_view::npos ? section.size() : end + 1;
        std::string line(section.substr(pos, end - pos));
        pos = end;
        if (line.starts_with("@@")) {
            // The hunks are content, never names.
            out += line;
            // Text in a hunk can look like a header: a removed line "-- a/x" reads "--- a/x" in
            // the patch. The rest is therefore copied whole.
            out.append(section.substr(pos));
            break;
        }
        // The chain stops at the first swap that succeeds. The two names of the "diff --git" line
        // are replaced as one token, and a /dev/null side matches nothing and stays.
        swapToken(line, "diff --git ", rawA + " " + rawB, nameA + " " + nameB) || swapToken(line, "--- ", rawA, nameA)
            || swapToken(line, "+++ ", rawB, nameB)
            || swapToken(line, "rename from ", quoted("", gitOld), quoted("", shownOld))
            || swapToken(line, "rename to ", quoted("", entry.gitPath()), quoted("", shownNew))
            || swapToken(line, "copy from ", quoted("", gitOld), quoted("", shownOld))
            || swapToken(line, "copy to ", quoted("", entry.gitPath()), quoted("", shownNew));
        constexpr std::string_view binary = "Binary files ";
        if (line.starts_with(binary)) {
            // "Binary files A and B differ", either side /dev/null.
            std::size_t at = binary.size();
            // The line's own start serves as the prefix, so only the name after it is tested.
            // Afterwards `at` moves by the length of the shown name, which may differ from that of
            // git's.
            if (swapToken(line, line.substr(0, at), rawA, nameA))
                at += nameA.size();
            else if (line.compare(at, 9, "/dev/null") == 0)
                at += 9;
            else
                at = std::string::npos;
            if (at != std::string::npos && line.compare(at, 5, " and ") == 0)
                swapToken(line, line.substr(0, at + 5), rawB, nameB);
        }
        out += line;
    }
    return out;
}

std::string patchWithShownNames(std::string_view patch, const GitDiffEntry& entry)
{
    std::string out;
    std::size_t start = 0;
    while (start < patch.size()) {
        // Content lines of a hunk start with a marker character, so this text right after a line
        // break can only be a new section. The + 1 leaves the line break with the section it ends.
        std::size_t next = patch.find("\ndiff --git ", start);
        next = next == std::string_view::npos ? patch.size() : next + 1;
        out += withShownNames(patch.substr(start, next - start), entry);
        start = next;
    }
    return out;
}

} // namespace quillet::PathNames
