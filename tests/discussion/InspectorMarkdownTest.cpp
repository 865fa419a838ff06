// Bodies in the inspector go through the application's Markdown view: a
// thread comment, a local draft, an earlier draft and a private note each
// draw emphasis, a table and a web link. They get no file list, so a path of
// the pull request in the text stays text, unlike in an agent's answer.

#include "InspectorFixture.h"

#include "agent/TranscriptText.h"
#include "discussion/DraftsPanel.h"
#include "discussion/NotesPanel.h"
#include "discussion/ThreadsPanel.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations of at least this many bytes made by the thread counting
// them: copies of a long text the main loop makes.
std::atomic<std::size_t> largeFrom{SIZE_MAX};
std::atomic<int> largeAllocations{0};
pthread_t countingThread;

} // namespace

void* operator new(std::size_t size)
{
    if (size >= largeFrom.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), countingThread)) {
        largeAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size > 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace quillet {
namespace {

using namespace quillet::test;
using Tab = ReviewDataModel::Tab;
using quillet::test::PrintTo;

constexpr const char* kBody
    = "The size is *really* read in src/size.cpp:1, see [the notes](https://example.com/size).\n\n"
      "| Size | Pixels |\n"
      "|------|-------:|\n"
      "| small | 12 |\n";

struct BodyCase {
    const char* name;
    // Fills the scripted engine's answers with one record carrying kBody.
    std::function<void(FakeEngineScenario&)> serve;
    Tab tab;
    // The panel that shows the record, after the test opened what it needs.
    std::function<Gtk::Widget&(ReviewInspector&, ReviewModel&)> panel;
};

// The Markdown views shown under `root`.
std::vector<TranscriptText*> shownMarkdown(Gtk::Widget& root)
{
    std::vector<TranscriptText*> views;
    eachWidget(root, [&](Gtk::Widget& w) {
        if (auto* view = dynamic_cast<TranscriptText*>(&w); view && shown(*view)) {
            views.push_back(view);
        }
    });
    return views;
}

class InspectorMarkdown : public FakeLiveReview, public testing::WithParamInterface<BodyCase> {};

TEST_P(InspectorMarkdown, BodyIsDrawnAsMarkdownWithoutCodeLinks)
{
    GetParam().serve(engine);
    load();
    InspectorWindow shown(model);
    model->details()->setTab(GetParam().tab);
    Gtk::Widget& panel = GetParam().panel(*shown.inspector, *model);
    shown.settle();

    const auto views = shownMarkdown(panel);
    ASSERT_EQ(views.size(), 1u);
    TranscriptText& body = *views[0];
    ASSERT_EQ(body.blockCount(), 2u);
    EXPECT_TRUE(std::holds_alternative<TranscriptTable>(body.block(1).kind));
    Gtk::Label* paragraph = body.blockLabel(0);
    ASSERT_NE(paragraph, nullptr);
    const std::string markup = paragraph->get_label();
    EXPECT_NE(markup.find("<i>really</i>"), std::string::npos) << markup;
    EXPECT_NE(markup.find("<a href=\"https://example.com/size\">"), std::string::npos) << markup;
    EXPECT_EQ(markup.find("quilref:"), std::string::npos) << markup;
    EXPECT_NE(markup.find("src/size.cpp:1"), std::string::npos) << markup;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InspectorMarkdown,
    testing::Values(
        BodyCase{"ThreadComment",
                 [](FakeEngineScenario& engine) {
                     engine.method("get_threads")
                         = {{"result",
                             Json::array({threadJson("t1", "src/size.cpp", 1, false, false,
                                                     Json::array({commentJson("c1", "octo", kBody)}))})}};
                 },
                 Tab::threads,
                 [](ReviewInspector& inspector, ReviewModel& model) -> Gtk::Widget& {
                     model.details()->setExpanded("t1", true);
                     return inspector.threads();
                 }},
        BodyCase{"LocalDraft",
                 [](FakeEngineScenario& engine) {
                     engine.method("list_drafts") = {{"result", Json::array({draftJson("d1", "README.md", 1, kBody)})}};
                 },
                 Tab::drafts,
                 [](ReviewInspector& inspector, ReviewModel&) -> Gtk::Widget& {
                     return inspector.drafts();
                 }},
        BodyCase{"EarlierDraft",
                 [](FakeEngineScenario& engine) {
                     engine.method("list_outdated_drafts")
                         = {{"result", Json::array({draftJson("d0", "README.md", 1, kBody, "s0-earlier")})}};
                 },
                 Tab::drafts,
                 [](ReviewInspector& inspector, ReviewModel&) -> Gtk::Widget& {
                     return inspector.drafts();
                 }},
        BodyCase{
            "PrivateNote",
            [](FakeEngineScenario& engine) {
                engine.method("list_notes") = {{"result", Json::array({noteJson("n1", "README.md", 1, kBody, false)})}};
            },
            Tab::notes,
            [](ReviewInspector& inspector, ReviewModel&) -> Gtk::Widget& {
                return inspector.notes();
            }}),
    test::rowName);

class InspectorLongComment : public FakeLiveReview {};

// A comment of the most GitHub keeps, one word without a space: the
// card's two-line summary laid out all of it on every measure, seconds of
// a frozen window; it holds only what two lines show, and the comment's
// Markdown view holds every character.
TEST_F(InspectorLongComment, SummaryHoldsOnlyWhatItShows)
{
    const std::string body(65536, 'x');
    engine.method("get_threads") = {{"result",
                                     Json::array({threadJson("t1", "src/size.cpp", 1, false, false,
                                                             Json::array({commentJson("c1", "octo", body)}))})}};
    load();
    InspectorWindow shown(model);
    model->details()->setTab(Tab::threads);
    model->details()->setExpanded("t1", true);
    Gtk::Widget& panel = shown.inspector->threads();
    shown.settle();

    std::vector<std::string> summaries;
    eachWidget(panel, [&](Gtk::Widget& w) {
        auto* label = dynamic_cast<Gtk::Label*>(&w);
        bool inMarkdown = false;
        for (Gtk::Widget* up = label; up != nullptr && !inMarkdown; up = up->get_parent()) {
            inMarkdown = dynamic_cast<TranscriptText*>(up) != nullptr;
        }
        if (label && !inMarkdown && label->get_text().raw().starts_with("xx")) {
            summaries.push_back(label->get_text());
        }
    });
    ASSERT_FALSE(summaries.empty());
    for (const auto& summary : summaries) {
        EXPECT_LE(summary.size(), 2048u);
        EXPECT_TRUE(summary.ends_with("\u2026")) << summary.size();
    }
    const auto views = shownMarkdown(panel);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->text(), body);
}

// Opening the tab on a long comment copies none of it on the main loop:
// the card's summary took the whole comment into a string of its own and
// the Markdown view another, each megabytes of fresh pages for a comment
// the engine served that long.
TEST_F(InspectorLongComment, IsShownWithoutCopyingItOnTheMainLoop)
{
    const std::string body(1024 * 1024, '|');
    engine.method("get_threads") = {{"result",
                                     Json::array({threadJson("t1", "src/size.cpp", 1, false, false,
                                                             Json::array({commentJson("c1", "octo", body)}))})}};
    load();
    InspectorWindow shown(model);
    countingThread = pthread_self();
    largeAllocations = 0;
    largeFrom = body.size();
    model->details()->setTab(Tab::threads);
    model->details()->setExpanded("t1", true);
    Gtk::Widget& panel = shown.inspector->threads();
    shown.settle();
    const auto views = shownMarkdown(panel);
    ASSERT_EQ(views.size(), 1u);
    runUntil([&] { return !views[0]->parsing() && views[0]->blockCount() > 0; }, 60);
    largeFrom = SIZE_MAX;

    EXPECT_EQ(largeAllocations.load(), 0);
    EXPECT_EQ(views[0]->text(), body);
}

} // namespace
} // namespace quillet
