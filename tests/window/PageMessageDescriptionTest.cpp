// The application's side of the page bridge against the one description of
// its messages (web/messages.json, read as web/messages.md explains): every
// kind the decoders take and the encoders build is described, with the same
// members of the same types, and the bridge's state kinds, their order and
// its bounds are the description's.

#include "agent/OverviewWireState.h"
#include "discussion/ReviewCommentCard.h"
#include "review/InlineQuestion.h"
#include "window/PageMessage.h"
#include "window/PagePush.h"
#include "window/ReviewWebView.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using nlohmann::json;
using namespace quillet;

// Named, so that the helpers keep to themselves in a unity batch.
namespace page_message_description {
namespace {

// The file is read and parsed on the first call and kept for the whole run. A function's static
// also works for calls made while the parameterised suites are being registered, before any test
// body runs. The references handed out by this and by part() stay valid because the value is never
// replaced.
const json& description()
{
    static const json loaded = [] {
        std::ifstream file(QUILLET_TEST_SOURCE_DIR "/web/messages.json");
        if (!file) {
            ADD_FAILURE() << "web/messages.json could not be read";
            return json::object();
        }
        std::stringstream text;
        text << file.rdbuf();
        return json::parse(text.str());
    }();
    return loaded;
}

// Splits a type at its bars: "'draft'|'note'" has its bar at index 7 and gives "'draft'" and
// "'note'", while a type without a bar comes back as its one part. The parts are views into the
// argument, so the text passed in must outlive them.
std::vector<std::string_view> alternatives(std::string_view type)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t bar = type.find('|', start);
        parts.push_back(type.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) {
            return parts;
        }
        start = bar + 1;
    }
}

// A member's description is its type, or an object with the type and the
// example to build messages with.
std::string typeOf(const json& member)
{
    return member.is_object() ? member.at("type").get<std::string>() : member.get<std::string>();
}

// Declared ahead because matchesOne() and matchesRecord() call each other: a record's member may
// itself be a record.
bool matchesRecord(const json& record, const json& value);

// A part of a description ("members", "optional"); empty when it has none.
// A reference, so that its items may be walked.
const json& part(const json& described, const char* name)
{
    // Static, since the function returns a reference and the empty object has to outlive the call.
    static const json none = json::object();
    const auto found = described.find(name);
    return found != described.end() ? *found : none;
}

// Takes one alternative, already split by matches(). The forms are tried in order: array suffix,
// quoted literal, built-in name, and last the name of a record in the description.
bool matchesOne(std::string_view type, const json& value)
{
    // Peels one "[]" from the end and checks each item against the rest, so "string[]" tests its
    // items as "string" and an empty array passes. As bars are split first, the suffix belongs
    // only to the alternative it is written on.
    if (type.size() > 2 && type.ends_with("[]")) {
        if (!value.is_array()) {
            return false;
        }
        for (const auto& item : value) {
            if (!matchesOne(type.substr(0, type.size() - 2), item)) {
                return false;
            }
        }
        return true;
    }
    // The quotes belong to the description, not the value: 'note' accepts the string note and
    // nothing else.
    if (type.size() >= 2 && type.front() == '\'' && type.back() == '\'') {
        return value.is_string() && value.get<std::string>() == type.substr(1, type.size() - 2);
    }
    if (type == "string") {
        return value.is_string();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    // Goes by how the JSON library stores the number, so a value held as floating point is refused
    // even when it has no fraction.
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "null") {
        return value.is_null();
    }
    if (type == "object") {
        return value.is_object();
    }
    if (type == "array") {
        return value.is_array();
    }
    if (type == "any") {
        return true;
    }
    const auto& records = description().at("records");
    const auto record = records.find(std::string(type));
    // Fails the test besides returning false. A misspelt type would otherwise look like an
    // ordinary mismatch, and the checks that expect a refusal would pass because of it.
    if (record == records.end()) {
        ADD_FAILURE() << "the description names an unknown type: " << type;
        return false;
    }
    return matchesRecord(*record, value);
}

// One fitting alternative is enough. For "LineSelection|null" and a null value, the record check
// refuses and the second alternative accepts.
bool matches(const std::string& type, const json& value)
{
    for (const auto alternative : alternatives(type)) {
        if (matchesOne(alternative, value)) {
            return true;
        }
    }
    return false;
}

