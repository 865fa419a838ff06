// The tool calls of a turn in its entry. An agent makes hundreds of calls
// in a long turn, each reported and then updated: an update redraws the row
// it changes and no other, and a turn of thousands of calls shows a bounded
// number of rows and counts the rest.

#include "agent/AgentMessageView.h"
#include "core/CountedText.h"
#include "support/RowNames.h"
#include "support/WindowPicture.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::PrintTo;

constexpr char kSeen[] = "tool-row-seen";

std::string callId(int index)
{
    std::string number = std::to_string(index);
    return "call-" + std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number;
}

AgentMessage messageWithCalls(int from, int to)
{
    AgentMessage message;
    message.id = "m1";
    message.question = "Run the tools.";
    message.status = "Working";
    for (int i = from; i < to; ++i) {
        message.setTool(callId(i), "Read src/file" + std::to_string(i) + ".cpp · pending");
    }
    return message;
}

void collectLabels(Gtk::Widget& root, std::vector<Gtk::Label*>& labels)
{
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_visible()) {
            labels.push_back(label);
        }
        if (child->get_visible()) {
            collectLabels(*child, labels);
        }
    }
}

// The shown labels of tool rows, in order.
std::vector<Gtk::Label*> toolLabels(Gtk::Widget& view)
{
    std::vector<Gtk::Label*> labels;
    collectLabels(view, labels);
    std::erase_if(labels, [](Gtk::Label* label) { return label->get_text().find(" · ") == Glib::ustring::npos; });
    return labels;
}

// The shown label that counts the calls without a row, if any.
Gtk::Label* countLabel(Gtk::Widget& view)
{
    std::vector<Gtk::Label*> labels;
    collectLabels(view, labels);
    for (auto* label : labels) {
        if (label->get_text().find("more tool call") != Glib::ustring::npos) {
            return label;
        }
    }
    return nullptr;
}

struct Entry {
    Gtk::Window window;
    AgentMessageView* view = nullptr;

    explicit Entry(const AgentMessage& message)
    {
        test::ensureGtk();
        window.set_default_size(420, 700);
        view = Gtk::make_managed<AgentMessageView>(nullptr, nullptr);
        window.set_child(*view);
        window.present();
        view->setMessage(message, {});
        test::waitUntilDrawn(window);
    }
    ~Entry() { window.hide(); }

    // Marks every row's label now shown: a label rebuilt loses the mark.
    void markRows()
    {
        for (auto* label : toolLabels(*view)) {
            g_object_set_data(G_OBJECT(label->gobj()), kSeen, GINT_TO_POINTER(1));
        }
    }
    void show(const AgentMessage& message)
    {
        view->setMessage(message, {});
        test::waitUntilDrawn(window);
    }
};

bool marked(Gtk::Label* label)
{
    return g_object_get_data(G_OBJECT(label->gobj()), kSeen) != nullptr;
}

struct UpdateCase {
    const char* name;
    // What the update changes, and the row text it leaves changed.
    std::function<void(AgentMessage&)> change;
    std::string changedText;
    std::size_t rows;
};

class ToolCallUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(ToolCallUpdate, RedrawsOnlyTheRowItChanges)
{
    // Fewer calls than rows shown.
    AgentMessage message = messageWithCalls(10, 30);
    Entry entry(message);
    entry.markRows();
    GetParam().change(message);
    entry.show(message);

    const auto labels = toolLabels(*entry.view);
    ASSERT_EQ(labels.size(), GetParam().rows);
    std::size_t unmarked = 0;
    auto expected = message.tools.begin();
    for (auto* label : labels) {
        EXPECT_EQ(std::string(label->get_text()), expected->second) << "row of " << expected->first;
        if (!marked(label)) {
            ++unmarked;
            EXPECT_EQ(std::string(label->get_text()), GetParam().changedText);
        }
        ++expected;
    }
    // The changed row may take its new text in its label or in a new one.
    EXPECT_LE(unmarked, 1U) << "rows drawn again";
}

INSTANTIATE_TEST_SUITE_P(
    Updates, ToolCallUpdate,
    testing::Values(UpdateCase{"a_new_call_after_the_others",
                               [](AgentMessage& m) { m.setTool(callId(30), "Run tests · pending"); },
                               "Run tests · pending", 21},
                    UpdateCase{"a_new_call_before_the_others",
                               [](AgentMessage& m) { m.setTool(callId(0), "Grep TODO · pending"); },
                               "Grep TODO · pending", 21},
                    UpdateCase{"a_call_completed",
                               [](AgentMessage& m) { m.setTool(callId(20), "Read src/file20.cpp · completed"); },
                               "Read src/file20.cpp · completed", 20}),
    test::rowName);

// Thousands of calls in a turn: the rows shown are bounded, the last calls
// in the calls' order, under a line that counts the others; a call before
// the rows shown changes the count and no row.
TEST(ToolCallRows, ATurnOfThousandsOfCallsShowsBoundedRowsAndCountsTheRest)
{
    AgentMessage message = messageWithCalls(0, 5000);
    Entry entry(message);
    auto labels = toolLabels(*entry.view);
    ASSERT_FALSE(labels.empty());
    ASSERT_LE(labels.size(), 200U);
    EXPECT_EQ(std::string(labels.back()->get_text()), message.tools.rbegin()->second);
    Gtk::Label* count = countLabel(*entry.view);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(std::string(count->get_text()), groupedNumber(5000 - labels.size()) + " more tool calls");

    entry.markRows();
    message.setTool(callId(5000), "Run tests · pending");
    message.setTool(callId(10), "Read src/file10.cpp · completed");
    entry.show(message);
    const auto after = toolLabels(*entry.view);
    ASSERT_EQ(after.size(), labels.size());
    EXPECT_EQ(std::count_if(after.begin(), after.end(), marked), std::ptrdiff_t(after.size() - 1))
        << "rows drawn again";
    EXPECT_EQ(std::string(after.back()->get_text()), "Run tests · pending");
    EXPECT_EQ(std::string(countLabel(*entry.view)->get_text()),
              groupedNumber(5001 - labels.size()) + " more tool calls");
}

