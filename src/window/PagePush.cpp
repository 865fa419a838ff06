/*
 * Builds the JSON messages that the application sends to the diff page, one function for each
 * kind. The functions keep no state and send nothing; they return a value for the caller to encode
 * and deliver. Most start from a shared envelope and add their keys, while the snapshot and the
 * overview start from existing JSON and write the envelope keys over it. Small helpers settle how
 * absent values, sets and lists appear, so a key has the same form in a snapshot and in the
 * smaller update that follows it.
 */
#include "window/PagePush.h"

namespace quillet::PagePush {

namespace {

using Json = nlohmann::json;

Json envelope(const char* type)
{
    return Json{{"version", 1}, {"type", type}};
}

// None becomes an explicit null, so the key is present either way.
Json orNull(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Starting from an array makes an empty set come out as [] rather than null. The set yields the
// paths sorted and without duplicates.
Json pathArray(const std::set<std::string>& paths)
{
    Json array = Json::array();
    for (const auto& path : paths) {
        array.push_back(path);
    }
    return array;
}

Json noteArray(const std::vector<PreviewNote>& notes)
{
    Json array = Json::array();
    for (const auto& note : notes) {
        array.push_back(note.toJson());
    }
    return array;
}

// Any other kind, null included, is replaced by [], so the page is sent a list in every case.
Json arrayOrEmpty(const Json& value)
{
    return value.is_array() ? value : Json::array();
}

} // namespace

// The frame plus the patch text. The text is added last because snapshotFrame leaves it out, which
// lets a caller use the frame without it.
Json snapshot(ReviewSnapshot displayedInFileTreeOrder, const SnapshotState& state)
{
    Json message = snapshotFrame(displayedInFileTreeOrder, state);
    message["diff"]["patch"] = displayedInFileTreeOrder.diff.patch.str();
    return message;
}

Json snapshotFrame(const ReviewSnapshot& displayedInFileTreeOrder, const SnapshotState& state)
{
    const ReviewSnapshot& shown = displayedInFileTreeOrder;
    // The snapshot's own keys, its diff without the text.
    const DiffPayload withoutText{shown.diff.scopeKey, {}, shown.diff.files};
    Json message = {
        {"scope", shown.scope.toJson()},          {"diff", withoutText.toJson()},
        {"contents", encodeJson(shown.contents)}, {"threads", encodeJson(shown.threads)},
        {"checks", encodeJson(shown.checks)},
    };
    Json wholeFiles = Json::array();
    for (const auto& file : state.wholeFiles) {
        wholeFiles.push_back(file.toJson());
    }
    // The entries win over snapshot keys of the same name.
    message["version"] = 1;
    // Assignment replaces an existing key, whereas insert() would keep the old value, so these
    // lines must stay after the snapshot's own keys.
    message["type"] = "snapshot";
    message["diffStyle"] = state.diffStyle;
    message["theme"] = state.theme;
    message["settings"] = state.settings.toJson();
    message["hideWhitespace"] = state.hideWhitespace;
    message["notes"] = noteArray(state.notes);
    message["wholeFiles"] = std::move(wholeFiles);
    message["rangeLabel"] = orNull(state.rangeLabel);
    message["comments"] = arrayOrEmpty(state.comments);
    message["canDraft"] = state.canDraft;
    message["commentMode"] = state.commentMode;
    message["questions"] = arrayOrEmpty(state.questions);
    message["selectedPath"] = orNull(state.selectedPath);
    message["viewedPaths"] = pathArray(state.viewedPaths);
    message["savingViewedPaths"] = pathArray(state.savingViewedPaths);
    message["canSetViewed"] = state.canSetViewed;
    return message;
}

// Carries the same four display keys as the snapshot and, unlike the pushes below, no scope key.
Json display(const std::string& diffStyle, const std::string& theme, const NativeDiffDisplay& settings,
             bool hideWhitespace)
{
    Json message = envelope("display");
    message["diffStyle"] = diffStyle;
    message["theme"] = theme;
    message["settings"] = settings.toJson();
    message["hideWhitespace"] = hideWhitespace;
    return message;
}

// Sends the complete list in the snapshot's form; an empty one gives [].
Json notes(const std::string& scopeKey, const std::vector<PreviewNote>& notes)
{
    Json message = envelope("notes");
    message["scopeKey"] = scopeKey;
    message["notes"] = noteArray(notes);
    return message;
}

Json reviewComments(const std::string& scopeKey, Json comments)
{
    Json message = envelope("reviewComments");
    message["scopeKey"] = scopeKey;
    // The kind is tested before the value is moved from. As the parameter is taken by value, a
    // caller that moves its array in avoids a copy.
    message["comments"] = comments.is_array() ? std::move(comments) : Json::array();
    return message;
}

// The keys are sent as given and are not compared with the comments, so a key may appear without a
// comment.
Json reviewCommentChanges(const std::string& scopeKey, const std::vector<std::string>& keys, Json comments)
{
    Json message = envelope("reviewCommentChanges");
    message["scopeKey"] = scopeKey;
    message["keys"] = keys;
    message["comments"] = comments.is_array() ? std::move(comments) : Json::array();
    return message;
}

Json questions(const std::string& scopeKey, const Json& questions)
{
    Json message = envelope("questions");
    message["scopeKey"] = scopeKey;
    message["questions"] = arrayOrEmpty(questions);
    return message;
}

// Repeats the snapshot's four file-state keys as whole values, not as changes: a path that is no
// longer viewed is simply absent from the new list.
Json fileState(const std::string& scopeKey, const std::optional<std::string>& selectedPath,
               const std::set<std::string>& viewedPaths, const std::set<std::string>& savingViewedPaths,
               bool canSetViewed)
{
    Json message = envelope("fileState");
    message["scopeKey"] = scopeKey;
    message["selectedPath"] = orNull(selectedPath);
    message["viewedPaths"] = pathArray(viewedPaths);
    message["savingViewedPaths"] = pathArray(savingViewedPaths);
    message["canSetViewed"] = canSetViewed;
    return message;
}

// The sequence is passed through as given; numbering the requests is up to the caller.
Json focusFile(const std::string& scopeKey, const std::string& path, std::int64_t sequence)
{
    Json message = envelope("focusFile");
    message["scopeKey"] = scopeKey;
    message["path"] = path;
    message["sequence"] = sequence;
    return message;
}

Json focusLines(const std::string& scopeKey, const LineSelection& selection, std::int64_t sequence)
{
    Json message = envelope("focusLines");
    message["scopeKey"] = scopeKey;
    message["selection"] = selection.toJson();
    message["sequence"] = sequence;
    return message;
}

// Keeps the keys of the given state and writes the fixed ones over them, so a "type" or "scopeKey"
// in that state cannot replace the real one. A state that is not an object counts as empty.
Json overview(const std::string& scopeKey, const Json& wireState)
{
    Json message = wireState.is_object() ? wireState : Json::object();
    const auto record = message.find("record");
    // Ensures that "record" is in the message even when the state has none, as null in that case.
    Json savedRecord = record != message.end() ? *record : Json(nullptr);
    message["version"] = 1;
    message["type"] = "overview";
    message["scopeKey"] = scopeKey;
    message["record"] = std::move(savedRecord);
    return message;
}

Json actionResult(const std::string& requestId, const std::string& scopeKey, const std::optional<std::string>& error)
{
    Json message = envelope("actionResult");
    message["requestId"] = requestId;
    message["scopeKey"] = scopeKey;
    // The key is left out on success, so its presence marks a failure; an empty error text still
    // counts as one.
    if (error) {
        message["error"] = *error;
    }
    return message;
}

Json fileContents(const std::string& requestId, const std::string& scopeKey, const FileContents& contents)
{
    Json message = envelope("fileContents");
    message["requestId"] = requestId;
    message["scopeKey"] = scopeKey;
    message["contents"] = contents.toJson();
    return message;
}

// Has the same type as fileContents and echoes the same ids; the page tells the two apart by
// "error" in place of "contents".
Json fileContentsError(const std::string& requestId, const std::string& scopeKey, const std::string& error)
{
    Json message = envelope("fileContents");
    message["requestId"] = requestId;
    message["scopeKey"] = scopeKey;
    message["error"] = error;
    return message;
}

Json openComposer(const std::string& scopeKey, const LineSelection& selection, const std::string& body)
{
    Json message = envelope("openComposer");
    message["scopeKey"] = scopeKey;
    message["selection"] = selection.toJson();
    message["body"] = body;
    return message;
}

// Names the composer by scope and selection, the same two values that openComposer sends, and
// carries no body.
Json composerSaved(const std::string& scopeKey, const LineSelection& selection)
{
    Json message = envelope("composerSaved");
    message["scopeKey"] = scopeKey;
    message["selection"] = selection.toJson();
    return message;
}

} // namespace quillet::PagePush