// Why `value` does not have exactly the described members; empty when it
// does. `envelope` also allows "version" and "type".
std::string mismatch(const json& described, const json& value, bool envelope)
{
    if (!value.is_object()) {
        return "not an object";
    }
    // Both are references into the description or to the static empty object, so a description
    // without one of the parts needs no special case below.
    const json& members = part(described, "members");
    const json& optional = part(described, "optional");
    for (const auto& [name, member] : members.items()) {
        if (!value.contains(name)) {
            return "missing " + name;
        }
        if (!matches(typeOf(member), value.at(name))) {
            return name + " is not " + typeOf(member) + ": " + value.at(name).dump();
        }
    }
    // An optional member may be absent, but one that is present must have its described type.
    for (const auto& [name, member] : optional.items()) {
        if (value.contains(name) && !matches(typeOf(member), value.at(name))) {
            return name + " is not " + typeOf(member) + ": " + value.at(name).dump();
        }
    }
    // Exactly one of the listed names must be present; none and two are both refused. The names
    // need a description as optional members too: listed as required they would all have to be
    // present, and undescribed they would be refused below.
    if (described.contains("either")) {
        std::size_t present = 0;
        for (const auto& name : described.at("either")) {
            present += value.contains(name.get<std::string>()) ? 1 : 0;
        }
        if (present != 1) {
            return "not exactly one of " + described.at("either").dump();
        }
    }
    // A description marked "more" admits members it does not name. This comes after the checks
    // above, so the described members are still held to their types.
    if (described.value("more", false)) {
        return {};
    }
    for (const auto& [name, member] : value.items()) {
        // Only a whole message carries these two without describing them. In a nested record they
        // count like any other name.
        const bool enveloped = envelope && (name == "version" || name == "type");
        if (!enveloped && !members.contains(name) && !optional.contains(name)) {
            return "undescribed member " + name;
        }
    }
    return {};
}

// Passes false for the envelope, as a record sits inside a message and has no version or type of
// its own by default.
bool matchesRecord(const json& record, const json& value)
{
    return mismatch(record, value, false).empty();
}

// Declared ahead because building a record asks exampleOfMember() for each member, which comes
// back here for the member's type.
json exampleOf(std::string_view type);

json exampleOfMember(const json& member)
{
    // An example written in the description wins over one made up from the type, for members where
    // a plain "x" or 1 would not do.
    return member.is_object() && member.contains("example") ? member.at("example") : exampleOf(typeOf(member));
}

json exampleOf(std::string_view type)
{
    // The first alternative decides: "LineSelection|null" yields a filled record and not null, so
    // the order in the description matters here although matches() ignores it.
    type = alternatives(type).front();
    if (type.size() > 2 && type.ends_with("[]")) {
        // One item instead of an empty array, so that the item's type is exercised as well.
        return json::array({exampleOf(type.substr(0, type.size() - 2))});
    }
    if (type.size() >= 2 && type.front() == '\'') {
        return std::string(type.substr(1, type.size() - 2));
    }
    if (type == "string") {
        return "x";
    }
    if (type == "boolean") {
        return false;
    }
    if (type == "integer") {
        return 1;
    }
    if (type == "object") {
        return json::object();
    }
    if (type == "array") {
        return json::array();
    }
    if (type == "null" || type == "any") {
        return nullptr;
    }
    json value = json::object();
    const auto& record = description().at("records").at(std::string(type));
    // Optional members are filled in too. A record that contains itself would make this recursion
    // endless unless the member carries its own example.
    for (const char* partName : {"members", "optional"}) {
        for (const auto& [name, member] : part(record, partName).items()) {
            value[name] = exampleOfMember(member);
        }
    }
    return value;
}

// Values of a kind `type` does not allow: a fraction, a text no literal
// names, and an object.
std::vector<json> wrongValuesFor(const std::string& type)
{
    std::vector<json> wrong;
    // The number is 7.5 because a whole one would fit "integer". Whatever the type does allow is
    // filtered out: "string" keeps the number and the object, a literal keeps all three, and "any"
    // keeps none, which leaves the callers' loops with nothing to try.
    for (const json& candidate : {json(7.5), json("\x01unlisted"), json::object()}) {
        if (!matches(type, candidate)) {
            wrong.push_back(candidate);
        }
    }
    return wrong;
}

