// The workspace's registry of review models and windows.

#include "ShellTestSupport.h"
#include "support/RowNames.h"

#include "app/WindowFrame.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::test;

namespace {

const ReviewWindowKey kKey{"repo-1", 7};

class WorkspaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ensureGtk();
        // Records the key instead of building a window. Nothing gets registered this way, so a
        // test that needs a registered window calls openReviewWindow.
        workspace->openWindow = [this](const ReviewWindowKey& key) {
            opened.push_back(key);
        };
    }

    // A window registered for the key's model, as a review window's content
    // does when it is built.
    std::shared_ptr<Gtk::Window> openReviewWindow(const ReviewWindowKey& key)
    {
        auto window = plainWindow();
        workspace->registerWindow(window, workspace->model(key), key);
        window->present();
        return window;
    }

    // Declared before the workspace, so it is constructed first and destroyed last.
    RunArguments arguments;
    std::unique_ptr<NativeWorkspace> workspace = offlineWorkspace();
    std::vector<ReviewWindowKey> opened;
};

TEST_F(WorkspaceTest, AKeysModelIsMadeOnceWithALoadingPlaceholder)
{
    auto model = workspace->model(kKey);
    EXPECT_EQ(workspace->model(kKey), model);
    EXPECT_EQ(workspace->loadedModel(kKey), model);
    EXPECT_EQ(model->windowKey(), kKey);
    // rfind with position 0 can match only at the very start, so a result of 0 means the key
    // begins with the prefix; the whole key is 8 + 36 = 44 characters long.
    EXPECT_EQ(model->snapshot().scope.key.rfind("loading-", 0), 0u);
    EXPECT_EQ(model->snapshot().scope.key.size(), std::string("loading-").size() + 36);
    EXPECT_EQ(model->snapshot().diff.scopeKey, model->snapshot().scope.key);
    EXPECT_EQ(model->snapshot().scope.repoId, "repo-1");
    EXPECT_EQ(model->snapshot().scope.prNumber, 7);
    EXPECT_TRUE(model->snapshot().diff.files.empty());
    // loadedModel only looks up: asking for number 8 gives null and makes no model, whereas
    // model() would make one.
    EXPECT_EQ(workspace->loadedModel(ReviewWindowKey{"repo-1", 8}), nullptr);
}

TEST_F(WorkspaceTest, SameRepositoryWithAnotherNumberIsAnotherWindowAndModel)
{
    EXPECT_NE(workspace->model(kKey), workspace->model(ReviewWindowKey{"repo-1", 8}));
}

using quillet::test::PrintTo;

struct NumberRow {
    const char* name;
    std::int64_t number;
};

class RequestOpenIgnores : public WorkspaceTest, public testing::WithParamInterface<NumberRow> {};

TEST_P(RequestOpenIgnores, NumbersBelowOne)
{
    // A refused number must leave no trace: the opener is not called, and no model is made for the
    // key either.
    workspace->requestOpen(ReviewWindowKey{"repo-1", GetParam().number});
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(workspace->models().empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, RequestOpenIgnores,
                         testing::Values(NumberRow{"zero", 0}, NumberRow{"negative_1", -1},
                                         NumberRow{"negative_2", INT64_MIN}),
                         rowName);

TEST_F(WorkspaceTest, RequestOpenOpensAKeyWithoutWindowOnce)
{
    workspace->requestOpen(kKey);
    EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{kKey}));
}

TEST_F(WorkspaceTest, RequestOpenOfAnOpenWindowOnlyBringsItForward)
{
    auto window = openReviewWindow(kKey);
    const auto model = workspace->loadedModel(kKey);
    // Hidden but still registered, so the request has to show this very window again; the opener
    // staying unused tells that apart from opening a second one.
    window->hide();
    workspace->requestOpen(kKey);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(window->get_visible());
    EXPECT_EQ(workspace->loadedModel(kKey), model);
    EXPECT_EQ(workspace->models().size(), 1u);
}

TEST_F(WorkspaceTest, RegistrationPutsTheKeyInTheBrowsersOpenSet)
{
    auto window = openReviewWindow(kKey);
    // Registration is seen from four sides here: the browser's open set, the lookup by key, the
    // lookup from window to model, and the engine observer the model now holds.
    EXPECT_EQ(workspace->browser()->openWindows(), (std::set<ReviewWindowKey>{kKey}));
    EXPECT_EQ(workspace->window(kKey), window);
    EXPECT_EQ(workspace->reviewModel(*window), workspace->loadedModel(kKey));
    EXPECT_TRUE(workspace->loadedModel(kKey)->engineObserver().has_value());
}

