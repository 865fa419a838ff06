#pragma once

// The models of the sheets holding an editor, open on a sample review with
// no engine behind them: the sheets send nothing until a button is pressed.

#include "discussion/CommentEditorSheet.h"
#include "discussion/ReviewDataModel.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/ThreadReplySheet.h"

#include <memory>
#include <optional>
#include <string>

namespace quillet::test {

inline const ReviewScope kEditorSheetScope{"s1-key", "repo-1", 1234, "base", "head", "merge-base"};

inline Task<JSONValue> noEditorSheetEngine(std::string, nlohmann::json)
{
    co_return JSONValue{};
}

// The review's details the draft editor writes to.
inline std::shared_ptr<ReviewDataModel> editorSheetDetails()
{
    ReviewSnapshot snapshot;
    snapshot.scope = kEditorSheetScope;
    snapshot.diff.scopeKey = kEditorSheetScope.key;
    return ReviewDataModel::create(snapshot, noEditorSheetEngine);
}

// A draft of `body` on line 3 of src/app.txt; a new one without `recordID`.
inline CommentEditor draftOnLine(std::string body, std::optional<std::string> recordID = std::nullopt)
{
    CommentEditor editor;
    editor.id = "e1";
    editor.recordID = std::move(recordID);
    editor.selection = LineSelection{"src/app.txt", 3, 3, LineSelection::Side::right};
    editor.body = std::move(body);
    return editor;
}

// A reply open on a thread on that line.
inline std::shared_ptr<ThreadReplyModel> replyOnLine()
{
    ReviewThread thread;
    thread.id = "T1";
    thread.path = "src/app.txt";
    thread.line = 3;
    auto replies = ThreadReplyModel::create(noEditorSheetEngine);
    replies->open(ThreadReplyPreview{"p1", kEditorSheetScope, thread, std::nullopt, true});
    return replies;
}

// A submission open on the review.
inline std::shared_ptr<ReviewSubmissionModel> submissionOpen()
{
    auto submission = ReviewSubmissionModel::create(noEditorSheetEngine);
    submission->open(kEditorSheetScope, "Widgets", std::nullopt, {});
    return submission;
}

} // namespace quillet::test
