/*
 * Builds a fresh overview from what an agent sent, member by member, so that only known members of
 * the right type get through. validateOverview first brings text or object input to one JSON
 * object and bounds its size, then walks the summary, the sections and the reading order. The
 * helpers each fetch one kind of member and refuse with a sentence that begins with where it
 * stands. A null member counts as a missing one throughout.
 */
#include "mcp/OverviewShape.h"

#include "core/JsonParse.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"

namespace quillet::host {

namespace {

using nlohmann::json;

// A bound for each list on its own, not for all of them together. The refusal in list() spells the
// number out, so both change together.
constexpr std::size_t kMaxEntries = 200;

// Blank text passes. `where` opens the refusal, as in: Section 2 needs "title" text.
std::string text(const json& object, const char* key, const std::string& where, bool required)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) {
            refuse(where + " needs \"" + key + "\" text.");
        }
        return {};
    }
    if (!it->is_string()) {
        refuse(where + ": \"" + key + "\" must be text.");
    }
    return it->get<std::string>();
}

std::optional<std::int64_t> line(const json& object, const char* key, const std::string& where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    // The type test comes first because get() throws on text. A number such as 3.0 is no integer
    // and is refused. An unsigned value too large for int64 turns negative in get() and fails the
    // test against 1.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > kMaxLine) {
        refuse(where + ": \"" + key + "\" must be a line number from 1.");
    }
    return it->get<std::int64_t>();
}

// {path, startLine?, endLine?} with the path in the diff.
json codeRef(const json& value, const std::set<std::string>& paths, const std::string& where)
{
    if (!value.is_object()) {
        refuse(where + " must be an object with a \"path\".");
    }
    const std::string path = text(value, "path", where, true);
    // An exact match against the set the caller built; no old path is looked up here.
    if (!paths.count(path)) {
        refuse(where + ": \"" + path + "\" is not a file of this pull request's diff.");
    }
    json out = {{"path", path}};
    const auto start = line(value, "startLine", where);
    const auto end = line(value, "endLine", where);
    // Compared only when both are there; either one alone is taken and kept alone. The file's real
    // length is not looked at.
    if (start && end && *end < *start) {
        refuse(where + ": \"endLine\" comes before \"startLine\".");
    }
    if (start) {
        out["startLine"] = *start;
    }
    if (end) {
        out["endLine"] = *end;
    }
    return out;
}

// Null means the list was left out, which callers treat as empty. The pointer is into `object` and
// lasts only as long as that does.
const json* list(const json& object, const char* key, const std::string& where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    if (!it->is_array() || it->size() > kMaxEntries) {
        refuse(where + ": \"" + key + "\" must be a list of at most 200 entries.");
    }
    return &*it;
}

} // namespace

json validateOverview(const json& given, const std::set<std::string>& paths)
{
    json overview;
    if (given.is_string()) {
        // JSON inside the text gets the same bound as the call around it:
        // the checks below copy and write it, one stack frame per level.
        try {
            overview = parseJson(given.get_ref<const std::string&>());
        } catch (const DecodingError& error) {
            refuse("The overview text is not a JSON object: " + error.message());
        }
    } else {
        overview = given;
    }
    if (!overview.is_object()) {
        refuse("The overview must be an object with \"summary\", \"sections\" and \"readingOrder\".");
    }
    // Measured before unknown members are dropped, so they count towards the size too. Exactly 1
    // MiB still passes.
    if (overview.dump().size() > kMaxOverviewBytes) {
        refuse("The overview is larger than 1 MiB.");
    }
    json out = json::object();
    out["summary"] = text(overview, "summary", "The overview", true);
    // text() lets blank strings through, so the one text that must say something is tested here.
    if (out["summary"].get_ref<const std::string&>().find_first_not_of(" \t\r\n") == std::string::npos) {
        refuse("The overview's \"summary\" is empty.");
    }
    json sections = json::array();
    // Inside this block `given` is the list of sections and hides the parameter.
    if (const json* given = list(overview, "sections", "The overview")) {
        for (std::size_t i = 0; i < given->size(); ++i) {
            const json& section = (*given)[i];
            // Counted from 1 for the reader: index 0 is "Section 1".
            const std::string where = "Section " + std::to_string(i + 1);
            if (!section.is_object()) {
                refuse(where + " must be an object.");
            }
            json entry
                = {{"title", text(section, "title", where, true)}, {"body", text(section, "body", where, false)}};
            json files = json::array();
            if (const json* refs = list(section, "files", where)) {
                for (std::size_t k = 0; k < refs->size(); ++k) {
                    files.push_back(codeRef((*refs)[k], paths, where + ", file " + std::to_string(k + 1)));
                }
            }
            // Set even when the section named no files, so a reader finds an array in every
            // section.
            entry["files"] = std::move(files);
            sections.push_back(std::move(entry));
        }
    }
    out["sections"] = std::move(sections);
    json order = json::array();
    if (const json* steps = list(overview, "readingOrder", "The overview")) {
        for (std::size_t i = 0; i < steps->size(); ++i) {
            const std::string where = "Reading step " + std::to_string(i + 1);
            json step = codeRef((*steps)[i], paths, where);
            // codeRef returns a new object without this member, so it is added by hand; left out,
            // it becomes an empty string.
            step["why"] = text((*steps)[i], "why", where, false);
            order.push_back(std::move(step));
        }
    }
    out["readingOrder"] = std::move(order);
    return out;
}

} // namespace quillet::host