TEST_F(WorkspaceTest, TheReviewFrameIsNamedAfterRepositoryAndNumber)
{
    EXPECT_EQ(NativeWorkspace::reviewFrameName(kKey), "review-repo-1-7");
}

TEST_F(WorkspaceTest, RepeatedRegistrationDoesNotApplyTheFrameAgain)
{
    // Written before the registration, because registering is the step that reads the saved frame
    // and applies it as the default size.
    WindowFrame{900, 700, false}.write(SettingsStore::shared(), NativeWorkspace::reviewFrameName(kKey));
    auto window = plainWindow();
    auto model = workspace->model(kKey);
    workspace->registerWindow(window, model, kKey);
    int width = 0;
    int height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 700);

    // A size unlike the saved one makes a second restore visible: applying the frame again would
    // bring back 900 by 700. The repeats must also not add a second model or a second open key.
    window->set_default_size(640, 480);
    workspace->registerWindow(window, model, kKey);
    workspace->registerWindow(window, model, kKey);
    window->get_default_size(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(workspace->models().size(), 1u);
    EXPECT_EQ(workspace->browser()->openWindows().size(), 1u);
}

TEST_F(WorkspaceTest, ClosingAWindowSavesItsFrameAndDropsItsModel)
{
    auto window = openReviewWindow(kKey);
    // The test's own pointer keeps the model alive after the workspace drops it, so its closing
    // state can be read. It also means the later comparison with a fresh model cannot be fooled by
    // a reused address.
    auto model = workspace->loadedModel(kKey);
    // The saved frame is expected to hold the default size set here, 1111 by 777.
    window->set_default_size(1111, 777);
    window->close();
    ASSERT_TRUE(waitUntil("the workspace handled the close", [&] { return model->windowIsClosing(); }));
    EXPECT_FALSE(model->engineObserver().has_value());
    EXPECT_EQ(workspace->loadedModel(kKey), nullptr);
    EXPECT_EQ(workspace->window(kKey), nullptr);
    EXPECT_TRUE(workspace->browser()->openWindows().empty());
    const auto frame = WindowFrame::read(SettingsStore::shared(), NativeWorkspace::reviewFrameName(kKey));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 1111);
    EXPECT_EQ(frame->height, 777);

    // Opening it again builds a fresh model.
    auto again = workspace->model(kKey);
    EXPECT_NE(again, model);
    EXPECT_EQ(again->snapshot().scope.key.rfind("loading-", 0), 0u);
}

TEST_F(WorkspaceTest, ALateRegistrationOfAClosedWindowsModelDoesNothing)
{
    auto window = openReviewWindow(kKey);
    auto model = workspace->loadedModel(kKey);
    window->close();
    ASSERT_TRUE(waitUntil("the workspace handled the close", [&] { return model->windowIsClosing(); }));
    // The same window, model and key as before the close. Were this accepted, the closed window
    // would return to the browser's open set with no further close to take it out again.
    workspace->registerWindow(window, model, kKey);
    EXPECT_EQ(workspace->loadedModel(kKey), nullptr);
    EXPECT_TRUE(workspace->browser()->openWindows().empty());
    EXPECT_FALSE(model->engineObserver().has_value());
}

TEST_F(WorkspaceTest, ClosingThePreviewKeepsItsModel)
{
    auto preview = workspace->preview();
    auto window = plainWindow();
    // A registration without a key is how the preview differs from a review: its window leads to
    // its model, but the model is not listed among models().
    workspace->registerWindow(window, preview, std::nullopt);
    window->present();
    EXPECT_EQ(workspace->reviewModel(*window), preview);
    EXPECT_TRUE(workspace->models().empty());
    window->close();
    ASSERT_TRUE(waitUntil("the workspace handled the close", [&] { return preview->windowIsClosing(); }));
    // A review's model is dropped on close, while the preview's stays the same object and merely
    // has no window any more.
    EXPECT_EQ(workspace->preview(), preview);
    EXPECT_EQ(workspace->windowOf(*preview), nullptr);
}