// A page message of `kind` with its members (and, with `withOptional`, its
// optional members) built from their examples.
json pageMessage(const std::string& kind, bool withOptional)
{
    const json& described = description().at("pageToApp").at(kind);
    // The envelope comes first and the described members are added to it, so the result has the
    // shape decodePageMessage() is given.
    json message = {{"version", 1}, {"type", kind}};
    for (const char* partName : {"members", "optional"}) {
        if (std::string_view(partName) == "optional" && !withOptional) {
            continue;
        }
        for (const auto& [name, member] : part(described, partName).items()) {
            message[name] = exampleOfMember(member);
        }
    }
    return message;
}

// Whether the message decodes into one the receiver carries out: a request
// that decodes but lacks a usable member, or names no action, is only
// answered with an error.
bool carriedOut(const json& body)
{
    const auto message = decodePageMessage(body);
    if (!message) {
        return false;
    }
    // The variant's types are told apart by what they offer. One with isComplete() must report
    // itself complete, and one without it counts as carried out as soon as it decodes.
    return std::visit(
        [](const auto& value) {
            if constexpr (requires { value.isComplete(); }) {
                // Asked separately, since not every type with isComplete() need have an action. An
                // unknown action is refused before completeness is looked at.
                if constexpr (requires { value.action == PageAction::unknown; }) {
                    if (value.action == PageAction::unknown) {
                        return false;
                    }
                }
                return value.isComplete();
            } else {
                return true;
            }
        },
        *message);
}

// The kinds come in the order the JSON library iterates an object, which is by key and not the
// order in the file. Nothing that uses this list depends on the file's order.
std::vector<std::string> kindsOf(const char* direction)
{
    std::vector<std::string> kinds;
    for (const auto& [kind, described] : description().at(direction).items()) {
        kinds.push_back(kind);
    }
    return kinds;
}

