/*
 * Turns a JSON body posted by the diff page into one typed PageMessage, or into none when it
 * breaks a rule. decodePageMessage checks the envelope, then decodeTyped picks a decoder from a
 * table by the type text. The decoders read their keys through small helpers that report a key of
 * the wrong kind as absent. Plain messages are dropped when a needed key is absent, while
 * de-duplicated requests need just a request id and a scope key and pass other gaps on. The
 * remaining functions read a decoded message for the bridge or for display.
 */
#include "window/PageMessage.h"

#include <glib.h>

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace quillet {

namespace {

using Json = nlohmann::json;

// Lengths are counted in characters (code points), as the page counts them
// for the ASCII ids and paths it sends.
std::size_t characterCount(const std::string& text)
{
    // The byte length bounds the scan, but the result counts code points: "é" takes two bytes and
    // counts as one.
    return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

// A key of the wrong kind counts as absent.
std::optional<std::string> stringKey(const Json& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Strict about the kind: 1, "true" and null all give none, which leaves the choice of a default to
// the caller.
std::optional<bool> boolKey(const Json& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

// A number that is a whole value within the range of a line number; any
// other value counts as absent.
std::optional<std::int64_t> integerKey(const Json& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_number()) {
        return std::nullopt;
    }
    if (found->is_number_integer()) {
        // The parser keeps non-negative integers as unsigned 64-bit values. One above the signed
        // maximum, such as 9223372036854775808, would turn negative in the conversion below, so it
        // counts as absent.
        if (found->is_number_unsigned()
            && found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return found->get<std::int64_t>();
    }
    const double value = found->get<double>();
    // A number written with a fraction or an exponent is held as a double: 12.0 gives 12, while
    // 12.5 gives none. The bound is 2^53 - 1, past which a double can no longer tell neighbouring
    // integers apart; it also keeps the cast below within range.
    if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > 9007199254740991.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// A selection that is missing, not an object, or does not decode is none.
std::optional<LineSelection> selectionKey(const Json& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_object()) {
        return std::nullopt;
    }
    try {
        // A selection that does not decode throws; catching that here turns it into none, so a
        // malformed message cannot send an exception out through the decoder.
        return LineSelection::fromJson(*found);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A text that names no action decodes as `unknown`; any other kind counts
// as absent.
std::optional<PageAction> actionKey(const Json& body, const char* key)
{
    const auto text = stringKey(body, key);
    if (!text) {
        return std::nullopt;
    }
    // None from this function therefore means a missing or non-text key, which callers can tell
    // apart from text that names no action.
    return pageActionFromRawValue(*text);
}

// A URL has to pass three steps: no forbidden byte, a successful parse and a scheme on the list.
// The scheme is compared without regard to case, so "HTTPS" passes and "file" does not.
bool isAllowedExternalURL(const std::string& url)
{
    // A URL is written without spaces, controls or the characters RFC 3986
    // never allows unescaped; GLib's parser alone would let them through.
    for (const unsigned char character : url) {
        // Controls and the space lie at or below 0x20, and 0x7f is DEL. Refusing the zero byte
        // matters for the parse too, which takes a C string and would see just the part before it.
        // Bytes from 0x80 up pass this loop; the unsigned type keeps them from comparing as
        // negative numbers.
        if (character <= 0x20 || character == 0x7f
            || std::string_view("<>\"{}|\\^`").find(static_cast<char>(character)) != std::string_view::npos) {
            return false;
        }
    }
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    // Releases the parsed URI on every return below. The scheme text belongs to it, so it has to
    // live until the scheme has been copied.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(parsed, &g_uri_unref);
    const char* scheme = g_uri_get_scheme(parsed);
    if (scheme == nullptr) {
        return false;
    }
    gchar* lowered = g_ascii_strdown(scheme, -1);
    const std::string_view name = lowered;
    // The name is a view of the lowered buffer, so the comparison must be finished before the
    // buffer is freed.
    const bool allowed = name == "https" || name == "http" || name == "mailto";
    g_free(lowered);
    return allowed;
}

using Decoder = std::optional<PageMessage> (*)(const Json& body);

// Needs nothing beyond the envelope, so it cannot fail and other keys are ignored.
std::optional<PageMessage> decodeReady(const Json&)
{
    return ReadyMessage{};
}

// Tells a missing key from a null one: without "selection" the message is dropped, while
// "selection": null is a valid request to clear.
std::optional<PageMessage> decodeSelectionChanged(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    const auto found = body.find("selection");
    if (!scopeKey || found == body.end()) {
        return std::nullopt;
    }
    if (found->is_null()) {
        return SelectionChangedMessage{std::move(*scopeKey), std::nullopt};
    }
    // The key is present and not null here, so none means it did not decode. Passing that on would
    // look like a request to clear the selection, hence the message is dropped.
    auto selection = selectionKey(body, "selection");
    if (!selection) {
        return std::nullopt;
    }
    return SelectionChangedMessage{std::move(*scopeKey), std::move(selection)};
}

// All three texts are required, but an empty string counts as present, and the kind is not matched
// against known values here.
std::optional<PageMessage> decodeActivateComment(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    auto kind = stringKey(body, "kind");
    auto id = stringKey(body, "id");
    if (!scopeKey || !kind || !id) {
        return std::nullopt;
    }
    return ActivateCommentMessage{std::move(*scopeKey), std::move(*kind), std::move(*id),
                                  boolKey(body, "reply").value_or(false)};
}

// Here a null selection drops the message, unlike in decodeSelectionChanged. A body of the wrong
// kind merely becomes empty text.
std::optional<PageMessage> decodeComposeDraft(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    auto selection = selectionKey(body, "selection");
    if (!scopeKey || !selection) {
        return std::nullopt;
    }
    return ComposeDraftMessage{std::move(*scopeKey), std::move(*selection), stringKey(body, "body").value_or("")};
}

std::optional<PageMessage> decodeNavigateFile(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    auto path = stringKey(body, "path");
    // Every required value is tested before any is moved from, as dereferencing an empty optional
    // is undefined.
    if (!scopeKey || !path) {
        return std::nullopt;
    }
    return NavigateFileMessage{std::move(*scopeKey), std::move(*path)};
}

std::optional<PageMessage> decodeOpenCodeRef(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    auto path = stringKey(body, "path");
    // A path of 4095 characters passes and one of 4096 drops the message; in bytes the path may be
    // longer.
    if (!scopeKey || !path || characterCount(*path) > kMaximumCodeRefPathLength) {
        return std::nullopt;
    }
    const auto start = integerKey(body, "startLine");
    const auto end = integerKey(body, "endLine");
    // Each bound is tested only when it was given: 12 to 12 passes, 12 to 10 or a start of 0 drops
    // the message, and an end without a start is accepted. A line sent as the text "12" counts as
    // absent, so the reference is kept without it.
    if ((start && *start < 1) || (end && *end < 1) || (start && end && *end < *start)) {
        return std::nullopt;
    }
    return OpenCodeRefMessage{std::move(*scopeKey), std::move(*path), start, end};
}

std::optional<PageMessage> decodeGenerateOverview(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    if (!scopeKey) {
        return std::nullopt;
    }
    return GenerateOverviewMessage{std::move(*scopeKey)};
}

// The match is exact, and a text that names no shortcut drops the message, whereas an unrecognised
// PageAction is passed on as `unknown`.
std::optional<PageMessage> decodeReviewShortcut(const Json& body)
{
    auto scopeKey = stringKey(body, "scopeKey");
    const auto action = stringKey(body, "action");
    const auto shortcut = action ? reviewShortcutFromRawValue(*action) : std::nullopt;
    if (!scopeKey || !shortcut) {
        return std::nullopt;
    }
    return ReviewShortcutMessage{std::move(*scopeKey), *shortcut};
}

// Empty text is passed on as well; the receiver's parsing decides what it means.
std::optional<PageMessage> decodeOpenPRLink(const Json& body)
{
    auto text = stringKey(body, "text");
    if (!text) {
        return std::nullopt;
    }
    return OpenPRLinkMessage{std::move(*text)};
}

std::optional<PageMessage> decodeOpenExternal(const Json& body)
{
    auto url = stringKey(body, "url");
    if (!url || !isAllowedExternalURL(*url)) {
        return std::nullopt;
    }
    return OpenExternalMessage{std::move(*url)};
}

// The id and scope every de-duplicated request needs before it can be
// answered; the rest of its keys are checked when it is carried out.
struct RequestHead {
    std::string requestId;
    std::string scopeKey;
};

// None drops the request without a reply, since a reply carries both of these values.
std::optional<RequestHead> requestHead(const Json& body)
{
    auto requestId = stringKey(body, "requestId");
    auto scopeKey = stringKey(body, "scopeKey");
    if (!requestId || !scopeKey) {
        return std::nullopt;
    }
    return RequestHead{std::move(*requestId), std::move(*scopeKey)};
}

// Once the head is there, a message is always produced. Keys that are missing or of the wrong kind
// stay none, so isComplete() is false and the receiver can still answer under the request id.
std::optional<PageMessage> decodeInlineAction(const Json& body)
{
    auto head = requestHead(body);
    if (!head) {
        return std::nullopt;
    }
    return InlineActionMessage{std::move(head->requestId), std::move(head->scopeKey), actionKey(body, "action"),
                               stringKey(body, "body"), selectionKey(body, "selection")};
}

// The flag stays optional instead of defaulting to false, so a missing one is not mistaken for a
// wish to mark the file as not viewed.
std::optional<PageMessage> decodeSetViewed(const Json& body)
{
    auto head = requestHead(body);
    if (!head) {
        return std::nullopt;
    }
    return SetViewedMessage{std::move(head->requestId), std::move(head->scopeKey), stringKey(body, "path"),
                            boolKey(body, "viewed")};
}

std::optional<PageMessage> decodeArtifactAction(const Json& body)
{
    auto head = requestHead(body);
    if (!head) {
        return std::nullopt;
    }
    // The values fill the struct by position and must follow the order of its fields: kind, id and
    // body have the same type, so swapping them would still compile.
    return ArtifactActionMessage{std::move(head->requestId), std::move(head->scopeKey), stringKey(body, "kind"),
                                 stringKey(body, "id"),      actionKey(body, "action"), stringKey(body, "body"),
                                 boolKey(body, "done")};
}

// Unlike the requests above, this one also needs its path to be accepted and has its id limited:
// 199 characters pass, 200 drop it.
std::optional<PageMessage> decodeGetFileContents(const Json& body)
{
    auto requestId = stringKey(body, "requestId");
    auto scopeKey = stringKey(body, "scopeKey");
    auto path = stringKey(body, "path");
    if (!requestId || !scopeKey || !path || characterCount(*requestId) > kMaximumRequestIdLength) {
        return std::nullopt;
    }
    return GetFileContentsMessage{std::move(*requestId), std::move(*scopeKey), std::move(*path)};
}

// A missing text does not drop the report; displayText() supplies a fixed wording for it.
std::optional<PageMessage> decodePageError(const Json& body)
{
    return PageErrorMessage{stringKey(body, "message")};
}

// An unknown type is dropped like a malformed message.
std::optional<PageMessage> decodeTyped(const std::string& type, const Json& body)
{
    // Built once, on first use. The keys are views of string literals, which last as long as the
    // program. A new message type needs an entry here, an alternative in PageMessage and a name in
    // kTypes.
    static const std::unordered_map<std::string_view, Decoder> kDecoders = {
        {"ready", decodeReady},
        {"selectionChanged", decodeSelectionChanged},
        {"activateComment", decodeActivateComment},
        {"composeDraft", decodeComposeDraft},
        {"navigateFile", decodeNavigateFile},
        {"openCodeRef", decodeOpenCodeRef},
        {"generateOverview", decodeGenerateOverview},
        {"reviewShortcut", decodeReviewShortcut},
        {"openPRLink", decodeOpenPRLink},
        {"openExternal", decodeOpenExternal},
        {"inlineAction", decodeInlineAction},
        {"setViewed", decodeSetViewed},
        {"artifactAction", decodeArtifactAction},
        {"getFileContents", decodeGetFileContents},
        {"error", decodePageError},
    };
    const auto decoder = kDecoders.find(type);
    return decoder != kDecoders.end() ? decoder->second(body) : std::nullopt;
}

} // namespace

// The inverse of rawValue() below, so the two lists have to change together.
std::optional<ReviewShortcut> reviewShortcutFromRawValue(std::string_view rawValue)
{
    if (rawValue == "toggleViewed") {
        return ReviewShortcut::toggleViewed;
    }
    if (rawValue == "previousFile") {
        return ReviewShortcut::previousFile;
    }
    if (rawValue == "nextFile") {
        return ReviewShortcut::nextFile;
    }
    return std::nullopt;
}

const char* rawValue(ReviewShortcut shortcut) noexcept
{
    switch (shortcut) {
    case ReviewShortcut::toggleViewed:
        return "toggleViewed";
    case ReviewShortcut::previousFile:
        return "previousFile";
    case ReviewShortcut::nextFile:
        return "nextFile";
    }
    // Reached only for a value outside the enumeration. With no default case, the compiler can
    // warn about a shortcut the switch does not handle.
    return "";
}

std::string PageErrorMessage::displayText() const
{
    // A message that is present but empty is not unknown: it gives the prefix alone.
    if (!message) {
        return "Diff renderer: Unknown error";
    }
    const char* text = message->c_str();
    // Cut at a character boundary; an invalid byte sequence ends the text.
    const char* validEnd = nullptr;
    // Sets validEnd to the first invalid byte, or to the end when the whole text is valid. The
    // loop then steps through valid sequences only, as g_utf8_next_char requires. For 1500
    // two-byte letters it stops after 1000 steps, at byte 2000.
    g_utf8_validate(text, static_cast<gssize>(message->size()), &validEnd);
    const char* cut = text;
    for (std::size_t count = 0; cut < validEnd && count < kMaximumPageErrorLength; ++count) {
        cut = g_utf8_next_char(cut);
    }
    return "Diff renderer: " + std::string(text, cut);
}

std::optional<PageMessage> decodePageMessage(const nlohmann::json& body)
{
    // Has to come first, as the lookups here and in the decoders expect an object.
    if (!body.is_object()) {
        return std::nullopt;
    }
    const auto version = body.find("version");
    // The number 1 only: the string "1", 1.5 or true do not pass.
    if (version == body.end() || !version->is_number() || version->get<double>() != 1.0) {
        return std::nullopt;
    }
    const auto type = body.find("type");
    if (type == body.end() || !type->is_string()) {
        return std::nullopt;
    }
    return decodeTyped(type->get<std::string>(), body);
}

const char* pageMessageType(const PageMessage& message) noexcept
{
    // Indexed by the variant's alternative, so the order must match the one in PageMessage.
    static constexpr const char* kTypes[] = {
        "ready",        "selectionChanged", "activateComment", "composeDraft",    "navigateFile",
        "openCodeRef",  "generateOverview", "reviewShortcut",  "openPRLink",      "openExternal",
        "inlineAction", "setViewed",        "artifactAction",  "getFileContents", "error",
    };
    // Catches a missing or surplus name but not two names in the wrong order.
    static_assert(std::size(kTypes) == std::variant_size_v<PageMessage>);
    return kTypes[message.index()];
}

// The pointer refers into the message and is valid only while that message lives unchanged.
const std::string* bridgeCheckedScopeKey(const PageMessage& message) noexcept
{
    return std::visit(
        [](const auto& value) -> const std::string* {
            using T = std::decay_t<decltype(value)>;
            // The kinds are listed by name because having a scopeKey field is not enough:
            // ComposeDraftMessage has one and still gives none. A new kind also gives none until
            // it is added here.
            if constexpr (
                std::is_same_v<
                    T,
                    SelectionChangedMessage> || std::is_same_v<T, ActivateCommentMessage> || std::is_same_v<T, NavigateFileMessage> || std::is_same_v<T, OpenCodeRefMessage> || std::is_same_v<T, GenerateOverviewMessage> || std::is_same_v<T, ReviewShortcutMessage>) {
                return &value.scopeKey;
            } else {
                return nullptr;
            }
        },
        message);
}

// Points into the message, like bridgeCheckedScopeKey. GetFileContentsMessage has a requestId too
// but gives none.
const std::string* deduplicatedRequestId(const PageMessage& message) noexcept
{
    return std::visit(
        [](const auto& value) -> const std::string* {
            using T = std::decay_t<decltype(value)>;
            if constexpr (
                std::is_same_v<
                    T,
                    InlineActionMessage> || std::is_same_v<T, SetViewedMessage> || std::is_same_v<T, ArtifactActionMessage>) {
                return &value.requestId;
            } else {
                return nullptr;
            }
        },
        message);
}

} // namespace quillet