TEST_F(WorkspaceTest, AFrameNameWithNothingSavedLeavesTheDefaultSize)
{
    auto window = plainWindow();
    window->set_default_size(321, 234);
    // No frame is written under this key's name, so registering finds nothing to apply and 321 by
    // 234 must survive.
    workspace->registerWindow(window, workspace->model(ReviewWindowKey{"unsaved", 3}), ReviewWindowKey{"unsaved", 3});
    int width = 0;
    int height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 321);
    EXPECT_EQ(height, 234);
}

TEST_F(WorkspaceTest, AVerificationRunNeitherRestoresNorSavesFrames)
{
    // The object is passed to nothing below: making it has to be enough to change how the
    // workspace, which the fixture built earlier, treats frames. It stays alive to the end of the
    // test.
    RunArguments verification({"quillet", "--screenshot"});
    const auto name = NativeWorkspace::reviewFrameName(kKey);
    // The saved 900 and the window's 500 differ so that both directions show: a restore would turn
    // the window's width into 900, and a save on close would turn the stored width into 500.
    WindowFrame{900, 700, false}.write(SettingsStore::shared(), name);
    auto window = plainWindow();
    window->set_default_size(500, 400);
    const auto model = workspace->model(kKey);
    workspace->registerWindow(window, model, kKey);
    int width = 0;
    int height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 500);
    window->present();
    window->close();
    // The workspace handles a close after the window's own handlers, which
    // would save the frame.
    ASSERT_TRUE(waitUntil("the workspace handled the close", [&] { return model->windowIsClosing(); }));
    EXPECT_EQ(WindowFrame::read(SettingsStore::shared(), name)->width, 900);

    auto browser = plainWindow();
    // The browser's frame goes through registerBrowser rather than registerWindow, so it is
    // checked separately: 800 is stored and 300 must remain.
    WindowFrame{800, 600, false}.write(SettingsStore::shared(), NativeWorkspace::kBrowserFrameName);
    browser->set_default_size(300, 200);
    workspace->registerBrowser(browser);
    browser->get_default_size(width, height);
    EXPECT_EQ(width, 300);
}

TEST_F(WorkspaceTest, RequestBrowserBringsTheBrowserForwardOrOpensIt)
{
    int opens = 0;
    // Only counts and registers no window, so it is the registration further down that keeps the
    // second request from opening again.
    workspace->openBrowser = [&] {
        ++opens;
    };
    workspace->requestBrowser();
    EXPECT_EQ(opens, 1);

    auto browser = plainWindow();
    workspace->registerBrowser(browser);
    workspace->requestBrowser();
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(browser->get_visible());
    EXPECT_EQ(workspace->browserWindow(), browser);
}

TEST_F(WorkspaceTest, TransientWorkIsAnOpenReviewOrPreviewWindow)
{
    auto browser = plainWindow();
    workspace->registerBrowser(browser);
    browser->present();
    // An open browser window alone is not transient work.
    EXPECT_FALSE(workspace->hasTransientReviewWork());
    EXPECT_FALSE(workspace->hasPendingReviewWrites());

    auto preview = plainWindow();
    workspace->registerWindow(preview, workspace->preview(), std::nullopt);
    preview->present();
    EXPECT_TRUE(workspace->hasTransientReviewWork());
    EXPECT_FALSE(workspace->hasPendingReviewWrites());

    preview->close();
    // preview() still returns the model after its window closed, which is why it can be asked here
    // without keeping a pointer.
    ASSERT_TRUE(waitUntil("the workspace handled the close", [&] { return workspace->preview()->windowIsClosing(); }));
    preview.reset();
    EXPECT_FALSE(workspace->hasTransientReviewWork());
}

TEST_F(WorkspaceTest, AWindowGoneWithoutClosingReportsNoWindow)
{
    auto window = openReviewWindow(kKey);
    // Goes away without close(), so the close handling is not what clears the lookup. The
    // workspace must not keep the window alive itself, and a request for the key has to reach the
    // opener again.
    window.reset();
    EXPECT_EQ(workspace->window(kKey), nullptr);
    EXPECT_FALSE(workspace->hasTransientReviewWork());
    workspace->requestOpen(kKey);
    EXPECT_EQ(opened, (std::vector<ReviewWindowKey>{kKey}));
}

} // namespace
