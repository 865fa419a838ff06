#pragma once

#include "browser/PRBrowserModel.h"
#include "core/PRLink.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "review/ReviewModel.h"
#include "review/ReviewSnapshot.h"
#include "review/ReviewWindowKey.h"

#include <glib.h>
#include <sigc++/sigc++.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
} // namespace Gtk

namespace quillet {

class OpenPRLinkPanel;
class WindowRecord;

// The one object of the process that owns the engine client handed to review
// models, the pull-request browser model, the preview model and one review
// model per open review window, and that ties windows to those models.
//
// Windows are owned by whoever shows them (the scenes); the workspace keeps
// weak references only, so a record never keeps a window alive. Every
// registration may be repeated without effect.
class NativeWorkspace : public sigc::trackable {
public:
    static constexpr const char* kBrowserFrameName = "native-pr-browser";
    static constexpr const char* kNotALinkMessage = "That isn\u2019t a GitHub pull request link.";
    // The most links waiting at once; the oldest gives way to a new one.
    static constexpr std::size_t kPendingLinkLimit = 20;
    // The most links of one launch (or one hand-over from a later launch)
    // that are opened: each opens a window, and a thousand held the
    // application for most of a minute.
    static constexpr std::size_t kLinksOpenedPerLaunch = 3;
    // The most review windows links open within kLinkBurstSpan, however
    // they arrive: a hundred launches of one link each opened a window each,
    // with stalls of seconds. Links past it are counted in the link panel.
    static constexpr std::size_t kLinkWindowsPerBurst = 3;
    static constexpr gint64 kLinkBurstSpan = 20 * G_TIME_SPAN_SECOND;
    static constexpr const char* kSnapshotPanelMessage = "Choose a TESSARY_DUMP JSON snapshot exported by the engine.";

    // The process-wide workspace, made with the defaults on first use.
    static NativeWorkspace& shared();

    // Without an engine, the shared client; without a sample, the sample
    // review from the application's resources (its load error is kept as
    // `startupError`). Starts no engine process.
    explicit NativeWorkspace(std::shared_ptr<EngineClient> engine = nullptr,
                             std::optional<ReviewSnapshot> sample = std::nullopt);
    ~NativeWorkspace();
    NativeWorkspace(const NativeWorkspace&) = delete;
    NativeWorkspace& operator=(const NativeWorkspace&) = delete;

    // The placeholder shown when the sample review cannot be read.
    static ReviewSnapshot unavailableSnapshot();
    // The placeholder of a review window before its pull request loads.
    static ReviewSnapshot loadingSnapshot(const ReviewWindowKey& key);
    // "review-<repoId>-<number>".
    static std::string reviewFrameName(const ReviewWindowKey& key);

    // --- State -----------------------------------------------------------
    const std::shared_ptr<ReviewModel>& preview() const noexcept { return m_preview; }
    const std::optional<std::string>& startupError() const noexcept { return m_startupError; }
    const std::shared_ptr<PRBrowserModel>& browser() const noexcept { return m_browser; }
    const std::shared_ptr<EngineClient>& engine() const noexcept { return m_engine; }
    const std::map<ReviewWindowKey, std::shared_ptr<ReviewModel>>& models() const noexcept { return m_models; }
    const std::optional<ReviewWindowKey>& initialReviewKey() const noexcept { return m_initialReviewKey; }
    bool started() const noexcept { return m_started; }

    // Link panel fields; `signalLinksChanged` follows every change.
    const std::string& linkText() const noexcept { return m_linkText; }
    void setLinkText(std::string text);
    const std::optional<std::string>& linkError() const noexcept { return m_linkError; }
    const std::optional<PRLink>& linkToAdd() const noexcept { return m_linkToAdd; }
    bool openingLink() const noexcept { return m_openingLink; }
    const std::vector<PRLink>& pendingLinks() const noexcept { return m_pendingLinks; }
    sigc::signal<void()>& signalLinksChanged() noexcept { return m_linksChanged; }

    // Window-opening actions, installed by the scenes when a window starts.
    std::function<void(const ReviewWindowKey&)> openWindow;
    std::function<void()> openBrowser;
    std::function<void()> openPreview;

    // --- Models and windows -----------------------------------------------
    // The key's model, made with a loading placeholder when there is none.
    std::shared_ptr<ReviewModel> model(const ReviewWindowKey& key);
    // The key's model, never made.
    std::shared_ptr<ReviewModel> loadedModel(const ReviewWindowKey& key) const;
    // The live window registered for the key's model.
    std::shared_ptr<Gtk::Window> window(const ReviewWindowKey& key) const;
    // The live browser window.
    std::shared_ptr<Gtk::Window> browserWindow() const;
    // How many registered windows (the preview's included) still exist.
    std::size_t openWindowCount() const;
    // The live window registered for `model` (the preview's included).
    std::shared_ptr<Gtk::Window> windowOf(const ReviewModel& model) const;
    // The model whose registered window is this very window: the preview
    // first, then the review models.
    std::shared_ptr<ReviewModel> reviewModel(const Gtk::Window& window) const;

