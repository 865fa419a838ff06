// The diff page's coordinator with the real page: what the page is sent and
// when, and what each message from the page does to the review.

#include "window/ReviewPageCoordinator.h"

#include "PageCoordinatorHarness.h"
#include "support/RowNames.h"
#include "window/PagePush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

using nlohmann::json;
using namespace quillet;
using namespace quillet::test;

namespace {

constexpr const char* kTextFile = "Sources/ReviewSession.swift";
constexpr const char* kAddedFile = "Sources/Checkpoints.swift";
constexpr const char* kBinaryFile = "Assets/AppIcon.png";

// Reads the sample from disk on each call, so a test that hands a second copy to replaceSnapshot
// changes nothing in the content. What the page receives then comes from the replacement itself.
ReviewSnapshot coordinatorSnapshot()
{
    return ReviewSnapshot::load(QUILLET_TEST_RESOURCE_DIR "/sample-review.json");
}

// The sample review. Offline it has no engine at all; "live" makes it a live
// review whose viewed marks are saved by `saveViewed` instead of an engine
// (every other request fails at once, as with an engine that cannot start).
std::shared_ptr<ReviewModel> coordinatorModel(bool live, ReviewModel::ViewedRequest saveViewed = nullptr)
{
    // With no saver given, a coroutine that finishes at once stands in, so a viewed mark on a live
    // model saves without an engine. It captures nothing, so its frame depends on no other object
    // staying alive.
    if (!saveViewed) {
        saveViewed = [](std::string, std::string, bool) -> Task<void> {
            co_return;
        };
    }
    auto engine = EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir());
    auto model = ReviewModel::create(coordinatorSnapshot(), engine, ReviewPreferences::makeNonPersisting(), saveViewed);
    // The model is always created offline first; the third argument of replaceSnapshot turns it
    // live. This happens before a harness exists, so no page is ever sent the offline snapshot of
    // a live model.
    if (live) {
        model->replaceSnapshot(coordinatorSnapshot(), "Sample review", true);
    }
    return model;
}

// Builds a selection as the page writes it. With the default side it describes the same lines as
// lineSelection() below for the same arguments, so a test can post one and compare the model's
// selection with the other.
json selectionMessage(const std::string& path, int start, int end, const char* side = "RIGHT")
{
    return {{"path", path}, {"startLine", start}, {"endLine", end}, {"side", side}};
}

LineSelection lineSelection(const std::string& path, int start, int end)
{
    return LineSelection{path, start, end, LineSelection::Side::right};
}

// Reduces messages to their types in order of arrival, which lets one comparison catch missing,
// extra and swapped messages. A message without a type becomes an empty string and still takes its
// place in the list.
std::vector<std::string> messageTypes(const std::vector<json>& messages)
{
    std::vector<std::string> types;
    for (const auto& message : messages) {
        types.push_back(message.value("type", ""));
    }
    return types;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on. It goes first in a test, before a
// harness is built.
#define REQUIRE_PAGE()                                                                                                 \
    if (!realPageIsBuilt()) {                                                                                          \
        GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;                                  \
    }

// Fixes the whole opening exchange of an offline review: the five types in order, then the fields
// of each message that later tests build on. Creating the harness already registers the
// coordinator as the model's renderer, but rendererReady stays false until the page has loaded.
TEST(ReviewPageCoordinator, TheFirstReadyBringsTheSnapshotThenDisplayFileStateFocusAndOverview)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    EXPECT_EQ(model->renderer(), nullptr);
    PageCoordinatorHarness page(model);
    EXPECT_EQ(model->renderer(), page.coordinator);
    EXPECT_FALSE(model->rendererReady());

    ASSERT_TRUE(page.waitForPage(5));
    // Waiting for five messages alone would not notice a sixth. Settling gives a late one time to
    // arrive before the exact list is compared.
    page.settle();
    const auto received = page.received();
    ASSERT_EQ(messageTypes(received),
              (std::vector<std::string>{"snapshot", "display", "fileState", "focusFile", "overview"}));

    const json& snapshot = received[0];
    EXPECT_EQ(snapshot["scope"]["key"], model->snapshot().scope.key);
    EXPECT_EQ(snapshot["diffStyle"], "split");
    EXPECT_EQ(snapshot["commentMode"], "full");
    EXPECT_EQ(snapshot["canDraft"], false);
    EXPECT_TRUE(snapshot["rangeLabel"].is_null());
    EXPECT_EQ(snapshot["wholeFiles"].size(), 3u);
    EXPECT_EQ(snapshot["selectedPath"], *model->selectedPath());
    // In the changed-file tree's order: folders first.
    std::vector<std::string> order;
    for (const auto& file : snapshot["diff"]["files"]) {
        order.push_back(file["path"]);
    }
    EXPECT_EQ(order, model->fileTree().orderedPaths());

    // Compares the complete message with one built by the same PagePush function, so a wrong value
    // in a field not named here fails as well.
    EXPECT_EQ(received[1], PagePush::display("split", "system", model->diffDisplay(), false));
    EXPECT_EQ(received[2]["selectedPath"], *model->selectedPath());
    // The first file focus has number 1. The count belongs to the coordinator and goes on from
    // here: 2 for the next file chosen, and also 2 when the page comes back after a reload.
    EXPECT_EQ(received[3], PagePush::focusFile(model->snapshot().scope.key, *model->selectedPath(), 1));
    EXPECT_EQ(received[4]["state"]["status"], "none");
    EXPECT_EQ(received[4]["state"]["canGenerate"], false);
    EXPECT_TRUE(received[4]["record"].is_null());

    // Nothing changed: nothing more is sent.
    page.coordinator->update();
    page.settle();
    // Nothing was forgotten since the opening exchange, so the total stays at 5 if the extra
    // update sent no message.
    EXPECT_EQ(page.received().size(), 5u);
    EXPECT_FALSE(model->error().has_value()) << *model->error();
    EXPECT_TRUE(page.consoleMessages.empty()) << page.consoleMessages.front();
}

// The diff's files reach the page in the changed-file tree's order, taken
// from the list's own tree when it has the same files; the page shows every
// file, also those the list leaves out.
struct SnapshotOrderRow {
    const char* name;
    // In the engine's order.
    std::vector<std::string> paths;
    // Marked viewed, with the list showing unviewed files only.
    std::vector<std::string> viewed;
    // The paths expected in the page's snapshot, in order. It has the same members as the engine's
    // list, viewed files included.
    std::vector<std::string> sent;
};

