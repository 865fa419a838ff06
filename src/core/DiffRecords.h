#pragma once

// The diff of one review state and the line selections made on it.

#include "core/JsonDecode.h"
#include "core/SharedText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One changed file. Identity: `path`.
struct DiffFile {
    // For a moved file, its new path; "/" separates folders.
    std::string path;
    std::optional<std::string> oldPath;
    // The change kind as the engine reports it; not interpreted here.
    std::string status;
    // No line can be selected in a binary or too-large file.
    bool binary = false;
    bool tooLarge = false;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;

    static DiffFile fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const DiffFile&) const = default;
};

struct DiffPayload {
    std::string scopeKey;
    // Unified diff text, handed to the diff page unchanged; copies of the
    // payload share it.
    SharedText patch;
    // In the engine's order.
    std::vector<DiffFile> files;

    static DiffPayload fromJson(const nlohmann::json& json);
    // The same rules, moving the diff text out of `json` instead of copying.
    static DiffPayload fromJson(nlohmann::json&& json);
    nlohmann::json toJson() const;
    bool operator==(const DiffPayload&) const = default;
};

// Full texts of one changed file, where known. JSON keys "path", "old",
// "new", "oldTooLarge" and "newTooLarge" (the last two only when true).
struct FileContents {
    std::string path;
    // The left side; absent for an added file or when unknown.
    std::optional<std::string> oldText;
    // The right side; absent for a deleted file or when unknown.
    std::optional<std::string> newText;
    // The side exists but is too large to load; its text is absent.
    bool oldTooLarge = false;
    bool newTooLarge = false;

    static FileContents fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const FileContents&) const = default;
};

// Selected lines of one side of one file, 1-based and inclusive.
struct LineSelection {
    // "LEFT" is the old text (commit mergeBaseSha), "RIGHT" the new text
    // (commit headSha).
    enum class Side { left, right };

    std::string path;
    std::int64_t startLine = 0;
    std::int64_t endLine = 0;
    Side side = Side::right;

    static LineSelection fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const LineSelection&) const = default;

    // "path:3 (new)" or "path:3–7 (old)" (en dash).
    std::string label() const;

    static const char* sideName(Side side) noexcept;
    // "LEFT" or "RIGHT" exactly; anything else is nothing.
    static std::optional<Side> sideFromName(std::string_view name) noexcept;
};

// A note a coding agent attached to lines, shown on the diff page until the
// review's snapshot is replaced. Identity: `id`.
struct PreviewNote {
    std::string id;
    LineSelection selection;
    std::string body;

    static PreviewNote fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const PreviewNote&) const = default;
};

template <>
struct JsonCodec<LineSelection::Side> {
    static LineSelection::Side decode(const nlohmann::json& value);
    static nlohmann::json encode(LineSelection::Side side) { return LineSelection::sideName(side); }
};

} // namespace quillet