    void requestOpen(const ReviewWindowKey& key);
    void requestBrowser();
    void registerBrowser(const std::shared_ptr<Gtk::Window>& window);
    void registerWindow(const std::shared_ptr<Gtk::Window>& window, const std::shared_ptr<ReviewModel>& model,
                        const std::optional<ReviewWindowKey>& key);

    // The quit rule's two questions.
    bool hasPendingReviewWrites() const;
    bool hasTransientReviewWork() const;
    // Whether one of the model's writes is in flight (what the first
    // question asks of each review).
    static bool hasPendingWrites(const ReviewModel& model);

    // Brings a window forward: restored when minimised, then presented.
    static void bringToFront(Gtk::Window& window);

    // --- Start-up, preview and snapshots ----------------------------------
    // The one-time start-up the browser window's start task runs.
    Task<void> startedBrowser(std::vector<std::string> arguments);
    void openSampleButtonTapped();
    // Asks for a snapshot file over `parent`, then opens it.
    void openSnapshotButtonTapped(Gtk::Window* parent);
    // Opens the file in the preview, read and checked off the main loop; a
    // file that cannot be read or is refused (a named pipe, a device) is
    // reported in an alert over `parent` and changes nothing. A later call
    // supersedes one still reading. True when the preview now shows it.
    Task<bool> openSnapshotFile(std::string path, Gtk::Window* parent);

    // --- Pull-request links ------------------------------------------------
    void requestOpenLink(const std::string& text);
    // The links of one launch: the first kLinksOpenedPerLaunch texts are
    // requested as requestOpenLink does; the others are neither read nor
    // queued, and once the queue has drained the link panel says how many
    // were left unopened.
    void requestOpenLaunchLinks(const std::vector<std::string>& texts);
    Task<void> processPendingLinks();
    // Asks for the clone of `linkToAdd` and opens the link once added.
    void addCloneForLinkButtonTapped(Gtk::Window* parent);
    void showLinkPanel();
    // Hides the link panel when it exists.
    void hideLinkPanel();
    OpenPRLinkPanel* linkPanel() const noexcept { return m_linkPanel.get(); }

private:
    void closed(const std::shared_ptr<ReviewModel>& model);
    void notifyLinks() { m_linksChanged.emit(); }
    void setLinkError(std::optional<std::string> error);
    static std::string linkLabel(const PRLink& link);
    // Tells of the launch links left unopened, once no link is waiting.
    void reportLinksLeftUnopened();
    // Whether a link may wait to open a window: the windows links opened
    // within the burst's span, and the links waiting, are fewer than a
    // burst may open.
    bool burstHasRoom();

    // Tasks hold the workspace by pointer together with its liveness flag,
    // and look at the flag after every suspension.
    static Task<void> runStartedBrowser(NativeWorkspace* self, std::weak_ptr<bool> alive,
                                        std::vector<std::string> arguments);
    static Task<void> runProcessPendingLinks(NativeWorkspace* self, std::weak_ptr<bool> alive);
    static Task<bool> runOpenSnapshotFile(NativeWorkspace* self, std::weak_ptr<bool> alive, std::string path,
                                          Gtk::Window* parent);
    static Task<void> runAddCloneForLink(NativeWorkspace* self, std::weak_ptr<bool> alive, std::string path,
                                         PRLink link);

    std::shared_ptr<ReviewModel> m_preview;
    std::optional<std::string> m_startupError;
    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<PRBrowserModel> m_browser;
    std::map<ReviewWindowKey, std::shared_ptr<ReviewModel>> m_models;
    std::map<const ReviewModel*, std::unique_ptr<WindowRecord>> m_windows;
    std::unique_ptr<WindowRecord> m_browserRecord;
    // Counts snapshot files asked for; a read that finishes after a newer
    // one was asked for is dropped.
    std::uint64_t m_snapshotOpening = 0;
    std::optional<ReviewWindowKey> m_initialReviewKey;
    bool m_started = false;
    std::string m_linkText;
    std::optional<std::string> m_linkError;
    std::optional<PRLink> m_linkToAdd;
    bool m_openingLink = false;
    std::unique_ptr<OpenPRLinkPanel> m_linkPanel;
    std::vector<PRLink> m_pendingLinks;
    // Links of launches past kLinksOpenedPerLaunch, or past the windows a
    // burst may open, not yet told.
    std::size_t m_linksLeftUnopened = 0;
    // When links last opened windows (monotonic microseconds), the oldest
    // first, within kLinkBurstSpan; and the links left unopened in the
    // burst so far, which the link panel counts.
    std::deque<gint64> m_linkWindowTimes;
    std::size_t m_burstLeftUnopened = 0;
    sigc::signal<void()> m_linksChanged;
    // Expires with the workspace.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillet
