/*
 * Checks how JSON messages from a page are decoded into the typed alternatives of PageMessage. One
 * table pairs bodies with the message they must become, and a second lists bodies that must yield
 * an empty optional. Rows in both are largely built by changing one key of a valid sample body, so
 * a failing row points at a single rule. The plain tests at the end pass decoded messages on to
 * the helpers that judge completeness, pick out scope keys and request ids, and format error text.
 * The sample bodies are namespace constants initialised in order of definition, so a sample must
 * stay below the ones it is built from.
 */
#include "support/RowNames.h"
#include "window/PageMessage.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;
using namespace quillet;

namespace {

// JSON twin of sampleSelection(): the two must be edited together, because decode rows send this
// one and expect the other. It is copied into kInline, kSelectionChanged and kCompose while they
// are initialised, so it has to be defined before them.
const json kSelection = {{"path", "Sources/App.swift"}, {"startLine", 3}, {"endLine", 5}, {"side", "RIGHT"}};

// Typed twin of kSelection, in which the wire text "RIGHT" corresponds to Side::right. The match
// is case-sensitive, since a lower-case "right" is among the dropped bodies.
LineSelection sampleSelection()
{
    return LineSelection{"Sources/App.swift", 3, 5, LineSelection::Side::right};
}

// Builds a message body around the given fields. The default is an empty object rather than null,
// so a type without fields still yields a JSON object.
json messageOfType(const std::string& type, json fields = json::object())
{
    // Written after the caller's fields, so these two keys overwrite any "version" or "type"
    // passed in. Rows that need a bad version or type therefore have to change the finished body
    // through with().
    fields["version"] = 1;
    fields["type"] = type;
    return fields;
}

// Replaces (or with a discarded value removes) one key of a message.
json with(json base, const std::string& key, const json& value)
{
    // The discarded state serves as a removal marker because null cannot: null is a real JSON
    // value that some rows send. Since base is a copy, the shared sample bodies stay unchanged,
    // and calls can be nested to alter two keys, as in the artifactAction row lacking both "body"
    // and "done".
    if (value.is_discarded()) {
        // Erasing a key that is not there does nothing, so a misspelt key would leave the body
        // valid and test nothing.
        base.erase(key);
    } else {
        base[key] = value;
    }
    return base;
}

// Passing this to with() deletes the key, while passing nullptr stores JSON null. The difference
// matters for selectionChanged: a null selection decodes as a cleared one, but a missing selection
// drops the message.
const json kAbsent = json(json::value_t::discarded);

// One row of the decode table. Rows are filled by position, so the order of these fields must
// match the row initialisers.
struct Decoded {
    const char* name;
    json body;
    PageMessage expected;
};

using quillet::test::PrintTo;

class PageMessageDecodes : public testing::TestWithParam<Decoded> {};

TEST_P(PageMessageDecodes, IntoItsTypedMessage)
{
    const auto decoded = decodePageMessage(GetParam().body);
    // ASSERT leaves the test on failure, which keeps the lines below from dereferencing an empty
    // optional.
    ASSERT_TRUE(decoded.has_value());
    // Comparing the variant index first separates a message decoded as the wrong kind from one of
    // the right kind with wrong field values, which the equality check below would report in the
    // same way.
    EXPECT_EQ(decoded->index(), GetParam().expected.index());
    EXPECT_TRUE(*decoded == GetParam().expected);
    // Takes the decoded message back to its wire name and compares it with the body's own "type".
    // The body is const here, and operator[] on a const json requires the key to exist, so a row
    // in this table must carry a "type". The temporary string lives until the comparison is done.
    EXPECT_STREQ(pageMessageType(*decoded), GetParam().body["type"].get<std::string>().c_str());
}

// Complete inlineAction request. Its rows show that a malformed "action", "body" or "selection"
// does not drop the message: that field becomes nullopt and the rest survives, including the
// request id needed for a reply. An action of the wrong JSON type, such as 3, gives nullopt,
// whereas an unrecognised string such as "edit" gives PageAction::unknown.
const json kInline = messageOfType(
    "inlineAction",
    {{"requestId", "r1"}, {"scopeKey", "s"}, {"action", "draft"}, {"body", "Looks off"}, {"selection", kSelection}});
// Complete setViewed request. A numeric path or the string "yes" for "viewed" empties just that
// field, while a bad requestId or scopeKey drops the whole message.
const json kSetViewed
    = messageOfType("setViewed", {{"requestId", "r2"}, {"scopeKey", "s"}, {"path", "a.txt"}, {"viewed", true}});
// Complete artifactAction request. "done" is false here, and the rows without a usable "done"
// expect nullopt, so an explicit false must stay distinct from an absent value. The action text
// "delete" maps to PageAction::remove, and "Save" with a capital maps to unknown instead of save.
const json kArtifact = messageOfType("artifactAction",
                                     {{"requestId", "r3"},
                                      {"scopeKey", "s"},
                                      {"kind", "draft"},
                                      {"id", "d1"},
                                      {"action", "save"},
                                      {"body", "new"},
                                      {"done", false}});

// Bodies that must decode. Unknown keys are ignored, and version 1.0 counts as 1. An optional
// field of the wrong type is treated as absent: "reply" of 1 gives false, a composeDraft "body" of
// 7 gives an empty string, and a "startLine" of "2" gives nullopt while "endLine" 3 is kept. The
// lengths 4095 for a code reference path and 199 for a getFileContents id are the largest
// accepted; one more is dropped in the other table. GoogleTest requires the names produced by
// test::rowName to be unique within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, PageMessageDecodes,
    testing::Values(
        Decoded{"ready", messageOfType("ready"), ReadyMessage{}},
        Decoded{"ready_with_extra_keys", messageOfType("ready", {{"extra", 3}}), ReadyMessage{}},
        Decoded{"version_written_as_1_0", with(messageOfType("ready"), "version", 1.0), ReadyMessage{}},
        Decoded{"selectionChanged", messageOfType("selectionChanged", {{"scopeKey", "s"}, {"selection", kSelection}}),
                SelectionChangedMessage{"s", sampleSelection()}},
        Decoded{"selectionChanged_null_clears",
                messageOfType("selectionChanged", {{"scopeKey", "s"}, {"selection", nullptr}}),
                SelectionChangedMessage{"s", std::nullopt}},
        Decoded{"activateComment",
                messageOfType("activateComment", {{"scopeKey", "s"}, {"kind", "thread"}, {"id", "t1"}}),
                ActivateCommentMessage{"s", "thread", "t1", false}},
        Decoded{
            "activateComment_reply",
            messageOfType("activateComment", {{"scopeKey", "s"}, {"kind", "thread"}, {"id", "t1"}, {"reply", true}}),
            ActivateCommentMessage{"s", "thread", "t1", true}},
        Decoded{"activateComment_reply_not_boolean",
                messageOfType("activateComment", {{"scopeKey", "s"}, {"kind", "thread"}, {"id", "t1"}, {"reply", 1}}),
                ActivateCommentMessage{"s", "thread", "t1", false}},
        Decoded{"composeDraft", messageOfType("composeDraft", {{"scopeKey", "s"}, {"selection", kSelection}}),
                ComposeDraftMessage{"s", sampleSelection(), ""}},
        Decoded{"composeDraft_body",
                messageOfType("composeDraft", {{"scopeKey", "s"}, {"selection", kSelection}, {"body", "Typed\nhere"}}),
                ComposeDraftMessage{"s", sampleSelection(), "Typed\nhere"}},
        Decoded{"composeDraft_body_not_a_string_is_absent",
                messageOfType("composeDraft", {{"scopeKey", "s"}, {"selection", kSelection}, {"body", 7}}),
                ComposeDraftMessage{"s", sampleSelection(), ""}},
        Decoded{"navigateFile", messageOfType("navigateFile", {{"scopeKey", "s"}, {"path", "a.txt"}}),
                NavigateFileMessage{"s", "a.txt"}},
        Decoded{"openCodeRef_path_only", messageOfType("openCodeRef", {{"scopeKey", "s"}, {"path", "a.txt"}}),
                OpenCodeRefMessage{"s", "a.txt", std::nullopt, std::nullopt}},
        Decoded{"openCodeRef_lines",
                messageOfType("openCodeRef", {{"scopeKey", "s"}, {"path", "a.txt"}, {"startLine", 2}, {"endLine", 4}}),
                OpenCodeRefMessage{"s", "a.txt", 2, 4}},
        Decoded{"openCodeRef_only_end",
                messageOfType("openCodeRef", {{"scopeKey", "s"}, {"path", "a.txt"}, {"endLine", 3}}),
                OpenCodeRefMessage{"s", "a.txt", std::nullopt, 3}},
        Decoded{
            "openCodeRef_start_not_a_number_is_absent",
            messageOfType("openCodeRef", {{"scopeKey", "s"}, {"path", "a.txt"}, {"startLine", "2"}, {"endLine", 3}}),
            OpenCodeRefMessage{"s", "a.txt", std::nullopt, 3}},
        Decoded{"openCodeRef_path_of_4095",
                messageOfType("openCodeRef", {{"scopeKey", "s"}, {"path", std::string(4095, 'a')}}),
                OpenCodeRefMessage{"s", std::string(4095, 'a'), std::nullopt, std::nullopt}},
        Decoded{"generateOverview", messageOfType("generateOverview", {{"scopeKey", "s"}}),
                GenerateOverviewMessage{"s"}},
        Decoded{"reviewShortcut_next", messageOfType("reviewShortcut", {{"scopeKey", "s"}, {"action", "nextFile"}}),
                ReviewShortcutMessage{"s", ReviewShortcut::nextFile}},
        Decoded{"reviewShortcut_previous",
                messageOfType("reviewShortcut", {{"scopeKey", "s"}, {"action", "previousFile"}}),
                ReviewShortcutMessage{"s", ReviewShortcut::previousFile}},
        Decoded{"reviewShortcut_viewed",
                messageOfType("reviewShortcut", {{"scopeKey", "s"}, {"action", "toggleViewed"}}),
                ReviewShortcutMessage{"s", ReviewShortcut::toggleViewed}},
        Decoded{"openPRLink", messageOfType("openPRLink", {{"text", "octo/repo#12"}}),
                OpenPRLinkMessage{"octo/repo#12"}},
        Decoded{"openExternal_https", messageOfType("openExternal", {{"url", "https://example.com/a"}}),
                OpenExternalMessage{"https://example.com/a"}},
        Decoded{"openExternal_capital_scheme", messageOfType("openExternal", {{"url", "HTTPS://example.com/"}}),
                OpenExternalMessage{"HTTPS://example.com/"}},
        Decoded{"openExternal_http", messageOfType("openExternal", {{"url", "http://example.com/"}}),
                OpenExternalMessage{"http://example.com/"}},
        Decoded{"openExternal_mailto", messageOfType("openExternal", {{"url", "mailto:someone@example.com"}}),
                OpenExternalMessage{"mailto:someone@example.com"}},
        Decoded{"inlineAction", kInline,
                InlineActionMessage{"r1", "s", PageAction::draft, "Looks off", sampleSelection()}},
        Decoded{"inlineAction_bad_action_kept_for_reply", with(kInline, "action", 3),
                InlineActionMessage{"r1", "s", std::nullopt, "Looks off", sampleSelection()}},
        Decoded{"inlineAction_bad_body_kept_for_reply", with(kInline, "body", nullptr),
                InlineActionMessage{"r1", "s", PageAction::draft, std::nullopt, sampleSelection()}},
        Decoded{"inlineAction_bad_selection_kept_for_reply", with(kInline, "selection", json{{"path", "x"}}),
                InlineActionMessage{"r1", "s", PageAction::draft, "Looks off", std::nullopt}},
        Decoded{"inlineAction_note", with(kInline, "action", "note"),
                InlineActionMessage{"r1", "s", PageAction::note, "Looks off", sampleSelection()}},
        Decoded{"inlineAction_ask", with(kInline, "action", "ask"),
                InlineActionMessage{"r1", "s", PageAction::ask, "Looks off", sampleSelection()}},
        Decoded{"inlineAction_unnamed_action_kept_for_the_model", with(kInline, "action", "edit"),
                InlineActionMessage{"r1", "s", PageAction::unknown, "Looks off", sampleSelection()}},
        Decoded{"setViewed", kSetViewed, SetViewedMessage{"r2", "s", "a.txt", true}},
        Decoded{"setViewed_bad_path_kept_for_reply", with(kSetViewed, "path", 5),
                SetViewedMessage{"r2", "s", std::nullopt, true}},
        Decoded{"setViewed_bad_viewed_kept_for_reply", with(kSetViewed, "viewed", "yes"),
                SetViewedMessage{"r2", "s", "a.txt", std::nullopt}},
        Decoded{"artifactAction", kArtifact,
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::save, "new", false}},
        Decoded{"artifactAction_without_body_and_done", with(with(kArtifact, "body", kAbsent), "done", kAbsent),
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::save, std::nullopt, std::nullopt}},
        Decoded{"artifactAction_bad_kind_kept_for_reply", with(kArtifact, "kind", false),
                ArtifactActionMessage{"r3", "s", std::nullopt, "d1", PageAction::save, "new", false}},
        Decoded{"artifactAction_bad_id_kept_for_reply", with(kArtifact, "id", 7),
                ArtifactActionMessage{"r3", "s", "draft", std::nullopt, PageAction::save, "new", false}},
        Decoded{"artifactAction_bad_action_kept_for_reply", with(kArtifact, "action", json::array()),
                ArtifactActionMessage{"r3", "s", "draft", "d1", std::nullopt, "new", false}},
        Decoded{"artifactAction_bad_body_is_absent", with(kArtifact, "body", 1),
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::save, std::nullopt, false}},
        Decoded{"artifactAction_bad_done_is_absent", with(kArtifact, "done", "no"),
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::save, "new", std::nullopt}},
        Decoded{"artifactAction_delete", with(kArtifact, "action", "delete"),
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::remove, "new", false}},
        Decoded{"artifactAction_done", with(kArtifact, "action", "done"),
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::done, "new", false}},
        Decoded{"artifactAction_unnamed_action_kept_for_the_model", with(kArtifact, "action", "Save"),
                ArtifactActionMessage{"r3", "s", "draft", "d1", PageAction::unknown, "new", false}},
        Decoded{"getFileContents",
                messageOfType("getFileContents", {{"requestId", "f1"}, {"scopeKey", "s"}, {"path", "a.txt"}}),
                GetFileContentsMessage{"f1", "s", "a.txt"}},
        Decoded{"getFileContents_id_of_199",
                messageOfType("getFileContents",
                              {{"requestId", std::string(199, 'i')}, {"scopeKey", "s"}, {"path", "a.txt"}}),
                GetFileContentsMessage{std::string(199, 'i'), "s", "a.txt"}},
        Decoded{"error", messageOfType("error", {{"message", "boom"}}), PageErrorMessage{"boom"}},
        Decoded{"error_without_message", messageOfType("error"), PageErrorMessage{std::nullopt}},
        Decoded{"error_message_not_string", messageOfType("error", {{"message", 12}}), PageErrorMessage{std::nullopt}}),
    test::rowName);