// The kind itself becomes part of the test's name, so kinds have to stay within the letters,
// digits and underscores that GoogleTest accepts there.
std::string rowName(const testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

class PageToApp : public testing::TestWithParam<std::string> {};

TEST_P(PageToApp, TheDescribedMessageDecodesAsItsKind)
{
    // Runs without the optional members first, which shows that the required ones suffice, and
    // then with all of them.
    for (const bool withOptional : {false, true}) {
        const json body = pageMessage(GetParam(), withOptional);
        const auto message = decodePageMessage(body);
        ASSERT_TRUE(message) << body.dump();
        EXPECT_STREQ(pageMessageType(*message), GetParam().c_str());
        EXPECT_TRUE(carriedOut(body)) << body.dump();
    }
}

TEST_P(PageToApp, AMissingOrWrongMemberIsNotCarriedOut)
{
    const json& described = description().at("pageToApp").at(GetParam());
    for (const auto& [name, member] : part(described, "members").items()) {
        // Every other member, optional ones included, keeps its example, so a refusal can only
        // come from the member under test.
        json body = pageMessage(GetParam(), true);
        body.erase(name);
        EXPECT_FALSE(carriedOut(body)) << "without " << name;
        for (const auto& wrong : wrongValuesFor(typeOf(member))) {
            // Puts the erased member back with a wrong value. The body can serve for all the wrong
            // values because each assignment replaces the one before.
            body[name] = wrong;
            EXPECT_FALSE(carriedOut(body)) << name << " = " << wrong.dump();
        }
    }
}

TEST_P(PageToApp, AnOptionalMemberOfTheWrongKindCountsAsAbsent)
{
    const json& described = description().at("pageToApp").at(GetParam());
    for (const auto& [name, member] : part(described, "optional").items()) {
        for (const auto& wrong : wrongValuesFor(typeOf(member))) {
            json body = pageMessage(GetParam(), true);
            // The body is still carried out, and it must also decode to the same message as one
            // without the member. The second check catches a wrong value that is tolerated but
            // leaves a trace in the decoded message.
            body[name] = wrong;
            EXPECT_TRUE(carriedOut(body)) << name << " = " << wrong.dump();
            json without = pageMessage(GetParam(), true);
            without.erase(name);
            EXPECT_TRUE(decodePageMessage(body) == decodePageMessage(without)) << name << " = " << wrong.dump();
        }
    }
}

TEST_P(PageToApp, OnlyRequestsAnsweredByAnActionResultAreDeduplicated)
{
    const json& described = description().at("pageToApp").at(GetParam());
    const auto message = decodePageMessage(pageMessage(GetParam(), true));
    ASSERT_TRUE(message);
    // Compares two truths, so it works both ways: a kind answered by "actionResult" must yield an
    // id, and a kind with another answer, or none, must yield null.
    EXPECT_EQ(deduplicatedRequestId(*message) != nullptr, described.value("request", "") == "actionResult");
}

INSTANTIATE_TEST_SUITE_P(PageMessageDescription, PageToApp, testing::ValuesIn(kindsOf("pageToApp")), rowName);

TEST(PageMessageDescription, EveryDecodedKindIsDescribed)
{
    // The suite above shows that each described kind decodes as itself. With one type in the
    // variant for each kind, equal counts leave no decoded type without a description, so a type
    // added to the variant fails here until it is described.
    EXPECT_EQ(kindsOf("pageToApp").size(), std::variant_size_v<PageMessage>);
    // The bridge script's own diagnostics are the view's, not a page message.
    for (const auto& kind : kindsOf("bridgeToApp")) {
        EXPECT_FALSE(decodePageMessage(json{{"version", 1}, {"type", kind}, {"message", "x"}})) << kind;
    }
}

TEST(PageMessageDescription, TheBoundsAreTheDescriptions)
{
    EXPECT_EQ(description().at("maximumPageMessageBytes"), ReviewWebView::kMaximumPageMessageBytes);
    EXPECT_EQ(description().at("maximumRequestIdLength"), kMaximumRequestIdLength);
}

TEST(PageMessageDescription, TheStateKindsAndTheirOrderAreTheDescriptions)
{
    std::vector<std::string> order;
    for (const auto kind : ReviewWebView::stateKinds()) {
        order.emplace_back(kind);
    }
    // Compared as arrays, so the same kinds in another order fail too.
    EXPECT_EQ(json(order), description().at("stateOrder"));
    for (const auto& [kind, described] : description().at("appToPage").items()) {
        // A kind with no "state" entry counts as not being a state, so this also catches a kind
        // the view treats as state while the description does not say so.
        EXPECT_EQ(ReviewWebView::isStateKind(kind), described.value("state", false)) << kind;
        // A change-only kind is never sent again after a failure.
        EXPECT_EQ(ReviewWebView::isChangeKind(kind), described.contains("changesOf")) << kind;
    }
}

// The application's messages, built by its encoders from values that fill
// every optional part.

const json kScope = {
    {"key", "repo:7:abc"}, {"repoId", "repo"}, {"prNumber", 7},
    {"baseSha", "b"},      {"headSha", "h"},   {"mergeBaseSha", "m"},
};

LineSelection lines()
{
    return LineSelection{"a.txt", 1, 2, LineSelection::Side::left};
}

ReviewSnapshot smallSnapshot()
{
    // The file is a rename so that "oldPath" has a value to encode. The scope key stands in both
    // the scope and the diff, and encoderRows() passes the same text to the other encoders. The
    // contents are keyed by the path "a.txt", under which encoderRows() looks them up.
    return ReviewSnapshot::fromJson({
        {"scope", kScope},
        {"diff",
         {{"scopeKey", "repo:7:abc"},
          {"patch", "diff --git a/a.txt b/a.txt\n"},
          {"files",
           json::array({{{"path", "a.txt"},
                         {"oldPath", "b.txt"},
                         {"status", "renamed"},
                         {"binary", false},
                         {"tooLarge", false},
                         {"additions", 1},
                         {"deletions", 0}}})}}},
        {"contents", {{"a.txt", {{"path", "a.txt"}, {"old", "zero\n"}, {"new", "one\n"}}}}},
        {"threads", json::array()},
        {"checks", json::array()},
    });
}

// One card of each kind, since each is built by its own function and may carry different members.
// The ids return in encoderRows() with the kind in front, as in "thread:t1", where the change
// message lists its keys.
json cards()
{
    ReviewThread thread;
    thread.id = "t1";
    thread.path = "a.txt";
    thread.line = 2;
    thread.comments = {{"c1", "octocat", "Why?", "2024-01-01T00:00:00Z"}};
    ReviewDraft draft;
    draft.id = "d1";
    draft.path = "a.txt";
    draft.line = 2;
    draft.body = "Draft";
    PrivateReviewNote note;
    note.id = "n1";
    note.body = "Note";
    return json::array({ReviewCommentCard::forThread(thread, lines()).toJson(),
                        ReviewCommentCard::forDraft(draft, lines()).toJson(),
                        ReviewCommentCard::forNote(note, lines()).toJson()});
}

json questions()
{
    InlineQuestion question;
    question.id = "q1";
    question.selection = lines();
    question.question = "What?";
    return json::array({question.toJson()});
}

// Gives each optional part a value, because a member left out of the message would never have its
// type compared with the description.
PagePush::SnapshotState fullState()
{
    PagePush::SnapshotState state;
    state.diffStyle = "split";
    state.theme = "system";
    state.notes = {PreviewNote{"n1", lines(), "note body"}};
    state.wholeFiles = smallSnapshot().diff.files;
    state.rangeLabel = PagePush::kSinceReviewRangeLabel;
    state.comments = cards();
    state.commentMode = "full";
    state.questions = questions();
    state.selectedPath = "a.txt";
    state.viewedPaths = {"a.txt"};
    state.savingViewedPaths = {"a.txt"};
    return state;
}

// The two forms are exclusive: a ready state carries the record and no error, a failed one the
// error and no record. Both are encoded, so the description has to allow either part to be
// missing.
json overviewState(bool withRecord)
{
    OverviewWireState wire;
    wire.visible = true;
    wire.state.status = withRecord ? "ready" : "failed";
    if (withRecord) {
        wire.record = PROverviewRecord::fromJson({{"repoId", "repo"},
                                                  {"prNumber", 7},
                                                  {"headSha", "h"},
                                                  {"agent", "codex"},
                                                  {"createdAt", "2024-01-01T00:00:00Z"},
                                                  {"overview", {{"summary", "s"}}}});
    } else {
        wire.state.error = "It failed.";
    }
    return wire.toJson();
}

struct EncoderRow {
    const char* name;
    json message;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside EncoderRow. It
// names the row in a failure where the whole message would be printed otherwise.
void PrintTo(const EncoderRow& row, std::ostream* out)
{
    *out << row.name;
}

// Starts from the full state and takes parts away, so a field added to fullState() is also present
// here unless it is cleared below. Together the two states show which members a snapshot may lack.
PagePush::SnapshotState stateWithoutOptions()
{
    PagePush::SnapshotState state = fullState();
    state.rangeLabel.reset();
    state.selectedPath.reset();
    state.notes.clear();
    state.comments = json::array();
    state.questions = json::array();
    return state;
}

// At least one row for each kind the application sends, with a second where a kind has another
// form, such as a failure or a missing selection. A new encoder needs a row here and an entry in
// the description, or EveryDescribedKindHasAnEncoder fails once either one exists alone. The row
// names become test names and must be unique.
std::vector<EncoderRow> encoderRows()
{
    const std::string key = "repo:7:abc";
    return {
        {"snapshot", PagePush::snapshot(smallSnapshot(), fullState())},
        {"snapshotWithoutRange", PagePush::snapshot(smallSnapshot(), stateWithoutOptions())},
        {"display", PagePush::display("unified", "dark", NativeDiffDisplay{}, true)},
        {"notes", PagePush::notes(key, fullState().notes)},
        {"reviewComments", PagePush::reviewComments(key, cards())},
        {"reviewCommentChanges", PagePush::reviewCommentChanges(key, {"thread:t1", "draft:d1", "note:n1"}, cards())},
        {"questions", PagePush::questions(key, questions())},
        {"fileState", PagePush::fileState(key, "a.txt", {"a.txt"}, {}, true)},
        {"fileStateWithoutSelection", PagePush::fileState(key, std::nullopt, {}, {}, false)},
        {"focusFile", PagePush::focusFile(key, "a.txt", 3)},
        {"focusLines", PagePush::focusLines(key, lines(), 4)},
        {"overview", PagePush::overview(key, overviewState(true))},
        {"overviewFailed", PagePush::overview(key, overviewState(false))},
        {"actionResult", PagePush::actionResult("r1", key, std::nullopt)},
        {"actionResultFailed", PagePush::actionResult("r1", key, std::string(PagePush::kItemNotEditable))},
        {"fileContents", PagePush::fileContents("r2", key, smallSnapshot().contents.at("a.txt"))},
        {"fileContentsFailed", PagePush::fileContentsError("r2", key, PagePush::kFileNotInReview)},
        {"openComposer", PagePush::openComposer(key, lines(), "body")},
        {"composerSaved", PagePush::composerSaved(key, lines())},
    };
}

class AppToPage : public testing::TestWithParam<EncoderRow> {};

TEST_P(AppToPage, TheEncodedMessageHasTheDescribedMembers)
{
    const json& message = GetParam().message;
    ASSERT_TRUE(message.contains("type"));
    EXPECT_EQ(message.at("version"), 1);
    const auto& kinds = description().at("appToPage");
    // Looked up with find() so that an undescribed kind ends the test with its name in the
    // message, where at() would throw.
    const auto described = kinds.find(message.at("type").get<std::string>());
    ASSERT_NE(described, kinds.end()) << "undescribed kind " << message.at("type");
    // Compared with an empty text instead of tested with empty(), so a failure prints the reason.
    // The envelope is allowed because this is a whole message.
    EXPECT_EQ(mismatch(*described, message, true), "");
}

INSTANTIATE_TEST_SUITE_P(PageMessageDescription, AppToPage, testing::ValuesIn(encoderRows()),
                         [](const testing::TestParamInfo<EncoderRow>& info) { return std::string(info.param.name); });

TEST(PageMessageDescription, EveryDescribedKindHasAnEncoder)
{
    // A set, as several rows share a kind: "actionResult" has two rows but counts once. Equality
    // then works both ways, finding a described kind without a row and a row whose kind is not
    // described.
    std::set<std::string> encoded;
    for (const auto& row : encoderRows()) {
        encoded.insert(row.message.at("type").get<std::string>());
    }
    const auto described = kindsOf("appToPage");
    EXPECT_EQ(encoded, std::set<std::string>(described.begin(), described.end()));
}

TEST(PageMessageDescription, TheTypeCheckRefusesWhatItShould)
{
    // The checks above are only as good as the matcher they rest on.
    EXPECT_TRUE(matches("LineSelection|null", nullptr));
    // An encoded selection must pass first; without that, a matcher that refuses everything would
    // satisfy the checks below.
    EXPECT_TRUE(matches("LineSelection", lines().toJson()));
    // All four members are there and only the value of "side" is wrong. The next check leaves that
    // member out altogether, so a bad literal and a missing member are tried apart.
    EXPECT_FALSE(matches("LineSelection", {{"path", "a"}, {"startLine", 1}, {"endLine", 1}, {"side", "UP"}}));
    EXPECT_FALSE(matches("LineSelection", {{"path", "a"}, {"startLine", 1}, {"endLine", 1}}));
    EXPECT_FALSE(matches("'draft'|'note'", "ask"));
    // The first item fits and the second does not, which shows that the matcher looks past the
    // start of an array.
    EXPECT_FALSE(matches("string[]", json::array({"a", 1})));
    EXPECT_FALSE(matches("integer", 1.5));
    json extra = lines().toJson();
    // Takes a selection that has just passed and adds one undescribed name, so that name alone can
    // cause the refusal.
    extra["colour"] = "red";
    EXPECT_FALSE(matches("LineSelection", extra));
    // Repeats the check for a whole message: allowing the envelope excuses "version" and "type"
    // but must not let "extra" through.
    EXPECT_NE(
        mismatch(
            description().at("appToPage").at("focusFile"),
            {{"version", 1}, {"type", "focusFile"}, {"scopeKey", "k"}, {"path", "a"}, {"sequence", 1}, {"extra", 1}},
            true),
        "");
}

} // namespace
} // namespace page_message_description
