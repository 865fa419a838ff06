/*
 * Converts the records of a diff, and of the selections and notes made on it, to JSON and back.
 * Each fromJson first insists on an object, then reads its members by key and throws at the first
 * that does not fit, so a caller gets a whole record or none. toJson writes the same keys, and
 * records nest: a payload holds files, a note holds a selection. A side travels as a name, which
 * sideName and sideFromName translate.
 */
#include "core/DiffRecords.h"

namespace quillet {

DiffFile DiffFile::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // The values fill the fields by position, in the order DiffFile declares them. Swapping two of
    // one type, such as additions and deletions, would still compile.
    return DiffFile{
        required<std::string>(json, "path"),       optional<std::string>(json, "oldPath"),
        required<std::string>(json, "status"),     required<bool>(json, "binary"),
        required<bool>(json, "tooLarge"),          required<std::int64_t>(json, "additions"),
        required<std::int64_t>(json, "deletions"),
    };
}

nlohmann::json DiffFile::toJson() const
{
    nlohmann::json json = {{"path", path}};
    putOptional(json, "oldPath", oldPath);
    json["status"] = status;
    json["binary"] = binary;
    json["tooLarge"] = tooLarge;
    json["additions"] = additions;
    json["deletions"] = deletions;
    return json;
}

DiffPayload DiffPayload::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return DiffPayload{
        required<std::string>(json, "scopeKey"),
        required<SharedText>(json, "patch"),
        required<std::vector<DiffFile>>(json, "files"),
    };
}

DiffPayload DiffPayload::fromJson(nlohmann::json&& json)
{
    requireObject(json);
    DiffPayload payload;
    // Members are read in the same order as in the copying overload, so a value with several
    // faults fails on the same one.
    payload.scopeKey = required<std::string>(json, "scopeKey");
    const auto patch = json.find("patch");
    if (patch != json.end() && patch->is_string()) {
        // get_ref reaches the string inside `json` and the move takes its text, so the caller must
        // not rely on "patch" there afterwards.
        payload.patch = SharedText(std::move(patch->get_ref<std::string&>()));
    } else {
        // Missing or not a string: fails as the copying decoder does.
        payload.patch = required<SharedText>(json, "patch");
    }
    payload.files = required<std::vector<DiffFile>>(json, "files");
    return payload;
}

nlohmann::json DiffPayload::toJson() const
{
    return {{"scopeKey", scopeKey}, {"patch", patch}, {"files", encodeJson(files)}};
}

FileContents FileContents::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // An absent flag reads as false, which matches toJson leaving a false flag out.
    return FileContents{
        required<std::string>(json, "path"),
        optional<std::string>(json, "old"),
        optional<std::string>(json, "new"),
        optional<bool>(json, "oldTooLarge").value_or(false),
        optional<bool>(json, "newTooLarge").value_or(false),
    };
}

nlohmann::json FileContents::toJson() const
{
    nlohmann::json json = {{"path", path}};
    putOptional(json, "old", oldText);
    putOptional(json, "new", newText);
    if (oldTooLarge) {
        json["oldTooLarge"] = true;
    }
    if (newTooLarge) {
        json["newTooLarge"] = true;
    }
    return json;
}

LineSelection LineSelection::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return LineSelection{
        required<std::string>(json, "path"),
        required<std::int64_t>(json, "startLine"),
        required<std::int64_t>(json, "endLine"),
        required<Side>(json, "side"),
    };
}

nlohmann::json LineSelection::toJson() const
{
    return {{"path", path}, {"startLine", startLine}, {"endLine", endLine}, {"side", sideName(side)}};
}

std::string LineSelection::label() const
{
    std::string lines = std::to_string(startLine);
    // A single line is written once: 3 to 3 gives "3", while 3 to 7 gives "3–7".
    if (endLine != startLine) {
        lines += "\u2013" + std::to_string(endLine);
    }
    return path + ":" + lines + (side == Side::right ? " (new)" : " (old)");
}

const char* LineSelection::sideName(Side side) noexcept
{
    return side == Side::left ? "LEFT" : "RIGHT";
}

std::optional<LineSelection::Side> LineSelection::sideFromName(std::string_view name) noexcept
{
    // The match is exact, so "left" gives nothing, which the codec below turns into a failure.
    if (name == "LEFT") {
        return Side::left;
    }
    if (name == "RIGHT") {
        return Side::right;
    }
    return std::nullopt;
}

LineSelection::Side JsonCodec<LineSelection::Side>::decode(const nlohmann::json& value)
{
    const auto name = JsonCodec<std::string>::decode(value);
    const auto side = LineSelection::sideFromName(name);
    if (!side) {
        // This call has to throw, since `side` is dereferenced unchecked right after it.
        json_detail::invalid("is not \"LEFT\" or \"RIGHT\"");
    }
    return *side;
}

PreviewNote PreviewNote::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return PreviewNote{
        required<std::string>(json, "id"),
        required<LineSelection>(json, "selection"),
        required<std::string>(json, "body"),
    };
}

nlohmann::json PreviewNote::toJson() const
{
    return {{"id", id}, {"selection", selection.toJson()}, {"body", body}};
}

} // namespace quillet