// One row of the drop table. No expected value is needed, because every row must give an empty
// optional.
struct Dropped {
    const char* name;
    json body;
};

class PageMessageDrops : public testing::TestWithParam<Dropped> {};

TEST_P(PageMessageDrops, WithoutDecoding)
{
    // Malformed bodies, including an array or a bare string in place of an object, must be
    // answered with an empty optional. An exception escaping the decoder would fail the row as
    // well.
    EXPECT_FALSE(decodePageMessage(GetParam().body).has_value());
}

// Valid base for the selectionChanged rows. "selection" must be present and be either null or well
// formed; a string, a bad side or a line number sent as text drops the message.
const json kSelectionChanged = messageOfType("selectionChanged", {{"scopeKey", "s"}, {"selection", kSelection}});
const json kActivate = messageOfType("activateComment", {{"scopeKey", "s"}, {"kind", "thread"}, {"id", "t1"}});
// Unlike selectionChanged, composeDraft needs a real selection, so setting it to null here drops
// the message.
const json kCompose = messageOfType("composeDraft", {{"scopeKey", "s"}, {"selection", kSelection}});
const json kNavigate = messageOfType("navigateFile", {{"scopeKey", "s"}, {"path", "a.txt"}});
// The range 2 to 4 lets one change break one rule: an end of 1 falls before the start, and a start
// of 0 is below the first line. The row for an end of 0 removes "startLine" first, since with a
// start of 2 the ordering rule alone would already drop it. An out-of-range number drops the
// message, while a value that is not a number merely counts as absent.
const json kCodeRef
    = messageOfType("openCodeRef", {{"scopeKey", "s"}, {"path", "a.txt"}, {"startLine", 2}, {"endLine", 4}});