struct ToolArrivalCase {
    const char* name;
    // The id of the call made `index`th: none sorts in the order of the calls.
    std::function<std::string(int)> id;
    int calls;
};

class ToolCallArrivals : public testing::TestWithParam<ToolArrivalCase> {};

std::string callTitle(int index)
{
    return "Call " + std::to_string(index);
}

// The rows a turn of calls with `ids` shows: the calls made last, in the
// order of their ids.
std::vector<std::string> newestRows(const AgentMessage& message, int from, int to,
                                    const std::function<std::string(int)>& id)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = from; i < to; ++i) {
        rows.emplace_back(id(i), message.tools.at(id(i)));
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        texts.push_back(row.second);
    }
    return texts;
}

std::vector<std::string> labelTexts(const std::vector<Gtk::Label*>& labels)
{
    std::vector<std::string> result;
    for (auto* label : labels) {
        result.push_back(label->get_text());
    }
    return result;
}

// Real agents' ids look random: the rows shown are the newest calls, not
// the greatest ids, and an update of a call keeps the rows where they are.
TEST_P(ToolCallArrivals, ShowsTheNewestCallsAndCountsTheEarlierOnes)
{
    const auto& param = GetParam();
    const int shown = int(AgentToolList::kShownRows);
    AgentMessage message;
    message.id = "m1";
    message.question = "Run the tools.";
    message.status = "Working";
    for (int i = 0; i < param.calls; ++i) {
        message.setTool(param.id(i), callTitle(i) + " · pending");
    }
    Entry entry(message);
    EXPECT_EQ(labelTexts(toolLabels(*entry.view)), newestRows(message, param.calls - shown, param.calls, param.id));
    ASSERT_NE(countLabel(*entry.view), nullptr);
    EXPECT_EQ(std::string(countLabel(*entry.view)->get_text()),
              std::to_string(param.calls - shown) + " more tool calls");

    // A shown call completes, an earlier one too: the rows stay those of the
    // newest calls, and only the completed one is drawn again.
    entry.markRows();
    message.setTool(param.id(param.calls - 5), callTitle(param.calls - 5) + " · completed");
    message.setTool(param.id(3), callTitle(3) + " · completed");
    entry.show(message);
    auto labels = toolLabels(*entry.view);
    EXPECT_EQ(labelTexts(labels), newestRows(message, param.calls - shown, param.calls, param.id));
    // The changed row may take its new text in its label or in a new one.
    EXPECT_GE(std::count_if(labels.begin(), labels.end(), marked), std::ptrdiff_t(labels.size() - 1))
        << "rows drawn again";

    // A new call: its row comes, the oldest row shown goes.
    message.setTool(param.id(param.calls), callTitle(param.calls) + " · pending");
    entry.show(message);
    EXPECT_EQ(labelTexts(toolLabels(*entry.view)),
              newestRows(message, param.calls + 1 - shown, param.calls + 1, param.id));
    EXPECT_EQ(std::string(countLabel(*entry.view)->get_text()),
              std::to_string(param.calls + 1 - shown) + " more tool calls");
}

// "toolu_" and 20 hex digits that look random, as one agent writes them.
std::string agentStyleId(int index)
{
    std::uint64_t state = std::uint64_t(index) * 0x9E3779B97F4A7C15ULL + 1;
    state ^= state >> 29;
    state *= 0xBF58476D1CE4E5B9ULL;
    state ^= state >> 32;
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx%04x", static_cast<unsigned long long>(state), unsigned(index % 65536));
    return "toolu_" + std::string(hex, 20);
}

INSTANTIATE_TEST_SUITE_P(Ids, ToolCallArrivals,
                         testing::Values(ToolArrivalCase{"random_looking", agentStyleId, 150},
                                         ToolArrivalCase{"numbered_without_padding",
                                                         [](int i) { return "tc" + std::to_string(i); }, 200}),
                         test::rowName);

// The entry of a long turn, for a reviewer's eye (kept where
// QUILLET_PANEL_SHOTS names a folder).
TEST(ToolCallRows, PicturesLightAndDark)
{
    test::ensureGtk();
    const test::PictureFolder folder("QUILLET_PANEL_SHOTS");
    AgentMessage message = messageWithCalls(0, 300);
    message.setTool(callId(1), "Read src/file1.cpp · completed");
    test::inBothAppearances([&](bool dark) {
        Entry entry(message);
        EXPECT_TRUE(
            test::saveWindowPicture(entry.window, folder.path() + "/tool-rows-" + (dark ? "dark" : "light") + ".png"));
    });
    test::expectLightAndDarkDrawn(folder.path() + "/tool-rows-light.png", folder.path() + "/tool-rows-dark.png");
}

} // namespace
} // namespace quillet
