#pragma once

// The messages the application sends to the diff page through
// `window.nativeReview.receive`, built from plain values. Each carries
// "version" 1 and its "type"; records travel as nested JSON objects and an
// absent value as null. Each kind is described, with the order of
// delivery, in web/messages.json and web/messages.md.
//
// Records that the review model has not got yet (comment cards, inline
// questions, the overview state) are taken as the JSON their own encoders
// produce.

#include "core/DiffRecords.h"
#include "review/NativeDiffDisplay.h"
#include "review/PageAction.h"
#include "review/ReviewSnapshot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet::PagePush {

// Everything the full push carries besides the snapshot itself.
struct SnapshotState {
    std::string diffStyle; // "split" or "unified"
    std::string theme;     // "system", "light" or "dark"
    NativeDiffDisplay settings;
    bool hideWhitespace = false;
    std::vector<PreviewNote> notes;                    // the displayed notes
    std::vector<DiffFile> wholeFiles;                  // every file of the pull request
    std::optional<std::string> rangeLabel;             // none without a commit range
    nlohmann::json comments = nlohmann::json::array(); // ReviewCommentCard objects
    bool canDraft = false;
    std::string commentMode;                            // "full", "new-side" or "none"
    nlohmann::json questions = nlohmann::json::array(); // InlineQuestion objects
    std::optional<std::string> selectedPath;
    std::set<std::string> viewedPaths;
    std::set<std::string> savingViewedPaths;
    bool canSetViewed = false;
};

// The range label of the full push for a since-review range and for picked
// commits.
inline constexpr const char* kSinceReviewRangeLabel = "since your last review";
inline constexpr const char* kPickedCommitsRangeLabel = "in the picked commits";

// "snapshot": the displayed snapshot (already in file-tree order) with its
// keys "scope", "diff", "contents", "threads", "checks", and the seventeen
// entries of the state.
nlohmann::json snapshot(ReviewSnapshot displayedInFileTreeOrder, const SnapshotState& state);

// The same message with an empty diff text, which EncodedPush::encodeSnapshot
// writes in as it encodes the message: the diff text is megabytes, and the
// tree need not hold a copy of it.
nlohmann::json snapshotFrame(const ReviewSnapshot& displayedInFileTreeOrder, const SnapshotState& state);

// "display": the four display keys, without a scope key.
nlohmann::json display(const std::string& diffStyle, const std::string& theme, const NativeDiffDisplay& settings,
                       bool hideWhitespace);

// "notes": all displayed notes.
nlohmann::json notes(const std::string& scopeKey, const std::vector<PreviewNote>& notes);

// "reviewComments": the comment cards (ReviewCommentCard objects), moved
// into the message.
nlohmann::json reviewComments(const std::string& scopeKey, nlohmann::json comments);

// "reviewCommentChanges": every card's key (ReviewCommentCard::key) in
// order and the cards that are new or changed since the cards last sent
// (ReviewCommentCard objects), moved into the message.
nlohmann::json reviewCommentChanges(const std::string& scopeKey, const std::vector<std::string>& keys,
                                    nlohmann::json comments);

// "questions": the inline questions (InlineQuestion objects).
nlohmann::json questions(const std::string& scopeKey, const nlohmann::json& questions);

// "fileState": the selected file and the viewed marks.
nlohmann::json fileState(const std::string& scopeKey, const std::optional<std::string>& selectedPath,
                         const std::set<std::string>& viewedPaths, const std::set<std::string>& savingViewedPaths,
                         bool canSetViewed);

// "focusFile": a file chosen on the application's side.
nlohmann::json focusFile(const std::string& scopeKey, const std::string& path, std::int64_t sequence);

// "focusLines": lines the agent asked to show.
nlohmann::json focusLines(const std::string& scopeKey, const LineSelection& selection, std::int64_t sequence);

// "overview": the keys of the encoded OverviewWireState, then the envelope
// and "record" (the saved overview or null), which is therefore always
// present.
nlohmann::json overview(const std::string& scopeKey, const nlohmann::json& wireState);

// "actionResult": the reply to "inlineAction", "setViewed" and
// "artifactAction"; "error" only on failure.
nlohmann::json actionResult(const std::string& requestId, const std::string& scopeKey,
                            const std::optional<std::string>& error);

// "fileContents": the reply to "getFileContents", with the contents or the
// error.
nlohmann::json fileContents(const std::string& requestId, const std::string& scopeKey, const FileContents& contents);
nlohmann::json fileContentsError(const std::string& requestId, const std::string& scopeKey, const std::string& error);

// "openComposer": opens the page's inline composer on lines with a body.
nlohmann::json openComposer(const std::string& scopeKey, const LineSelection& selection, const std::string& body);

// "composerSaved": the text of the composer on these lines was saved from
// the draft editor it opened; the page closes that composer.
nlohmann::json composerSaved(const std::string& scopeKey, const LineSelection& selection);

// The reply texts the bridge itself produces.
inline constexpr const char* kInvalidViewedRequest = "Invalid viewed request.";
inline constexpr const char* kInvalidInlineRequest = "Invalid inline request.";
inline constexpr const char* kItemNotEditable = kCardNotEditable;
inline constexpr const char* kFileNotInReview = "This file is not in the active review.";

} // namespace quillet::PagePush