// An unrecognised action such as "jump" drops a shortcut, in contrast to inlineAction and
// artifactAction, which keep the message with PageAction::unknown.
const json kShortcut = messageOfType("reviewShortcut", {{"scopeKey", "s"}, {"action", "nextFile"}});
// Carries a requestId like the action requests, yet a bad path drops it instead of leaving an
// empty field, so it has no incomplete form.
const json kFileContents
    = messageOfType("getFileContents", {{"requestId", "f1"}, {"scopeKey", "s"}, {"path", "a.txt"}});

// Bodies that must not decode. The version must be a number equal to 1, so "1", true and 1.5 fail,
// and type names are case-sensitive. For inlineAction, setViewed and artifactAction, just the
// requestId and scopeKey are broken here, because their other fields are allowed to be bad. For
// openExternal, https, http and mailto pass in the other table, while javascript, file, quillet, a
// missing scheme and a host containing a space are dropped.
INSTANTIATE_TEST_SUITE_P(
    EveryRule, PageMessageDrops,
    testing::Values(
        Dropped{"body_array", json::array({1})}, Dropped{"body_string", json("ready")},
        Dropped{"version_missing", with(messageOfType("ready"), "version", kAbsent)},
        Dropped{"version_2", with(messageOfType("ready"), "version", 2)},
        Dropped{"version_string_1", with(messageOfType("ready"), "version", "1")},
        Dropped{"version_true", with(messageOfType("ready"), "version", true)},
        Dropped{"version_1_5", with(messageOfType("ready"), "version", 1.5)},
        Dropped{"type_missing", with(messageOfType("ready"), "type", kAbsent)},
        Dropped{"type_number", with(messageOfType("ready"), "type", 1)},
        Dropped{"type_unknown", messageOfType("console")}, Dropped{"type_wrong_case", messageOfType("Ready")},
        Dropped{"selectionChanged_scope_missing", with(kSelectionChanged, "scopeKey", kAbsent)},
        Dropped{"selectionChanged_scope_number", with(kSelectionChanged, "scopeKey", 4)},
        Dropped{"selectionChanged_selection_missing", with(kSelectionChanged, "selection", kAbsent)},
        Dropped{"selectionChanged_selection_string", with(kSelectionChanged, "selection", "a.txt:3")},
        Dropped{"selectionChanged_selection_bad_side",
                with(kSelectionChanged, "selection", with(kSelection, "side", "right"))},
        Dropped{"selectionChanged_selection_line_string",
                with(kSelectionChanged, "selection", with(kSelection, "startLine", "3"))},
        Dropped{"activateComment_scope_number", with(kActivate, "scopeKey", 1)},
        Dropped{"activateComment_kind_number", with(kActivate, "kind", 1)},
        Dropped{"activateComment_id_missing", with(kActivate, "id", kAbsent)},
        Dropped{"composeDraft_scope_missing", with(kCompose, "scopeKey", kAbsent)},
        Dropped{"composeDraft_selection_null", with(kCompose, "selection", nullptr)},
        Dropped{"composeDraft_selection_path_number", with(kCompose, "selection", with(kSelection, "path", 1))},
        Dropped{"navigateFile_scope_null", with(kNavigate, "scopeKey", nullptr)},
        Dropped{"navigateFile_path_number", with(kNavigate, "path", 3)},
        Dropped{"openCodeRef_scope_missing", with(kCodeRef, "scopeKey", kAbsent)},
        Dropped{"openCodeRef_path_number", with(kCodeRef, "path", 3)},
        Dropped{"openCodeRef_path_of_4096", with(kCodeRef, "path", std::string(4096, 'a'))},
        Dropped{"openCodeRef_start_0", with(kCodeRef, "startLine", 0)},
        Dropped{"openCodeRef_end_0", with(with(kCodeRef, "startLine", kAbsent), "endLine", 0)},
        Dropped{"openCodeRef_end_before_start", with(kCodeRef, "endLine", 1)},
        Dropped{"generateOverview_scope_number", messageOfType("generateOverview", {{"scopeKey", 2}})},
        Dropped{"reviewShortcut_scope_missing", with(kShortcut, "scopeKey", kAbsent)},
        Dropped{"reviewShortcut_action_unknown", with(kShortcut, "action", "jump")},
        Dropped{"reviewShortcut_action_number", with(kShortcut, "action", 1)},
        Dropped{"openPRLink_text_number", messageOfType("openPRLink", {{"text", 12}})},
        Dropped{"openPRLink_text_missing", messageOfType("openPRLink")},
        Dropped{"openExternal_javascript", messageOfType("openExternal", {{"url", "javascript:alert(1)"}})},
        Dropped{"openExternal_file", messageOfType("openExternal", {{"url", "file:///etc/passwd"}})},
        Dropped{"openExternal_quillet", messageOfType("openExternal", {{"url", "quillet://bundle/index.html"}})},
        Dropped{"openExternal_no_scheme", messageOfType("openExternal", {{"url", "example.com/page"}})},
        Dropped{"openExternal_not_a_url", messageOfType("openExternal", {{"url", "https://exa mple.com/"}})},
        Dropped{"openExternal_url_number", messageOfType("openExternal", {{"url", 1}})},
        Dropped{"inlineAction_request_missing", with(kInline, "requestId", kAbsent)},
        Dropped{"inlineAction_request_number", with(kInline, "requestId", 1)},
        Dropped{"inlineAction_scope_missing", with(kInline, "scopeKey", kAbsent)},
        Dropped{"setViewed_request_number", with(kSetViewed, "requestId", 7)},
        Dropped{"setViewed_scope_number", with(kSetViewed, "scopeKey", 7)},
        Dropped{"artifactAction_request_null", with(kArtifact, "requestId", nullptr)},
        Dropped{"artifactAction_scope_missing", with(kArtifact, "scopeKey", kAbsent)},
        Dropped{"getFileContents_id_of_200", with(kFileContents, "requestId", std::string(200, 'i'))},
        Dropped{"getFileContents_id_number", with(kFileContents, "requestId", 1)},
        Dropped{"getFileContents_scope_missing", with(kFileContents, "scopeKey", kAbsent)},
        Dropped{"getFileContents_path_number", with(kFileContents, "path", 1)}),
    test::rowName);