class SnapshotFileOrder : public testing::TestWithParam<SnapshotOrderRow> {};

// Replaces the sample's file list with the row's paths, loads the page and reads the order back
// from its snapshot message. The model is built here and not by coordinatorModel(), because the
// changed file list has to be in the snapshot it is created with.
TEST_P(SnapshotFileOrder, IsTheTreeOrderOfEveryShownFile)
{
    REQUIRE_PAGE();
    const auto& row = GetParam();
    ReviewSnapshot snapshot = coordinatorSnapshot();
    snapshot.diff.files.clear();
    for (const auto& path : row.paths) {
        // The files differ in nothing but their path, so the path alone can decide the order.
        snapshot.diff.files.push_back(DiffFile{path, std::nullopt, "modified", false, false, 1, 0});
    }
    auto model = ReviewModel::create(snapshot, EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir()),
                                     ReviewPreferences::makeNonPersisting(),
                                     [](std::string, std::string, bool) -> Task<void> { co_return; });
    // Done before the harness exists, so the first snapshot is already built while the list is
    // filtered. In the last row src/a.ts and file9.ts are viewed: the list is down to three files,
    // yet five must be sent. Rows without viewed files leave the filter alone, so there the list
    // and the diff hold the same files.
    if (!row.viewed.empty()) {
        model->applyViewedSync(ViewedSync{row.viewed, {}, std::nullopt});
        model->setFileFilter(FileReviewFilter::unviewed);
    }
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    // The snapshot message is dereferenced on the next line, so its presence has to be established
    // first.
    ASSERT_TRUE(runUntil([&] { return page.firstOfType("snapshot").has_value(); }));
    const json snapshotMessage = *page.firstOfType("snapshot");
    std::vector<std::string> sent;
    for (const auto& file : snapshotMessage["diff"]["files"]) {
        sent.push_back(file["path"]);
    }
    EXPECT_EQ(sent, row.sent);
}

// In each folder the subfolders come before the files, and digits compare as numbers. For
// "InnerFoldersFirst" the root puts folder a before a.ts, and inside it folder b before z.ts,
// giving a/b/y.ts, a/z.ts, a.ts. Plain text order would put file10.ts before file2.ts, which the
// second row rules out.
INSTANTIATE_TEST_SUITE_P(
    Rows, SnapshotFileOrder,
    testing::Values(
        SnapshotOrderRow{
            "FoldersBeforeFiles", {"README.md", "src/z.ts", "docs/a.md"}, {}, {"docs/a.md", "src/z.ts", "README.md"}},
        SnapshotOrderRow{
            "NumbersInNaturalOrder", {"file10.ts", "file2.ts", "file1.ts"}, {}, {"file1.ts", "file2.ts", "file10.ts"}},
        SnapshotOrderRow{"InnerFoldersFirst", {"a/z.ts", "a.ts", "a/b/y.ts"}, {}, {"a/b/y.ts", "a/z.ts", "a.ts"}},
        SnapshotOrderRow{"ViewedFilesOutOfTheList",
                         {"src/b.ts", "notes.md", "src/a.ts", "file10.ts", "file9.ts"},
                         {"src/a.ts", "file9.ts"},
                         {"src/a.ts", "src/b.ts", "file9.ts", "file10.ts", "notes.md"}}),
    test::rowName);

// What the page shows of the code, looked up through its shadow roots.
constexpr const char* kHighlightedCode = R"JS(
  const all = (selector, root = document) => {
    const found = [...root.querySelectorAll(selector)];
    for (const element of root.querySelectorAll('*')) {
      if (element.shadowRoot) found.push(...all(selector, element.shadowRoot));
    }
    return found;
  };
  const tokens = all('[data-line] span').filter((span) => span.style.color !== '');
  return {
    scopeKey: document.querySelector('main')?.dataset.scopeKey ?? null,
    tokens: tokens.length,
    colours: [...new Set(tokens.map((span) => getComputedStyle(span).color))].length,
  };
)JS";

// Polls the loaded page until its highlighting has come to rest, then checks the scope, the number
// of colours and the page's console. It reads computed colours out of the shadow roots, so it
// tests what is drawn and not what was sent.
TEST(ReviewPageCoordinator, TheRealPageRendersTheSampleReviewWithHighlightedCode)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage());
    // Lives until the end of the test, so the window stays in use during the whole wait below. The
    // assertion after it ends the test at once when the focus was not gained, instead of after the
    // long timeout.
    const WindowKeptInUse inUse(page.webView());
    ASSERT_TRUE(inUse.held()) << "the page's window never took the focus";
    json shown;
    int stableRounds = 0;
    // Waits until the token count has stopped growing. Four equal readings in a row are needed:
    // with 400 tokens read each time stableRounds goes 0, 1, 2, 3, as the first reading has
    // nothing to compare with. A different count starts again at 0.
    ASSERT_TRUE(runUntil(
        [&] {
            const auto result = callInPage(page.webView(), kHighlightedCode);
            // A script that gave no value counts as no reading: the last count and the number of
            // stable rounds stay as they are.
            if (!result.value) {
                return false;
            }
            const bool same = shown.is_object() && (*result.value)["tokens"] == shown["tokens"];
            shown = *result.value;
            // A steady count of zero must not pass, since lines drawn before any highlighting
            // would also look stable.
            stableRounds = same && shown["tokens"].get<int>() > 0 ? stableRounds + 1 : 0;
            return stableRounds >= 3;
        },
        120))
        << shown.dump();
    EXPECT_EQ(shown["scopeKey"], model->snapshot().scope.key);
    // Text painted in a single default colour could satisfy the token count. Three different
    // colours show that kinds of code are told apart.
    EXPECT_GE(shown["colours"].get<int>(), 3) << shown.dump();
    EXPECT_FALSE(model->error().has_value()) << *model->error();
    // ADD_FAILURE does not end the test, so the loop reports each page error and not just the
    // first.
    for (const auto& message : page.consoleMessages) {
        ADD_FAILURE() << "page error: " << message;
    }
}

