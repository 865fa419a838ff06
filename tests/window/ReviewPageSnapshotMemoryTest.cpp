// A large pull request's snapshot reaches the page without this process
// holding the encoded message beside the review's diff text: while the page
// takes the snapshot, the process's peak grows by far less than the text.

#include "review/ReviewModel.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"

#include "support/PeakMemory.h"

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <memory>

using nlohmann::json;
using namespace quillet;

namespace {

constexpr const char* kMemoryPageIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>snapshot memory page</title>
<script type="module" src="app.mjs"></script></head>
<body><main>test page</main></body></html>
)HTML";

// Keeps a few figures of each message, so that reading them back brings
// no megabytes into this process: for a snapshot, its diff text's length
// and textChecksum and its file count.
constexpr const char* kMemoryPageScript = R"JS(window.received = [];
window.nativeReview = {
  receive(message) {
    const patch = message.diff?.patch;
    let sum = 0;
    if (typeof patch === 'string') {
      for (let i = 0; i < patch.length; i += 1) sum = (Math.imul(sum, 31) + patch.charCodeAt(i)) >>> 0;
    }
    window.received.push({
      type: message.type,
      patchLength: typeof patch === 'string' ? patch.length : -1,
      patchSum: sum,
      files: message.diff?.files?.length ?? -1,
    });
    return true;
  },
};
window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'ready' });
)JS";

// The same textChecksum over the text's bytes (ASCII, so one per character).
std::uint32_t textChecksum(const std::string& text)
{
    std::uint32_t sum = 0;
    for (const char c : text) {
        sum = sum * 31 + static_cast<unsigned char>(c);
    }
    return sum;
}

// A diff of one added file of `bytes` or a little more, with quotes, tabs
// and line feeds to escape; made in one allocation, so that making it
// raises the peak no higher than holding it.
ReviewSnapshot snapshotOfSize(std::size_t bytes)
{
    ReviewSnapshot snapshot;
    snapshot.scope.repoId = "repo";
    snapshot.scope.prNumber = 7;
    snapshot.scope.key = "repo:7:large";
    snapshot.diff.scopeKey = snapshot.scope.key;
    const std::string line = "+const value = \"x\ty\";\n";
    const std::string header
        = "diff --git a/large.ts b/large.ts\nnew file mode 100644\n--- /dev/null\n+++ b/large.ts\n";
    const std::size_t lines = bytes / line.size() + 1;
    std::string patch;
    patch.reserve(header.size() + 32 + lines * line.size());
    patch += header;
    patch += "@@ -0,0 +1," + std::to_string(lines) + " @@\n";
    for (std::size_t i = 0; i < lines; ++i) {
        patch += line;
    }
    snapshot.diff.patch = std::move(patch);
    snapshot.diff.files = {DiffFile{"large.ts", std::nullopt, "added", false, false, std::int64_t(lines), 0}};
    return snapshot;
}

ReviewSnapshot firstSnapshot()
{
    ReviewSnapshot snapshot;
    snapshot.scope.repoId = "repo";
    snapshot.scope.prNumber = 7;
    snapshot.scope.key = "repo:7:small";
    snapshot.diff.scopeKey = snapshot.scope.key;
    snapshot.diff.patch = "diff --git a/a.ts b/a.ts\n--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-one\n+two\n";
    snapshot.diff.files = {DiffFile{"a.ts", std::nullopt, "modified", false, false, 1, 1}};
    return snapshot;
}

class SnapshotMemoryHarness {
public:
    SnapshotMemoryHarness()
    {
        test::ensureGtk();
        m_files.write("Web/index.html", kMemoryPageIndex);
        m_files.write("Web/app.mjs", kMemoryPageScript);
        m_files.copyNativeScripts(QUILLET_TEST_RESOURCE_DIR);
        auto engine = EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir());
        model = ReviewModel::create(firstSnapshot(), engine, ReviewPreferences::makeNonPersisting(),
                                    [](std::string, std::string, bool) -> Task<void> { co_return; });
        m_window = std::make_unique<Gtk::Window>();
        m_window->set_default_size(800, 600);
        m_view = std::make_unique<ReviewWebView>(m_files.root());
        coordinator = ReviewPageCoordinator::create(model, *m_view);
        m_window->set_child(*m_view);
        m_window->present();
    }

    ~SnapshotMemoryHarness()
    {
        coordinator.reset();
        m_window->unset_child();
        m_view.reset();
        m_window->close();
        m_window.reset();
        test::drainMainLoop();
    }

    // The figures the page kept of each message, oldest first.
    json received()
    {
        const auto result = test::callInPage(m_view->webView(), "return window.received ?? [];");
        return result.value && result.value->is_array() ? *result.value : json::array();
    }

    // Waits for a snapshot of `patchLength` characters; answers its figures.
    // Tens of megabytes take the page a while on a busy machine.
    std::optional<json> waitForSnapshot(std::size_t patchLength)
    {
        std::optional<json> found;
        test::runUntil(
            [&] {
                for (const auto& message : received()) {
                    if (message.value("type", "") == "snapshot"
                        && message.value("patchLength", -1) == json(patchLength)) {
                        found = message;
                    }
                }
                return found.has_value();
            },
            300);
        return found;
    }

    std::shared_ptr<ReviewModel> model;
    std::shared_ptr<ReviewPageCoordinator> coordinator;

private:
    test::ScratchResources m_files;
    std::unique_ptr<Gtk::Window> m_window;
    std::unique_ptr<ReviewWebView> m_view;
};

} // namespace

TEST(ReviewPageSnapshotMemory, ThePageTakesALargeSnapshotWithoutACopyOfItsDiffText)
{
    SnapshotMemoryHarness page;
    const std::size_t smallLength = firstSnapshot().diff.patch.size();
    ASSERT_TRUE(page.waitForSnapshot(smallLength)) << "the first snapshot";

    ReviewSnapshot large = snapshotOfSize(32u << 20);
    const std::size_t length = large.diff.patch.size();
    const std::uint32_t sum = textChecksum(large.diff.patch);
    // Only the model holds the text from here on.
    page.model->replaceSnapshot(std::move(large), "Large review", false);
    ASSERT_TRUE(test::resetOwnPeakMemory()) << "the kernel refused to reset the peak";
    const long before = test::statusMemoryKb(getpid(), "VmRSS:");

    const auto shown = page.waitForSnapshot(length);
    ASSERT_TRUE(shown) << "the large snapshot";
    const long grown = test::peakMemoryKb(getpid()) - before;

    // The page got the whole text, byte for byte.
    EXPECT_EQ((*shown)["patchSum"], sum);
    EXPECT_EQ((*shown)["files"], 1);
    EXPECT_FALSE(page.model->error().has_value()) << *page.model->error();
    // An encoded copy of the text would take more than all of it (escaping
    // only adds), and so would the text on its way to the page at once; a
    // slice or two of it is about a megabyte.
    EXPECT_LT(grown, long(length / 1024) / 4) << "kB the peak grew by, for a diff text of " << length / 1024 << " kB";
}