TEST(PageMessage, RequestsReportWhetherTheirBodyIsUsable)
{
    // These lines dereference the optional without checking it, so they rely on the bodies
    // decoding. std::get throws if the message turns out to be another kind, which also fails the
    // test.
    EXPECT_TRUE(std::get<InlineActionMessage>(*decodePageMessage(kInline)).isComplete());
    // A null selection does not drop an inlineAction; it decodes with an empty selection, and
    // isComplete() is what reports that the request cannot be carried out.
    EXPECT_FALSE(std::get<InlineActionMessage>(*decodePageMessage(with(kInline, "selection", nullptr))).isComplete());
    EXPECT_TRUE(std::get<SetViewedMessage>(*decodePageMessage(kSetViewed)).isComplete());
    // The number 1 is not accepted as a boolean, so "viewed" ends up empty and the request
    // incomplete.
    EXPECT_FALSE(std::get<SetViewedMessage>(*decodePageMessage(with(kSetViewed, "viewed", 1))).isComplete());
    // "body" is optional for an artifactAction, so leaving it out keeps the request complete,
    // whereas the missing "id" on the next line does not.
    EXPECT_TRUE(std::get<ArtifactActionMessage>(*decodePageMessage(with(kArtifact, "body", kAbsent))).isComplete());
    EXPECT_FALSE(std::get<ArtifactActionMessage>(*decodePageMessage(with(kArtifact, "id", kAbsent))).isComplete());
}