// Every step empties the record, makes one kind of change, settles and compares the full list of
// types. A message that belongs to another part of the state would therefore fail the step, even
// if its content were right.
TEST(ReviewPageCoordinator, EachChangeSendsOnlyItsOwnMessageOnce)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();

    // A burst of theme changes goes out as one "display" with the last value.
    page.forgetReceived();
    model->setTheme(Theme::dark);
    model->setTheme(Theme::light);
    model->setTheme(Theme::dark);
    page.settle();
    auto received = page.received();
    // Three theme changes without a turn of the main loop between them become one message. The
    // final value is dark, and the light in between never reaches the page.
    ASSERT_EQ(messageTypes(received), std::vector<std::string>{"display"});
    EXPECT_EQ(received[0], PagePush::display("split", "dark", model->diffDisplay(), false));

    // Choosing another file in the application: its state, then a focus
    // with the next number. Choosing it again sends neither.
    page.forgetReceived();
    const auto paths = model->fileTree().orderedPaths();
    // Picks a path that differs from the current selection: the last one, or the first if the last
    // is selected already. Choosing the selected file would send nothing and leave nothing to
    // compare. It relies on the sample having at least two files.
    const std::string other = paths.back() != *model->selectedPath() ? paths.back() : paths.front();
    model->setSelectedPath(other);
    page.settle();
    received = page.received();
    ASSERT_EQ(messageTypes(received), (std::vector<std::string>{"fileState", "focusFile"}));
    EXPECT_EQ(received[0]["selectedPath"], other);
    EXPECT_EQ(received[1], PagePush::focusFile(page.scopeKey(), other, 2));
    page.forgetReceived();
    // A repeated choice of the same file is silent, unlike a repeated focus of lines, which the
    // next test covers.
    model->setSelectedPath(other);
    page.settle();
    EXPECT_TRUE(page.received().empty());

    // The overview shown in place of the diff.
    model->overview()->setVisible(true);
    page.settle();
    received = page.received();
    ASSERT_EQ(messageTypes(received), std::vector<std::string>{"overview"});
    EXPECT_EQ(received[0]["visible"], true);
}

// Focusing the same lines twice must scroll the page twice, so equality of the lines cannot be
// what suppresses a message. The expected message is built with the model's current focusSequence,
// which tells the second focus from the first.
TEST(ReviewPageCoordinator, EveryNewFocusOfLinesIsSentOnceEvenForTheSameLines)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    for (int round = 1; round <= 2; ++round) {
        page.forgetReceived();
        model->focus(lineSelection(kAddedFile, 2, 3));
        page.settle();
        const auto received = page.received();
        const auto types = messageTypes(received);
        // The first round also changes the selected file, so other messages may come along. What
        // is fixed is that focusLines arrives exactly once and last, after the state it depends
        // on.
        ASSERT_EQ(std::count(types.begin(), types.end(), "focusLines"), 1) << json(received).dump();
        EXPECT_EQ(types.back(), "focusLines");
        EXPECT_EQ(received.back(),
                  PagePush::focusLines(page.scopeKey(), lineSelection(kAddedFile, 2, 3), model->focusSequence()));
    }
}

TEST(ReviewPageCoordinator, ANewSnapshotRevisionSendsTheSnapshotAgainWithFocusAndOverview)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    page.forgetReceived();
    // The content is the same as before, so the replacement alone has to cause the new snapshot.
    // No "display" follows, because the display settings did not change and the coordinator
    // compares them with what it sent last.
    model->replaceSnapshot(coordinatorSnapshot(), "Sample review", false);
    page.settle();
    const auto types = messageTypes(page.received());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "snapshot");
    EXPECT_NE(std::find(types.begin(), types.end(), "focusFile"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "overview"), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), "display"), types.end());
}

TEST(ReviewPageCoordinator, AStaleScopeIsDropped)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    const auto before = model->selectedPath();
    // If the added file were selected already, an accepted navigateFile would leave no trace and
    // the test would prove nothing.
    ASSERT_NE(before, std::optional<std::string>(kAddedFile));
    // Both messages would be obeyed with the current scope key; the old key is the only thing
    // wrong with them. The settle after them matters, since an unchanged model means nothing until
    // the messages have been handled.
    page.post(
        {{"version", 1}, {"type", "navigateFile"}, {"scopeKey", "quillet-sample:42:older"}, {"path", kAddedFile}});
    page.post({{"version", 1},
               {"type", "selectionChanged"},
               {"scopeKey", "quillet-sample:42:older"},
               {"selection", selectionMessage(kAddedFile, 1, 2)}});
    page.settle();
    EXPECT_EQ(model->selectedPath(), before);
    EXPECT_FALSE(model->selection().has_value());
}

// --- Messages without a reply: their effect on the review ------------------

struct EffectRow {
    // Becomes the test's name through rowName, so it has to be unique among the rows and made of
    // characters gtest accepts.
    std::string name;
    // Needed by the rows that open the draft editor or the reply sheet; the others work on the
    // offline review.
    bool live = false;
    // Runs on the ready page before the message.
    std::function<void(PageCoordinatorHarness&)> before;
    // A function and not a fixed list, because the scope key and the thread ids can be read only
    // once the page and its model exist.
    std::function<std::vector<json>(PageCoordinatorHarness&)> messages;
    // Runs after the messages have settled. What the page received by then is the result of the
    // messages alone.
    std::function<void(PageCoordinatorHarness&)> check;
};

using quillet::test::PrintTo;

class PageMessageEffect : public testing::TestWithParam<EffectRow> {};

TEST_P(PageMessageEffect, ReachesTheReview)
{
    REQUIRE_PAGE();
    const EffectRow& row = GetParam();
    auto model = coordinatorModel(row.live);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    // Settling after the preparation and then forgetting keeps its own pushes out of the record,
    // so a row can compare the received types exactly.
    if (row.before) {
        row.before(page);
        page.settle();
    }
    page.forgetReceived();
    for (const auto& message : row.messages(page)) {
        page.post(message);
    }
    page.settle();
    row.check(page);
}

// Adds the envelope to a message that expects no answer. It carries no request id; pageRequest()
// further down is the form with one.
json coordinatorMessage(const char* type, json body)
{
    body["version"] = 1;
    body["type"] = type;
    return body;
}

