#pragma once

#include "core/DiffRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The state of the draft and note editor sheet: what is written, on which
// lines, and for which existing record. A plain value; each opening of the
// editor gets a new `id`, so a save of an editor that has since been closed
// or replaced can be recognised and dropped.
struct CommentEditor {
    enum class Kind { draft, note };

    Kind kind = Kind::draft;
    std::string id;
    // The draft or note being edited; none while composing a new one.
    std::optional<std::string> recordID;
    LineSelection selection;
    std::string body;

    bool operator==(const CommentEditor&) const = default;

    // "draft" or "note", as the diff page names the kinds.
    static const char* kindName(Kind kind) noexcept;
};

} // namespace quillet
