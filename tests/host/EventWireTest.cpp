// The events the engine sends, written the engine's way (the record's
// encoding, put into an event line as EngineContext::emit and the server
// do) and read the application's way: the bytes stay those existing peers
// know, and every member, present or absent, arrives as it was sent.

#include "agent/ConfigOptions.h"
#include "rpc/JsonLineEncoder.h"

#include "core/EngineEvents.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

namespace quillet::host {
namespace {

using nlohmann::json;
using Kind = AgentUpdatePayload::Kind;
using Side = LineSelection::Side;

// Both constants also stand literally as "s1-abc" and "as1" in every expected wire string, so
// changing one here means changing each row's text too. kScope appears a second time inside the
// feedback payload, which carries a scope key of its own.
constexpr const char* kScope = "s1-abc";
constexpr const char* kSession = "as1";

// One event in three forms: how to encode it, the exact line expected, and the record expected
// after decoding. The first is a function, so the encoding runs inside the test body and not while
// the table is being built.
struct EventRow {
    const char* name;
    // The event line as the engine writes it.
    std::function<std::string()> engine;
    // Its bytes, as engines before this one wrote them.
    const char* wire;
    // What the application reads.
    EngineEventPayload read;
    // GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
    // messages; without it the struct would be printed as raw bytes.
    friend void PrintTo(const EventRow& row, std::ostream* out) { *out << row.name; }
};

// The record's type picks the event name through Record::eventName and its toJson() gives the
// payload, so a row cannot pair a payload with another event's name. The record is captured by
// value, because the returned function is called long after the temporary passed in is gone.
template <class Record>
std::function<std::string()> sent(Record record)
{
    return [record] {
        return JsonLineEncoder::event(kScope, kSession, Record::eventName, record.toJson());
    };
}

// The settings an agent reports in ACP's shape, as the engine flattens them.
json acpOptions()
{
    // Each entry covers a different shape. "model" mixes a plain choice with a group that holds a
    // choice of its own, "mode" has neither type nor category, and "verbose" is a boolean without
    // any options. Three entries go in, and two settings are expected to come out.
    return json::parse(R"([
        {"id": "model", "name": "Model", "currentValue": "fast", "type": "select", "category": "model",
         "options": [{"value": "fast", "name": "Fast", "description": "Quick"},
                     {"name": "Deep", "options": [{"value": "deep", "name": "Deep think"}]}]},
        {"id": "mode", "name": "Mode", "currentValue": "ask", "options": [{"value": "ask", "name": "Ask"}]},
        {"id": "verbose", "name": "Verbose", "currentValue": "on", "type": "boolean"}
    ])");
}

// The expected result of flattening acpOptions(), written by hand so that the test does not
// compare the flattening with itself. A choice's members are value, name, description and group:
// "deep" comes out of its group as an ordinary second choice that remembers "Deep", while "fast"
// stood outside any group and has none. "verbose" is gone, and "mode" is kept although it names no
// type.
std::vector<AgentSetting> flattenedSettings()
{
    return {AgentSetting{"model",
                         "Model",
                         "fast",
                         {{"fast", "Fast", "Quick", std::nullopt}, {"deep", "Deep think", std::nullopt, "Deep"}},
                         "model"},
            AgentSetting{"mode", "Mode", "ask", {{"ask", "Ask", std::nullopt, std::nullopt}}, std::nullopt}};
}

class EventWireTest : public testing::TestWithParam<EventRow> {};

// Follows one row through a full trip: encode, compare the bytes, parse, decode "params" into a
// typed event, compare it with the expected record, then encode it again. A record that loses a
// member in both directions could pass a plain round trip, so the bytes and the decoded record are
// each checked against values written in the row.
TEST_P(EventWireTest, TheApplicationReadsWhatTheEngineSends)
{
    const EventRow& row = GetParam();
    const std::string line = row.engine();
    // The comparison is on text, so key order and spacing count. In the expected lines the keys of
    // each object are in alphabetical order, which is how nlohmann::json's default object type
    // writes them; a new row has to follow that order.
    EXPECT_EQ(line, row.wire);

    const json message = json::parse(line);
    const auto event = TypedEngineEvent::decode(EngineEvent::fromJson(message.at("params")));
    // Must stop the test here, since the checks below dereference the optional.
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, (TypedEngineEvent{kScope, kSession, row.read}));
    // Guards the difference between absent and empty on the way back. The payload of
    // ExitedWithoutError is {}, for example, and must not return with an "error" member set to
    // null. Both sides are JSON values here, so this check does not depend on key order.
    EXPECT_EQ(event->encoded().toJson(), message.at("params")) << "written back differently";
}

