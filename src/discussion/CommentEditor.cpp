#include "discussion/CommentEditor.h"

namespace quillet {

std::optional<CommentEditor::Kind> CommentEditor::kindFromName(std::string_view name) noexcept
{
    if (name == "draft") {
        return Kind::draft;
    }
    if (name == "note") {
        return Kind::note;
    }
    return std::nullopt;
}

const char* CommentEditor::kindName(Kind kind) noexcept
{
    return kind == Kind::note ? "note" : "draft";
}

} // namespace quillet