// A press of the reviewer's in the page, as the web view's press watch
// hears it.
void pressInPage(PageCoordinatorHarness& page)
{
    // The list returned here is a new reference, and so is each controller taken from it. Both are
    // released by hand: the controller at the end of its round, also when it was the right one,
    // and the list after the loop.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(page.webView()));
    bool pressed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !pressed; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        // g_strcmp0 accepts null, which is what a controller without a name returns.
        if (g_strcmp0(gtk_event_controller_get_name(controller), ReviewWebView::kPressWatchName) == 0) {
            // Emits the gesture's signal directly, with one press at the point 10, 10, so no
            // pointer device and no focused window are needed.
            g_signal_emit_by_name(controller, "pressed", 1, 10.0, 10.0);
            pressed = true;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    // A failed ASSERT in a helper leaves just the helper. The calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(pressed) << "the web view has no press watch";
}

// Holds a loaded page on which no press is pending, so a test starts from zero allowed openings.
// The page is created in SetUp and not in the constructor so that a skipped test never builds it.
class ExternalAddresses : public testing::Test {
protected:
    void SetUp() override
    {
        if (!realPageIsBuilt()) {
            GTEST_SKIP() << "the diff page is not built into " QUILLET_TEST_RESOURCE_DIR;
        }
        page = std::make_unique<PageCoordinatorHarness>(coordinatorModel(false));
        ASSERT_TRUE(page->waitForPage(5));
        page->settle();
        // The suite shares its web view: a press an earlier test left
        // unused is not this test's.
        page->view().takeReviewerPress();
    }

    // Numbers the addresses from 0, which lets a test see which message of a burst was let
    // through. It settles once after the whole burst, so the messages really are queued together.
    void postMany(int count)
    {
        for (int i = 0; i < count; ++i) {
            page->post(coordinatorMessage("openExternal", {{"url", "https://example.com/" + std::to_string(i)}}));
        }
        page->settle();
    }

    // Stays null when SetUp skips; gtest then does not run the test body that would use it.
    std::unique_ptr<PageCoordinatorHarness> page;
};

TEST_F(ExternalAddresses, OpenOnlyForWebAndMail)
{
    // A press comes before each address, so the scheme is all that can decide. The upper-case
    // HTTPS is accepted and passed on unchanged, while javascript and file addresses are dropped.
    for (const char* url : {"https://example.com/a", "HTTPS://example.com/b", "mailto:someone@example.com",
                            "javascript:alert(1)", "file:///etc/passwd"}) {
        pressInPage(*page);
        page->post(coordinatorMessage("openExternal", {{"url", url}}));
        page->settle();
    }
    EXPECT_EQ(
        page->openedAddresses,
        (std::vector<std::string>{"https://example.com/a", "HTTPS://example.com/b", "mailto:someone@example.com"}));
}

// A script in the page can post without end; the browser starts only on
// the reviewer's press, once for each.
TEST_F(ExternalAddresses, OpenNeverWithoutAPressAndOncePerPress)
{
    postMany(300);
    EXPECT_TRUE(page->openedAddresses.empty());
    pressInPage(*page);
    // The press is used up by the first message, so of 300 addresses number 0 opens and the other
    // 299 are dropped.
    postMany(300);
    EXPECT_EQ(page->openedAddresses, std::vector<std::string>{"https://example.com/0"});
    // Presses do not add up. The list already holds one address; two presses followed by two
    // messages bring it to 2 and not to 3, since the first message uses up what both presses left.
    pressInPage(*page);
    pressInPage(*page);
    postMany(2);
    EXPECT_EQ(page->openedAddresses.size(), 2u);
}

// One row for each case of PageMessageEffect: name, live or offline, preparation, messages, check.
// A null preparation is skipped. The rows share no state, as each runs on a model and harness of
// its own.
const std::vector<EffectRow> kEffectRows = {
    {"SelectionOfLinesSelectsThemAndTheirFile", false, nullptr,
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{coordinatorMessage(
             "selectionChanged", {{"scopeKey", page.scopeKey()}, {"selection", selectionMessage(kAddedFile, 2, 3)}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_EQ(page.model().selection(), lineSelection(kAddedFile, 2, 3));
         EXPECT_EQ(page.model().selectedPath(), std::optional<std::string>(kAddedFile));
         // The page chose that file itself: it is not sent back as a focus.
         const auto types = messageTypes(page.received());
         EXPECT_EQ(std::find(types.begin(), types.end(), "focusFile"), types.end());
     }},
    {"NullSelectionClearsTheSelection", false,
     [](PageCoordinatorHarness& page) { page.model().selectionChanged(lineSelection(kAddedFile, 2, 3)); },
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{
             coordinatorMessage("selectionChanged", {{"scopeKey", page.scopeKey()}, {"selection", nullptr}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_FALSE(page.model().selection().has_value());
     }},
    {"SelectionOutsideTheSnapshotKeepsTheSelection", false,
     [](PageCoordinatorHarness& page) { page.model().selectionChanged(lineSelection(kAddedFile, 2, 3)); },
     [](PageCoordinatorHarness& page) {
         // One path is not in the diff at all and the other is a binary file without lines to
         // select. The selection set beforehand makes the difference visible: an accepted message
         // would replace it and a message treated as null would clear it.
         return std::vector<json>{
             coordinatorMessage("selectionChanged",
                                {{"scopeKey", page.scopeKey()}, {"selection", selectionMessage("nowhere.txt", 1, 1)}}),
             coordinatorMessage("selectionChanged",
                                {{"scopeKey", page.scopeKey()}, {"selection", selectionMessage(kBinaryFile, 1, 1)}}),
         };
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_EQ(page.model().selection(), lineSelection(kAddedFile, 2, 3));
     }},
    {"NavigateFileSelectsTheFileHidesTheOverviewAndIsNotEchoed", false,
     [](PageCoordinatorHarness& page) { page.model().overview()->setVisible(true); },
     [](PageCoordinatorHarness& page) {
         // Checked while the messages are built, because afterwards it could no longer be told
         // whether the file had been selected all along.
         EXPECT_NE(page.model().selectedPath(), std::optional<std::string>(kAddedFile));
         return std::vector<json>{
             coordinatorMessage("navigateFile", {{"scopeKey", page.scopeKey()}, {"path", kAddedFile}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_EQ(page.model().selectedPath(), std::optional<std::string>(kAddedFile));
         EXPECT_FALSE(page.model().overview()->visible());
         // The exact list also shows that no focusFile went out: the page moved there by itself
         // and must not be scrolled again.
         EXPECT_EQ(messageTypes(page.received()), (std::vector<std::string>{"fileState", "overview"}));
     }},
    {"NavigateFileOutsideTheDiffChangesNothing", false, nullptr,
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{
             coordinatorMessage("navigateFile", {{"scopeKey", page.scopeKey()}, {"path", "Sources/Missing.swift"}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_NE(page.model().selectedPath(), std::optional<std::string>("Sources/Missing.swift"));
         EXPECT_TRUE(page.received().empty());
     }},
    {"CodeReferenceOpensItsFile", false, nullptr,
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{coordinatorMessage(
             "openCodeRef", {{"scopeKey", page.scopeKey()}, {"path", kAddedFile}, {"startLine", 2}, {"endLine", 3}})};
     },
     [](PageCoordinatorHarness& page) {
         // Waits for the file instead of checking once, since opening a reference may take longer
         // than the settle before this check.
         EXPECT_TRUE(
             runUntil([&] { return page.model().selectedPath() == std::optional<std::string>(kAddedFile); }, 10));
     }},
    {"CodeReferenceWithLineZeroDoesNothing", false, nullptr,
     [](PageCoordinatorHarness& page) {
         // Lines count from 1, so 0 names no line. The path is the valid one of the row above,
         // which does open.
         return std::vector<json>{coordinatorMessage(
             "openCodeRef", {{"scopeKey", page.scopeKey()}, {"path", kAddedFile}, {"startLine", 0}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_NE(page.model().selectedPath(), std::optional<std::string>(kAddedFile));
     }},
    {"PullRequestLinkIsHandedToTheWorkspace", false, nullptr,
     [](PageCoordinatorHarness&) {
         return std::vector<json>{
             coordinatorMessage("openPRLink", {{"text", "https://github.com/acme/widgets/pull/7"}}),
             coordinatorMessage("openPRLink", {{"text", "not a link"}}),
         };
     },
     [](PageCoordinatorHarness& page) {
         ASSERT_EQ(page.openedLinks.size(), 1u);
         // The full address and the short form parse to equal links, so the row does not depend on
         // how the link was written. The second text is no link and leaves the count at 1.
         EXPECT_EQ(page.openedLinks[0], *PRLink::parse("acme/widgets#7"));
     }},
    {"PageErrorShowsItsFirstThousandCharacters", false, nullptr,
     [](PageCoordinatorHarness&) {
         return std::vector<json>{coordinatorMessage("error", {{"message", std::string(5000, 'x')}})};
     },
     [](PageCoordinatorHarness& page) {
         // Of 5000 characters 1000 are kept, and the prefix does not count towards them: the error
         // is 15 + 1000 = 1015 characters long.
         EXPECT_EQ(page.model().error(), "Diff renderer: " + std::string(1000, 'x'));
     }},
    {"PageErrorWithoutMessage", false, nullptr,
     [](PageCoordinatorHarness&) { return std::vector<json>{coordinatorMessage("error", json::object())}; },
     [](PageCoordinatorHarness& page) {
         EXPECT_EQ(page.model().error(), "Diff renderer: Unknown error");
     }},
    {"ComposeDraftOpensTheEditorOnTheLines", true, nullptr,
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{coordinatorMessage(
             "composeDraft", {{"scopeKey", page.scopeKey()}, {"selection", selectionMessage(kAddedFile, 2, 3)}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_TRUE(page.model().details()->editor().has_value());
         // Composing also selects the lines, so the review and the editor point at the same place.
         EXPECT_EQ(page.model().selection(), lineSelection(kAddedFile, 2, 3));
     }},
    {"ComposeDraftStartsTheEditorWithTheComposersText", true, nullptr,
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{coordinatorMessage("composeDraft",
                                                     {{"scopeKey", page.scopeKey()},
                                                      {"selection", selectionMessage(kAddedFile, 2, 3)},
                                                      {"body", "Typed in the composer.\nSecond line."}})};
     },
     [](PageCoordinatorHarness& page) {
         ASSERT_TRUE(page.model().details()->editor().has_value());
         // The line break has to survive, because the text goes on being edited from where the
         // composer left it.
         EXPECT_EQ(page.model().details()->editor()->body, "Typed in the composer.\nSecond line.");
     }},
    {"ComposeDraftForAnotherScopeDoesNothing", true, nullptr,
     [](PageCoordinatorHarness&) {
         return std::vector<json>{coordinatorMessage(
             "composeDraft",
             {{"scopeKey", "quillet-sample:42:older"}, {"selection", selectionMessage(kAddedFile, 2, 3)}})};
     },
     [](PageCoordinatorHarness& page) {
         EXPECT_FALSE(page.model().details()->editor().has_value());
     }},
    {"ActivatingAThreadCardShowsTheThread", false, nullptr,
     [](PageCoordinatorHarness& page) {
         const auto& threads = page.model().snapshot().threads;
         // ASSERT cannot be used in a lambda that returns a value. The check is an EXPECT, and the
         // empty id further down keeps front() from being called on an empty list.
         EXPECT_FALSE(threads.empty());
         return std::vector<json>{coordinatorMessage(
             "activateComment",
             {{"scopeKey", page.scopeKey()}, {"kind", "thread"}, {"id", threads.empty() ? "" : threads.front().id}})};
     },
     [](PageCoordinatorHarness& page) {
         const auto& threads = page.model().snapshot().threads;
         ASSERT_FALSE(threads.empty());
         EXPECT_TRUE(runUntil([&] { return page.model().details()->selectedThreadID() == threads.front().id; }, 10));
     }},
    {"ActivatingAThreadCardWithReplyOpensTheReplySheet", true, nullptr,
     [](PageCoordinatorHarness& page) {
         const auto& threads = page.model().snapshot().threads;
         EXPECT_FALSE(threads.empty());
         return std::vector<json>{coordinatorMessage("activateComment",
                                                     {{"scopeKey", page.scopeKey()},
                                                      {"kind", "thread"},
                                                      {"id", threads.empty() ? "" : threads.front().id},
                                                      {"reply", true}})};
     },
     [](PageCoordinatorHarness& page) {
         // The same message without "reply" just selects the thread. With it, on a live review,
         // the reply sheet has to appear, and that may take some turns of the main loop.
         EXPECT_TRUE(runUntil([&] { return page.model().details()->reply().preview().has_value(); }, 10));
     }},
    {"GenerateOverviewOfferedNowhereDoesNothing", false, nullptr,
     [](PageCoordinatorHarness& page) {
         return std::vector<json>{coordinatorMessage("generateOverview", {{"scopeKey", page.scopeKey()}})};
     },
     [](PageCoordinatorHarness& page) {
         // The offline review tells the page that canGenerate is false. A page that asks all the
         // same must start nothing and get no new overview state.
         EXPECT_FALSE(page.model().overview()->generating());
         EXPECT_TRUE(page.received().empty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Messages, PageMessageEffect, testing::ValuesIn(kEffectRows), test::rowName);

// --- Requests and their replies ----------------------------------------------

struct ReplyRow {
    std::string name;
    bool live = false;
    // Builds the complete request, its id included. The test reads type, id and scope key back
    // from it to find and check the reply.
    std::function<json(PageCoordinatorHarness&)> request;
    // Checks the reply's content. That it came once and for the right scope is checked by the test
    // for all rows.
    std::function<void(PageCoordinatorHarness&, const json& reply)> check;
};

class PageRequestReply : public testing::TestWithParam<ReplyRow> {};

// Posts one request and holds every row to the same contract: a reply of the matching type with
// the request's id and scope key, no second reply, and no request left active. Refusals are
// replies too, so a page waiting for an answer is never left without one.
TEST_P(PageRequestReply, IsAnsweredOnce)
{
    REQUIRE_PAGE();
    const ReplyRow& row = GetParam();
    auto model = coordinatorModel(row.live);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    page.forgetReceived();
    const json request = row.request(page);
    // File contents have a reply type of their own; the other requests in these rows are answered
    // with actionResult, also when they fail.
    const std::string type = request["type"] == "getFileContents" ? "fileContents" : "actionResult";
    page.post(request);
    const auto reply = page.waitForReply(type, request["requestId"]);
    ASSERT_TRUE(reply.has_value()) << request.dump();
    // The reply repeats the scope key of the request, even an outdated one, and not the key the
    // review has now.
    EXPECT_EQ((*reply)["scopeKey"], request["scopeKey"]);
    row.check(page, *reply);
    // Settling before the count gives a second reply the time to show up.
    page.settle();
    const auto types = page.receivedTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), type), 1);
    EXPECT_TRUE(page.coordinator->requests()->active().empty());
}

// The form for messages that are answered: the same envelope as coordinatorMessage() plus the id
// under which the reply comes back.
json pageRequest(const char* type, const std::string& id, json body)
{
    body["version"] = 1;
    body["type"] = type;
    body["requestId"] = id;
    return body;
}

// Most rows are refusals. Each is live or offline so that one cause remains: the stale-scope and
// malformed requests for changes run on a live review, where being offline cannot be the reason.
const std::vector<ReplyRow> kReplyRows = {
    {"SetViewedOfAnOfflineReviewIsRefused", false,
     [](PageCoordinatorHarness& page) {
         return pageRequest("setViewed", "v-1", {{"scopeKey", page.scopeKey()}, {"path", kTextFile}, {"viewed", true}});
     },
     [](PageCoordinatorHarness& page, const json& reply) {
         // The model gives this same text for an offline review and for a stale scope, as the row
         // for another scope shows.
         EXPECT_EQ(reply["error"], "Viewed state can only be changed in the current All changes view.");
         EXPECT_TRUE(page.model().viewedPaths().empty());
     }},
    {"SetViewedWithoutAFlagIsInvalid", true,
     [](PageCoordinatorHarness& page) {
         return pageRequest("setViewed", "v-2",
                            {{"scopeKey", page.scopeKey()}, {"path", kTextFile}, {"viewed", "yes"}});
     },
     [](PageCoordinatorHarness& page, const json& reply) {
         // The flag is the text "yes" and not a boolean. It is turned down as malformed, with
         // another error than the model's own refusal, and nothing is marked.
         EXPECT_EQ(reply["error"], PagePush::kInvalidViewedRequest);
         EXPECT_TRUE(page.model().viewedPaths().empty());
     }},
    {"SetViewedForAnotherScopeIsRefusedByTheModel", true,
     [](PageCoordinatorHarness&) {
         return pageRequest("setViewed", "v-3",
                            {{"scopeKey", "quillet-sample:42:older"}, {"path", kTextFile}, {"viewed", true}});
     },
     [](PageCoordinatorHarness& page, const json& reply) {
         EXPECT_EQ(reply["error"], "Viewed state can only be changed in the current All changes view.");
         EXPECT_TRUE(page.model().viewedPaths().empty());
     }},
    {"InlineActionWithoutBodyIsInvalid", true,
     [](PageCoordinatorHarness& page) {
         return pageRequest(
             "inlineAction", "i-1",
             {{"scopeKey", page.scopeKey()}, {"action", "draft"}, {"selection", selectionMessage(kAddedFile, 1, 1)}});
     },
     [](PageCoordinatorHarness&, const json& reply) {
         EXPECT_EQ(reply["error"], PagePush::kInvalidInlineRequest);
     }},
    {"InlineActionOfAnOfflineReviewIsRefused", false,
     [](PageCoordinatorHarness& page) {
         return pageRequest("inlineAction", "i-2",
                            {{"scopeKey", page.scopeKey()},
                             {"action", "draft"},
                             {"body", "Looks off."},
                             {"selection", selectionMessage(kAddedFile, 1, 1)}});
     },
     [](PageCoordinatorHarness&, const json& reply) {
         // The wording comes from further down and is left open here; what counts is that the page
         // gets some text to show.
         ASSERT_TRUE(reply.contains("error"));
         EXPECT_FALSE(reply["error"].get<std::string>().empty());
     }},
    {"ArtifactActionOnAnUnknownCardIsNotEditable", true,
     [](PageCoordinatorHarness& page) {
         return pageRequest(
             "artifactAction", "a-1",
             {{"scopeKey", page.scopeKey()}, {"kind", "draft"}, {"id", "no-such-draft"}, {"action", "delete"}});
     },
     [](PageCoordinatorHarness&, const json& reply) {
         // An id that does not exist and a scope that is not current give the same answer, so the
         // page handles both as one case.
         EXPECT_EQ(reply["error"], PagePush::kItemNotEditable);
     }},
    {"ArtifactActionForAnotherScopeIsNotEditable", true,
     [](PageCoordinatorHarness&) {
         return pageRequest("artifactAction", "a-2",
                            {{"scopeKey", "quillet-sample:42:older"},
                             {"kind", "note"},
                             {"id", "n"},
                             {"action", "done"},
                             {"done", true}});
     },
     [](PageCoordinatorHarness&, const json& reply) {
         EXPECT_EQ(reply["error"], PagePush::kItemNotEditable);
     }},
    {"FileContentsOfATextFile", false,
     [](PageCoordinatorHarness& page) {
         return pageRequest("getFileContents", "f-1", {{"scopeKey", page.scopeKey()}, {"path", kTextFile}});
     },
     [](PageCoordinatorHarness& page, const json& reply) {
         ASSERT_TRUE(reply.contains("contents")) << reply.dump();
         // at() throws if the sample had no contents for the file, so a changed sample fails here
         // visibly. The page must get exactly the texts the snapshot holds.
         EXPECT_EQ(reply["contents"], page.model().snapshot().contents.at(kTextFile).toJson());
     }},
    {"FileContentsOfABinaryFileAreRefused", false,
     [](PageCoordinatorHarness& page) {
         return pageRequest("getFileContents", "f-2", {{"scopeKey", page.scopeKey()}, {"path", kBinaryFile}});
     },
     [](PageCoordinatorHarness&, const json& reply) {
         // The binary file is part of the diff but has no texts to give, and it gets the same
         // error as a file of another scope.
         EXPECT_EQ(reply["error"], PagePush::kFileNotInReview);
     }},
    {"FileContentsForAnotherScopeAreRefused", false,
     [](PageCoordinatorHarness&) {
         return pageRequest("getFileContents", "f-3", {{"scopeKey", "quillet-sample:42:older"}, {"path", kTextFile}});
     },
     [](PageCoordinatorHarness&, const json& reply) {
         EXPECT_EQ(reply["error"], PagePush::kFileNotInReview);
     }},
};

INSTANTIATE_TEST_SUITE_P(Requests, PageRequestReply, testing::ValuesIn(kReplyRows), test::rowName);

// The page has to see the new mark before it is told that its request succeeded, or it would
// briefly draw the old state as the final one. The same request posted twice must also save only
// once.
TEST(ReviewPageCoordinator, SetViewedFromThePageSendsTheFileStateBeforeItsResultAndRunsOnce)
{
    REQUIRE_PAGE();
    // Declared before the model because the saver holds a reference to it; the counter has to
    // outlive the model that can call the saver.
    int saves = 0;
    auto model = coordinatorModel(true, [&saves](std::string, std::string, bool) -> Task<void> {
        ++saves;
        co_return;
    });
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    // A request posted before the model accepts viewed marks would be refused, and the test would
    // fail for that reason alone.
    ASSERT_TRUE(runUntil([&] { return model->canSetViewed(); }, 10));
    page.settle();
    page.forgetReceived();

    const json setViewed
        = pageRequest("setViewed", "viewed-1", {{"scopeKey", page.scopeKey()}, {"path", kTextFile}, {"viewed", true}});
    // Both posts carry the id viewed-1. The second is recognised by it and starts nothing: one
    // save and one actionResult are expected in the end.
    page.post(setViewed);
    page.post(setViewed);
    const auto reply = page.waitForReply("actionResult", "viewed-1");
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->contains("error")) << reply->dump();
    EXPECT_TRUE(model->viewedPaths().count(kTextFile));
    EXPECT_EQ(saves, 1);

    page.settle();
    const auto received = page.received();
    const auto result
        = std::find_if(received.begin(), received.end(), [](const json& m) { return m["type"] == "actionResult"; });
    const auto marked = std::find_if(received.begin(), received.end(), [](const json& m) {
        return m["type"] == "fileState"
            && std::find(m["viewedPaths"].begin(), m["viewedPaths"].end(), kTextFile) != m["viewedPaths"].end();
    });
    // Confirms that a marked state arrived at all before the positions are compared. The result
    // needs no such check, since its reply was waited for above.
    ASSERT_NE(marked, received.end());
    EXPECT_LT(marked - received.begin(), result - received.begin());
    EXPECT_EQ(
        std::count_if(received.begin(), received.end(), [](const json& m) { return m["type"] == "actionResult"; }), 1);
    EXPECT_TRUE(page.coordinator->requests()->active().empty());
    // A finished request leaves the active list, but its id stays among the completed ones.
    EXPECT_EQ(page.coordinator->requests()->completed().back(), "viewed-1");
}

TEST(ReviewPageCoordinator, AKilledWebProcessReloadsThePageAndItsStateComesBack)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    // Other harnesses share one web view. Killing the process behind that one would reach into
    // later tests, so this test takes its own.
    PageCoordinatorHarness page(model, PageView::own);
    ASSERT_TRUE(page.waitForPage(5));
    model->setTheme(Theme::dark);
    page.settle();

    webkit_web_view_terminate_web_process(page.webView());
    // The old page still counts as ready right after the call. Without waiting for the flag to
    // drop, the next wait could be satisfied by the page that is going away.
    ASSERT_TRUE(runUntil([&] { return !model->rendererReady(); }));
    ASSERT_TRUE(page.waitForPage(3));
    page.settle();
    const auto received = page.received();
    // "display" was sent to this coordinator already and has not changed.
    ASSERT_EQ(messageTypes(received), (std::vector<std::string>{"snapshot", "focusFile", "overview"}));
    // The theme comes back inside the snapshot, so the page is dark again without a "display" of
    // its own.
    EXPECT_EQ(received[0]["theme"], "dark");
    // The coordinator outlived the page and its focus count goes on from 1 to 2 instead of
    // starting over.
    EXPECT_EQ(received[1]["sequence"], 2);
}

TEST(ReviewPageCoordinator, APushThePageFailedToTakeIsSentAgainWithTheNextUpdate)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    // Wraps the page's receive function so that it throws on the next message and passes later
    // ones through with all their arguments. The record is emptied too, so it starts with what
    // arrives after the wrapping.
    ASSERT_TRUE(callInPage(page.webView(), R"JS(
      const receive = window.nativeReview.receive;
      let refusals = 1;
      window.nativeReview.receive = function (message) {
        if (refusals > 0) { refusals -= 1; throw new Error('refused ' + message.type); }
        return receive.apply(this, arguments);
      };
      window.receivedMessages = [];
      return true;
    )JS")
                    .value.has_value());

    model->setTheme(Theme::light);
    ASSERT_TRUE(runUntil([&] { return model->error().has_value(); }));
    // rfind with position 0 finds the text only at the very start, which makes it a test for the
    // prefix. The page's own message, naming the refused type, has to follow it.
    EXPECT_EQ(model->error()->rfind("Couldn't update the diff: ", 0), 0u) << *model->error();
    EXPECT_NE(model->error()->find("refused display"), std::string::npos) << *model->error();

    const auto paths = model->fileTree().orderedPaths();
    model->setSelectedPath(paths.back() != *model->selectedPath() ? paths.back() : paths.front());
    page.settle();
    const auto received = page.received();
    // The refused display was not recorded as sent, so the next update finds it still different
    // and sends it first, ahead of the messages for the file chosen now.
    ASSERT_EQ(messageTypes(received), (std::vector<std::string>{"display", "fileState", "focusFile"}));
    EXPECT_EQ(received[0]["theme"], "light");
}

TEST(ReviewPageCoordinator, ASelfCheckIsClaimedOnceAcrossReloads)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    int asked = 0;
    std::vector<std::string> firstTypes;
    // Set before the page is ready, since the coordinator asks at that moment. Returning true
    // claims the check; after that smokeStarted is set and a later ready does not ask again.
    page.coordinator->selfCheck = [&](ReviewPageCoordinator& coordinator) {
        ++asked;
        EXPECT_TRUE(coordinator.model()->rendererReady());
        EXPECT_EQ(coordinator.webView(), &page.view());
        return true;
    };
    ASSERT_TRUE(page.waitForPage(5));
    ASSERT_TRUE(runUntil([&] { return asked == 1; }));
    EXPECT_TRUE(page.coordinator->smokeStarted());

    webkit_web_view_reload(page.webView());
    // A fast reload may be ready again before the flag is looked at, so an emptied record of
    // messages counts as a sign of the new page as well.
    ASSERT_TRUE(runUntil([&] { return !model->rendererReady() || page.received().empty(); }));
    ASSERT_TRUE(page.waitForPage(3));
    page.settle();
    EXPECT_EQ(asked, 1);
}

TEST(ReviewPageCoordinator, ForwardedShortcutsMoveBetweenFilesOnlyWhileThePageHasTheFocus)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    PageCoordinatorHarness page(model);
    ASSERT_TRUE(page.waitForPage(5));
    page.settle();
    const auto paths = model->fileTree().orderedPaths();
    // Starts at the first file so that nextFile has a fixed target, paths[1], and a move by more
    // than one step would show.
    model->setSelectedPath(paths.front());
    page.settle();

    // Without a window manager the window takes the keyboard focus only when
    // it asks for it once it is on screen. Tests running beside this one on
    // the same display take it away whenever they show a window, so the key
    // is sent again until it was handled while the focus held. A key handled
    // without the focus is dropped, so the file moves at most once.
    const auto postUntilMoved = [&](const json& shortcut) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            page.window().present();
            if (!runUntil([&] { return gtk_window_is_active(page.window().gobj()) != FALSE; }, 10)) {
                // Without an active window the key would be dropped, so this try is given up and
                // the next one presents the window again.
                continue;
            }
            // The window being active is not enough: the web view itself must hold the focus
            // inside it when the key arrives.
            gtk_widget_grab_focus(GTK_WIDGET(page.webView()));
            page.post(shortcut);
            page.settle();
            if (model->selectedPath() != paths.front()) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(
        postUntilMoved(coordinatorMessage("reviewShortcut", {{"scopeKey", page.scopeKey()}, {"action", "nextFile"}})));
    EXPECT_EQ(model->selectedPath(), paths[1]);
    // Posted right after a move that worked, with nothing but the scope key changed. A third file
    // being selected would mean that the old key was ignored.
    page.post(coordinatorMessage("reviewShortcut", {{"scopeKey", "quillet-sample:42:older"}, {"action", "nextFile"}}));
    page.settle();
    EXPECT_EQ(model->selectedPath(), paths[1]);

    // Takes the focus off the web view while the window stays open. The shortcut has the right
    // scope key and would lead back to paths[0], so the missing focus is what stops it.
    gtk_root_set_focus(GTK_ROOT(page.window().gobj()), nullptr);
    page.post(coordinatorMessage("reviewShortcut", {{"scopeKey", page.scopeKey()}, {"action", "previousFile"}}));
    page.settle();
    EXPECT_EQ(model->selectedPath(), paths[1]);
}

// Needs no built page and so has no skip: the view is created without one. There is no harness
// either, which is why GTK is started and the window taken down by hand.
TEST(ReviewPageCoordinator, APageThatCannotLoadShowsItsFailureAsTheReviewsError)
{
    ensureGtk();
    auto model = coordinatorModel(false);
    Gtk::Window window;
    ReviewWebView view(std::nullopt);
    auto coordinator = ReviewPageCoordinator::create(model, view);
    window.set_child(view);
    window.present();
    ASSERT_TRUE(runUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(*model->error(),
              "Couldn't load the bundled review page. Run scripts/build.sh to rebuild it. The bundled diff renderer is "
              "missing.");
    EXPECT_FALSE(model->rendererReady());
    // The coordinator goes first, while the view it was created for still exists. The view is then
    // taken out of the window before both are destroyed, and the main loop is drained so that
    // nothing queued is left for the next test.
    coordinator.reset();
    window.unset_child();
    window.close();
    drainMainLoop();
}

TEST(ReviewPageCoordinator, AModelChangeAfterTheViewIsGoneSendsNothing)
{
    REQUIRE_PAGE();
    auto model = coordinatorModel(false);
    // Declared outside the block so that the coordinator outlives the harness and its view. The
    // view must be the harness's own, as a shared one would not go away with the block.
    std::shared_ptr<ReviewPageCoordinator> kept;
    {
        PageCoordinatorHarness page(model, PageView::own);
        ASSERT_TRUE(page.waitForPage(5));
        kept = page.coordinator;
    }
    // The coordinator notices that the view is gone and gives null for it and for the requests, so
    // callers have to check both.
    EXPECT_EQ(kept->webView(), nullptr);
    EXPECT_EQ(kept->requests(), nullptr);
    // The change and the direct update cover the two ways a push can start. With no view left,
    // both have to end without touching one.
    model->setTheme(Theme::dark);
    kept->update();
    drainMainLoop();
    kept.reset();
    // Dropping the last outside reference destroys the coordinator, so the model does not keep its
    // renderer alive and reports null afterwards.
    EXPECT_EQ(model->renderer(), nullptr);
}

} // namespace