TEST(PageMessage, ScopeIsCheckedByTheBridgeOnlyForItsKinds)
{
    const auto scoped = [](const json& body) {
        // The returned pointer is compared while the temporary message still exists, and only the
        // bool leaves the lambda. The body must decode, as the optional is not checked.
        return bridgeCheckedScopeKey(*decodePageMessage(body)) != nullptr;
    };
    EXPECT_TRUE(scoped(kSelectionChanged));
    EXPECT_TRUE(scoped(kActivate));
    EXPECT_TRUE(scoped(kNavigate));
    EXPECT_TRUE(scoped(kCodeRef));
    EXPECT_TRUE(scoped(messageOfType("generateOverview", {{"scopeKey", "s"}})));
    EXPECT_TRUE(scoped(kShortcut));
    EXPECT_FALSE(scoped(messageOfType("ready")));
    // composeDraft carries a scopeKey but still gives null. Having the key is not enough: the
    // helper answers by kind of message, and the same holds for inlineAction and getFileContents
    // below.
    EXPECT_FALSE(scoped(kCompose));
    EXPECT_FALSE(scoped(messageOfType("openPRLink", {{"text", "x"}})));
    EXPECT_FALSE(scoped(kInline));
    EXPECT_FALSE(scoped(kFileContents));
    // Confirms that a non-null result points at the message's own scope value. The pointer is read
    // within the same expression that creates the message.
    EXPECT_EQ(*bridgeCheckedScopeKey(*decodePageMessage(kNavigate)), "s");
}

