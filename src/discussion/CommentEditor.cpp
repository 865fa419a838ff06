/*
 * Turns an editor's kind into its fixed lower-case name.
 */
#include "discussion/CommentEditor.h"

namespace quillet {

const char* CommentEditor::kindName(Kind kind) noexcept
{
    return kind == Kind::note ? "note" : "draft";
}

} // namespace quillet