// Optional members appear both ways across the rows: a turn end with no reason, with a stop reason
// and with an error, and an exit with and without its text. ThoughtChunk sends an empty text,
// which has to stay on the wire as "" and not vanish like an unset one. Events without content
// send a null payload, while an agent without settings sends an empty "options" list. The adjacent
// string literals join into one line, so a stray character between them breaks the byte
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventWireTest,
    testing::Values(
        EventRow{"DraftsChanged", sent(DraftsChangedPayload{}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"drafts://changed","payload":null,)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 DraftsChangedPayload{}},
        EventRow{"OverviewChanged", sent(OverviewChangedPayload{}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"overview://changed","payload":null,)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 OverviewChangedPayload{}},
        EventRow{"ConfigFromTheAgentsOptions",
                 [] { return sent(AgentConfigPayload{flattenConfigOptions(acpOptions())})(); },
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://config","payload":{"options":[)"
                 R"({"category":"model","currentValue":"fast","id":"model","name":"Model","options":[)"
                 R"({"description":"Quick","name":"Fast","value":"fast"},)"
                 R"({"group":"Deep","name":"Deep think","value":"deep"}]},)"
                 R"({"currentValue":"ask","id":"mode","name":"Mode","options":[{"name":"Ask","value":"ask"}]}]},)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentConfigPayload{flattenedSettings()}},
        EventRow{"ConfigWithoutSettings", [] { return sent(AgentConfigPayload{flattenConfigOptions(json())})(); },
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://config","payload":{"options":[]},)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentConfigPayload{}},
        EventRow{"Permission",
                 sent(AgentPermissionPayload{{"p1", "Edit a.c", "edit", {{"allow", "Allow once"}, {"deny", "Deny"}}}}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://permission","payload":)"
                 R"({"kind":"edit","options":[{"id":"allow","label":"Allow once"},{"id":"deny","label":"Deny"}],)"
                 R"("requestId":"p1","title":"Edit a.c"},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentPermissionPayload{{"p1", "Edit a.c", "edit", {{"allow", "Allow once"}, {"deny", "Deny"}}}}},
        EventRow{"ExitedWithError", sent(AgentExitedPayload{"The agent ended.\npanic: \"x\""}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://exited","payload":)"
                 R"({"error":"The agent ended.\npanic: \"x\""},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentExitedPayload{"The agent ended.\npanic: \"x\""}},
        EventRow{"ExitedWithoutError", sent(AgentExitedPayload{}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://exited","payload":{},)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentExitedPayload{}},
        EventRow{"PromptStarted", sent(AgentUpdatePayload{.kind = Kind::promptStarted, .promptId = "q1"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1"},"kind":"prompt_started"},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::promptStarted, .promptId = "q1"}},
        EventRow{"MessageChunk", sent(AgentUpdatePayload{.kind = Kind::messageChunk, .promptId = "q1", .text = "Hi"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1","text":"Hi"},"kind":"message_chunk"},"scopeKey":"s1-abc",)"
                 R"("sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::messageChunk, .promptId = "q1", .text = "Hi"}},
        EventRow{"ThoughtChunk", sent(AgentUpdatePayload{.kind = Kind::thoughtChunk, .promptId = "q1", .text = ""}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1","text":""},"kind":"thought_chunk"},"scopeKey":"s1-abc",)"
                 R"("sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::thoughtChunk, .promptId = "q1", .text = ""}},
        EventRow{"ToolCall",
                 sent(AgentUpdatePayload{.kind = Kind::toolCall,
                                         .promptId = "q1",
                                         .toolCallId = "t1",
                                         .title = "Read a.c",
                                         .status = "pending"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1","status":"pending","title":"Read a.c","toolCallId":"t1"},)"
                 R"("kind":"tool_call"},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::toolCall,
                                    .promptId = "q1",
                                    .toolCallId = "t1",
                                    .title = "Read a.c",
                                    .status = "pending"}},
        EventRow{"ToolCallUpdate",
                 sent(AgentUpdatePayload{.kind = Kind::toolCallUpdate,
                                         .promptId = "q1",
                                         .toolCallId = "t1",
                                         .title = "Read a.c",
                                         .status = "completed"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1","status":"completed","title":"Read a.c","toolCallId":"t1"},)"
                 R"("kind":"tool_call_update"},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::toolCallUpdate,
                                    .promptId = "q1",
                                    .toolCallId = "t1",
                                    .title = "Read a.c",
                                    .status = "completed"}},
        EventRow{"TurnEndAtItsNaturalEnd", sent(AgentUpdatePayload{.kind = Kind::turnEnd, .promptId = "q1"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1"},"kind":"turn_end"},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::turnEnd, .promptId = "q1"}},
        EventRow{"TurnEndCancelled",
                 sent(AgentUpdatePayload{.kind = Kind::turnEnd, .promptId = "q1", .stopReason = "cancelled"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"promptId":"q1","stopReason":"cancelled"},"kind":"turn_end"},"scopeKey":"s1-abc",)"
                 R"("sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::turnEnd, .promptId = "q1", .stopReason = "cancelled"}},
        EventRow{"TurnEndFailed",
                 sent(AgentUpdatePayload{.kind = Kind::turnEnd, .promptId = "q1", .error = "The agent stopped."}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://update","payload":)"
                 R"({"data":{"error":"The agent stopped.","promptId":"q1"},"kind":"turn_end"},)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentUpdatePayload{.kind = Kind::turnEnd, .promptId = "q1", .error = "The agent stopped."}},
        EventRow{"FocusOnOldLines", sent(AgentFocusPayload{{"src/a.c", 3, 7, Side::left}}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://focus","payload":)"
                 R"({"endLine":7,"path":"src/a.c","side":"LEFT","startLine":3},"scopeKey":"s1-abc",)"
                 R"("sessionId":"as1"}})",
                 AgentFocusPayload{{"src/a.c", 3, 7, Side::left}}},
        EventRow{"NavigateToAFile", sent(AgentNavigatePayload{.filePath = "src/a.c"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://navigate","payload":)"
                 R"({"target":{"path":"src/a.c","type":"file"}},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentNavigatePayload{.filePath = "src/a.c"}},
        EventRow{"NavigateToAThread", sent(AgentNavigatePayload{.threadId = "T1"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://navigate","payload":)"
                 R"({"target":{"threadId":"T1"}},"scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentNavigatePayload{.threadId = "T1"}},
        EventRow{"Annotation", sent(AgentAnnotationPayload{"src/a.c", 4, Side::right, "Off by one?"}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://annotation","payload":)"
                 R"({"line":4,"note":"Off by one?","path":"src/a.c","side":"RIGHT"},"scopeKey":"s1-abc",)"
                 R"("sessionId":"as1"}})",
                 AgentAnnotationPayload{"src/a.c", 4, Side::right, "Off by one?"}},
        EventRow{"FeedbackWithoutANote",
                 sent(AgentFeedbackPayload{{kScope, "T1", FeedbackVerdict::Verdict::partlyAddressed, ""}}),
                 R"({"jsonrpc":"2.0","method":"event","params":{"event":"agent://feedback","payload":)"
                 R"({"note":"","scopeKey":"s1-abc","threadId":"T1","verdict":"partly_addressed"},)"
                 R"("scopeKey":"s1-abc","sessionId":"as1"}})",
                 AgentFeedbackPayload{{kScope, "T1", FeedbackVerdict::Verdict::partlyAddressed, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every verdict an agent may report travels under its own name and reads
// back as itself.
TEST(EventWireTest, EveryVerdictReadsBackAsItself)
{
    // Walks the list that the type itself provides, so a verdict added to allVerdicts is covered
    // without a new row. The first check takes the whole record through JSON, the second takes the
    // bare name there and back.
    for (const auto verdict : FeedbackVerdict::allVerdicts) {
        const FeedbackVerdict sentVerdict{kScope, "T1", verdict, "why"};
        EXPECT_EQ(FeedbackVerdict::fromJson(sentVerdict.toJson()), sentVerdict) << FeedbackVerdict::rawValue(verdict);
        EXPECT_EQ(FeedbackVerdict::fromRawValue(FeedbackVerdict::rawValue(verdict)), verdict);
    }
    // Names are matched with their case: the capital letter alone is enough to get no verdict, and
    // the lookup does not fall back to some default.
    EXPECT_EQ(FeedbackVerdict::fromRawValue("Addressed"), std::nullopt);
}

// A group of choices whose name is not text is a group without a name: the
// application reads the agent's other settings instead of none.
TEST(EventWireTest, AGroupWithoutATextNameStillReadsAsSettings)
{
    // The group has the number 5 under "group" and no "name" at all. The setting also leaves out
    // type and category, so the missing category is expected as an unset optional.
    const json options = json::parse(R"([
        {"id": "model", "name": "Model", "currentValue": "fast",
         "options": [{"group": 5, "options": [{"value": "fast", "name": "Fast"}]}]}
    ])");
    // Goes through the encoded line and the application's decoder, not just through
    // flattenConfigOptions, because the rule concerns what the application can still read.
    const json line = json::parse(sent(AgentConfigPayload{flattenConfigOptions(options)})());
    const auto event = TypedEngineEvent::decode(EngineEvent::fromJson(line.at("params")));
    ASSERT_TRUE(event.has_value());
    const auto& config = std::get<AgentConfigPayload>(event->payload);
    // The last member of the choice is an empty string, not std::nullopt: the choice did sit in a
    // group, only one without a name. A choice outside any group has std::nullopt there, as "fast"
    // has in flattenedSettings().
    EXPECT_EQ(config.settings,
              (std::vector<AgentSetting>{
                  AgentSetting{"model", "Model", "fast", {{"fast", "Fast", std::nullopt, ""}}, std::nullopt}}));
}

// A report as the agent sends it, with the sizes expected after flattening. The sizes are exact,
// so a row fails when too much is cut as well as when too little is.
struct SettingsCase {
    const char* name;
    json options;
    // What is kept: settings, the choices of the first, and the longest name
    // and description kept.
    std::size_t settings;
    // Compared with the first setting only; choices of later settings are not counted.
    std::size_t choices;
    // The longest among the names of the settings and of all their choices, in bytes and not in
    // characters.
    std::size_t nameBytes;
    std::size_t descriptionBytes;
    friend void PrintTo(const SettingsCase& row, std::ostream* out) { *out << row.name; }
};

// Builds choices with predictable lengths: each name is padded with 'm' up to nameBytes, and the
// description is the name twice. With nameBytes 20, names have 20 bytes and descriptions 40, the
// figures the rows expect.
json choicesOf(std::size_t count, std::size_t nameBytes, const std::string& prefix = "model-")
{
    json choices = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "Model " + std::to_string(i) + " ";
        // Taking the larger size keeps resize() from cutting off the number when nameBytes is
        // small. "Model 149 " has exactly 10 bytes, so 150 choices at nameBytes 10 all end up at
        // 10.
        name.resize(std::max(nameBytes, name.size()), 'm');
        choices.push_back({{"value", prefix + std::to_string(i)}, {"name", name}, {"description", name + name}});
    }
    return choices;
}

// nameBytes applies to the choices only; the settings keep short names such as "Setting 0", which
// has 9 bytes and stays below the longest choice name in the rows. The current value "model-0" is
// the first value choicesOf() makes with its default prefix.
json settingsOf(std::size_t count, std::size_t choices, std::size_t nameBytes)
{
    json settings = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        settings.push_back({{"id", "setting-" + std::to_string(i)},
                            {"name", "Setting " + std::to_string(i)},
                            {"currentValue", "model-0"},
                            {"options", choicesOf(choices, nameBytes)}});
    }
    return settings;
}

class SettingBounds : public ::testing::TestWithParam<SettingsCase> {};

// Each setting is a menu of the agent panel: what the agent reports is kept
// within bounds, whatever it sends.
TEST_P(SettingBounds, KeepWhatTheMenusCanShow)
{
    const auto settings = flattenConfigOptions(GetParam().options);
    ASSERT_EQ(settings.size(), GetParam().settings);
    // front() on an empty vector is undefined, so a row that expects zero settings cannot use this
    // test as it stands.
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings.front().options.size(), GetParam().choices);
    std::size_t name = 0;
    std::size_t description = 0;
    for (const auto& setting : settings) {
        name = std::max(name, setting.name.size());
        for (const auto& choice : setting.options) {
            name = std::max(name, choice.name.size());
            // A choice without a description counts as length 0, so it never raises the maximum.
            description = std::max(description, choice.description.value_or("").size());
            // Every generated value starts with this prefix, including the overlong one. That one
            // is therefore caught by the number of choices and not by this check.
            EXPECT_TRUE(choice.value.starts_with("model-")) << "a value is kept whole";
        }
    }
    EXPECT_EQ(name, GetParam().nameBytes);
    EXPECT_EQ(description, GetParam().descriptionBytes);
}

// Two groups of 150 choices make 300 in one setting, and the row expects 200 to remain. Neither
// group passes the bound alone, so the row shows that choices are counted across the groups of a
// setting.
json groupedChoices()
{
    json options = settingsOf(1, 0, 0);
    // nlohmann::json reads a brace list made up of string-keyed pairs as an object and other lists
    // as arrays, so this is an array of two groups. The second prefix keeps the values of the two
    // groups distinct and still begins with "model-", as the test demands.
    options[0]["options"] = {{{"name", "Fast"}, {"options", choicesOf(150, 10)}},
                             {{"name", "Deep"}, {"options", choicesOf(150, 10, "model-deep-")}}};
    return options;
}

// Overlong values and ids are dropped, not shortened. The first setting gets a fourth choice with
// a value of 2006 bytes and is expected to keep its other 3. The second setting gets an id of 2000
// bytes and is expected to disappear whole, which leaves 1 setting of 2.
json overlongValues()
{
    json options = settingsOf(2, 3, 10);
    options[0]["options"].push_back({{"value", "model-" + std::string(2000, 'v')}, {"name", "Long"}});
    options[1]["id"] = std::string(2000, 'i');
    return options;
}

// The first row stays under every bound and must come through unchanged; the others pass one each.
// 20000 choices become 200, 300 settings become 32, and names of 1048576 bytes become 128 while
// their doubled descriptions become 1024. If a bound changes in the flattening, these figures have
// to change with it.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingBounds,
    ::testing::Values(SettingsCase{"a_few_settings_whole", settingsOf(3, 5, 20), 3, 5, 20, 40},
                      SettingsCase{"twenty_thousand_choices", settingsOf(1, 20000, 20), 1, 200, 20, 40},
                      SettingsCase{"three_hundred_settings_of_fifty_choices", settingsOf(300, 50, 20), 32, 50, 20, 40},
                      SettingsCase{"names_of_a_megabyte", settingsOf(1, 5, 1 << 20), 1, 5, 128, 1024},
                      SettingsCase{"choices_in_groups_past_the_bound", groupedChoices(), 1, 200, 10, 20},
                      SettingsCase{"an_overlong_value_or_id_is_left_out", overlongValues(), 1, 3, 10, 20}),
    quillet::test::rowName);

} // namespace
} // namespace quillet::host