TEST(PageMessage, OnlyTheThreeRepliedRequestsAreDeduplicated)
{
    // The three sample requests use different ids, so returning the id of the wrong message would
    // be noticed.
    EXPECT_EQ(*deduplicatedRequestId(*decodePageMessage(kInline)), "r1");
    EXPECT_EQ(*deduplicatedRequestId(*decodePageMessage(kSetViewed)), "r2");
    EXPECT_EQ(*deduplicatedRequestId(*decodePageMessage(kArtifact)), "r3");
    // getFileContents has the id "f1" but gives null, so repeated ids of that kind are not caught
    // through this helper. The "ready" message below has no id at all.
    EXPECT_EQ(deduplicatedRequestId(*decodePageMessage(kFileContents)), nullptr);
    EXPECT_EQ(deduplicatedRequestId(*decodePageMessage(messageOfType("ready"))), nullptr);
}

TEST(PageMessage, PageErrorShowsTheFirstThousandCharacters)
{
    // An absent message gets a fallback text with the same prefix as a real one.
    EXPECT_EQ(PageErrorMessage{std::nullopt}.displayText(), "Diff renderer: Unknown error");
    EXPECT_EQ(PageErrorMessage{"boom"}.displayText(), "Diff renderer: boom");
    const std::string longText(5000, 'x');
    // The limit applies to the message alone: 5000 characters are cut to 1000, and the prefix is
    // added on top of them.
    EXPECT_EQ(PageErrorMessage{longText}.displayText(), "Diff renderer: " + std::string(1000, 'x'));
    // Characters, not bytes: "é" is two bytes in UTF-8.
    std::string accented;
    // 1200 characters make 2400 bytes. A cut at 1000 bytes would leave 500 characters, so this
    // input tells the two ways of counting apart.
    for (int index = 0; index < 1200; ++index) {
        accented += "\xc3\xa9";
    }
    std::string expected;
    // The expected text holds 1000 characters, which is 2000 bytes.
    for (int index = 0; index < 1000; ++index) {
        expected += "\xc3\xa9";
    }
    EXPECT_EQ(PageErrorMessage{accented}.displayText(), "Diff renderer: " + expected);
}

TEST(PageMessage, ShortcutRawValuesAreTheCaseNames)
{
    for (auto shortcut : {ReviewShortcut::toggleViewed, ReviewShortcut::previousFile, ReviewShortcut::nextFile}) {
        // Converts each value to text and back. An empty optional compares unequal to the
        // shortcut, so a failed lookup is reported as a mismatch. The round trip does not pin the
        // spelling itself; the reviewShortcut rows of the decode table do, with literals such as
        // "nextFile".
        EXPECT_EQ(reviewShortcutFromRawValue(rawValue(shortcut)), shortcut);
    }
    // Lookup is case-sensitive, and both an unknown name and an empty one give an empty optional
    // rather than a default shortcut.
    EXPECT_FALSE(reviewShortcutFromRawValue("NextFile").has_value());
    EXPECT_FALSE(reviewShortcutFromRawValue("").has_value());
}

} // namespace
