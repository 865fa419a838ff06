#pragma once

// The messages the diff page posts to the application, checked and decoded.
// Each is described, with what the application sends back and the order of
// delivery, in web/messages.json and web/messages.md.
// Decoding applies every rule that needs nothing but the message itself:
// the envelope ("version" 1, a known "type"), the kinds of the keys, the
// line-selection shape, the code-reference bounds, the allowed schemes of
// external links and the request-id lengths. What needs the review (the
// displayed scope key, the diff's files, the model's own checks) is left to
// the receiver.

#include "core/DiffRecords.h"
#include "review/PageAction.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillet {

// A shortcut key pressed in a review window or forwarded by the diff page.
// The raw values are the case names.
enum class ReviewShortcut { toggleViewed, previousFile, nextFile };

std::optional<ReviewShortcut> reviewShortcutFromRawValue(std::string_view rawValue);
const char* rawValue(ReviewShortcut shortcut) noexcept;

// "ready": the page has loaded and installed its entry point.
struct ReadyMessage {
    bool operator==(const ReadyMessage&) const = default;
};

// "selectionChanged": none clears the selection.
struct SelectionChangedMessage {
    std::string scopeKey;
    std::optional<LineSelection> selection;
    bool operator==(const SelectionChangedMessage&) const = default;
};

// "activateComment".
struct ActivateCommentMessage {
    std::string scopeKey;
    std::string kind;
    std::string id;
    // True only when the page sent the boolean true.
    bool reply = false;
    bool operator==(const ActivateCommentMessage&) const = default;
};

// "composeDraft": its scope is checked by the model, not the bridge. The
// body is what the page's composer held, the editor's first text; empty when
// the page sent none or no string.
struct ComposeDraftMessage {
    std::string scopeKey;
    LineSelection selection;
    std::string body;
    bool operator==(const ComposeDraftMessage&) const = default;
};

// "navigateFile": whether the path is a file of the diff is the receiver's
// check.
struct NavigateFileMessage {
    std::string scopeKey;
    std::string path;
    bool operator==(const NavigateFileMessage&) const = default;
};

// "openCodeRef": the path is at most 4095 characters; lines, when given,
// are at least 1 and the end is not before the start.
struct OpenCodeRefMessage {
    std::string scopeKey;
    std::string path;
    std::optional<std::int64_t> startLine;
    std::optional<std::int64_t> endLine;
    bool operator==(const OpenCodeRefMessage&) const = default;
};

// "generateOverview".
struct GenerateOverviewMessage {
    std::string scopeKey;
    bool operator==(const GenerateOverviewMessage&) const = default;
};

// "reviewShortcut": J, K or V pressed while the page had the focus.
struct ReviewShortcutMessage {
    std::string scopeKey;
    ReviewShortcut action = ReviewShortcut::nextFile;
    bool operator==(const ReviewShortcutMessage&) const = default;
};

// "openPRLink": the text is parsed as a pull-request link by the receiver.
struct OpenPRLinkMessage {
    std::string text;
    bool operator==(const OpenPRLinkMessage&) const = default;
};

// "openExternal": the URL parses and its scheme is https, http or mailto.
struct OpenExternalMessage {
    std::string url;
    bool operator==(const OpenExternalMessage&) const = default;
};

// "inlineAction" (a request). An accepted request always gets a reply, so
// the keys that make up its body are kept even when they are missing or of
// the wrong kind; `isComplete()` tells whether they are all usable. The
// action is any text, decoded: one that names no action of the page's is
// `unknown`, refused by the model with its own text.
struct InlineActionMessage {
    std::string requestId;
    std::string scopeKey;
    std::optional<PageAction> action;
    std::optional<std::string> body;
    std::optional<LineSelection> selection;
    bool isComplete() const { return action && body && selection; }
    bool operator==(const InlineActionMessage&) const = default;
};

// "setViewed" (a request).
struct SetViewedMessage {
    std::string requestId;
    std::string scopeKey;
    std::optional<std::string> path;
    std::optional<bool> viewed;
    bool isComplete() const { return path && viewed; }
    bool operator==(const SetViewedMessage&) const = default;
};

// "artifactAction" (a request): edits a draft or note card. The kind stays
// text: it is matched against the displayed cards' kinds. The action is
// decoded as the inline action's is.
struct ArtifactActionMessage {
    std::string requestId;
    std::string scopeKey;
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<PageAction> action;
    std::optional<std::string> body;
    std::optional<bool> done;
    bool isComplete() const { return kind && id && action; }
    bool operator==(const ArtifactActionMessage&) const = default;
};

// "getFileContents" (a request without de-duplication): all three keys are
// required and the id is at most 199 characters.
struct GetFileContentsMessage {
    std::string requestId;
    std::string scopeKey;
    std::string path;
    bool operator==(const GetFileContentsMessage&) const = default;
};

// "error": a failure the page reports.
struct PageErrorMessage {
    std::optional<std::string> message;
    // "Diff renderer: " and the first 1000 characters of the message, or
    // "Unknown error".
    std::string displayText() const;
    bool operator==(const PageErrorMessage&) const = default;
};

using PageMessage = std::variant<ReadyMessage, SelectionChangedMessage, ActivateCommentMessage, ComposeDraftMessage,
                                 NavigateFileMessage, OpenCodeRefMessage, GenerateOverviewMessage,
                                 ReviewShortcutMessage, OpenPRLinkMessage, OpenExternalMessage, InlineActionMessage,
                                 SetViewedMessage, ArtifactActionMessage, GetFileContentsMessage, PageErrorMessage>;

// The longest request id the page may use, in characters.
inline constexpr std::size_t kMaximumRequestIdLength = 199;
// The longest path of a code reference, in characters.
inline constexpr std::size_t kMaximumCodeRefPathLength = 4095;
// How much of a page error message is shown, in characters.
inline constexpr std::size_t kMaximumPageErrorLength = 1000;

// Checks and decodes one message body. None means the message is dropped
// without reply.
std::optional<PageMessage> decodePageMessage(const nlohmann::json& body);

// The message's "type" string ("ready", "selectionChanged", …).
const char* pageMessageType(const PageMessage& message) noexcept;

// The scope key the bridge must find equal to the displayed one before the
// message is handed on; none for the kinds whose scope is not checked there
// ("ready", "composeDraft", "openPRLink", "openExternal", "error") and for
// the requests, whose scope is checked while they are carried out.
const std::string* bridgeCheckedScopeKey(const PageMessage& message) noexcept;

// The id of a request that the bridge de-duplicates ("inlineAction",
// "setViewed", "artifactAction"); none for every other kind.
const std::string* deduplicatedRequestId(const PageMessage& message) noexcept;

} // namespace quillet
