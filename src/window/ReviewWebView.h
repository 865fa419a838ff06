#pragma once

#include "window/BundleSchemeHandler.h"
#include "window/EncodedPush.h"
#include "window/PageMessage.h"
#include "window/ReviewBridgeRequests.h"

#include <gtkmm/box.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkEventController GtkEventController;

namespace quillet {

class WindowActivityWatch;

// The diff page of one review window: a web view on its own non-persistent
// network session that loads "quillet://bundle/index.html" from the
// resources' "Web" folder, stays on that origin, and carries the message
// bridge both ways. Messages from the page are accepted only from the main
// frame of that origin, checked and decoded (PageMessage) and handed to the
// coordinator; pushes go to `window.nativeReview.receive`, wait for the
// page's "ready", and keep their order.
class ReviewWebView : public Gtk::Box {
public:
    // What the review's coordinator answers and receives. Every hook may be
    // left empty.
    struct Hooks {
        // The scope key of the snapshot the page is shown; messages naming
        // another one are dropped. None drops every scoped message.
        std::function<std::optional<std::string>()> displayedScopeKey;
        // Every accepted message, "ready" included (after the view has
        // marked the page ready, before it asks for the full state).
        std::function<void(const PageMessage&)> messageReceived;
        // The full state, in the order it is to be sent, asked after each
        // "ready".
        std::function<std::vector<nlohmann::json>()> fullState;
        // The page's process ended; the view reloads by itself.
        std::function<void()> processTerminated;
        // The page could not be loaded; the text is ready to show.
        std::function<void(const std::string&)> loadFailed;
        // A push failed in the page; the text is ready to show. The view
        // sends the pushed state again with the next push.
        std::function<void(const std::string&)> pushFailed;
        // The page failed to take a state message of kind `type`, the
        // latest of its kind or not; called before pushFailed.
        std::function<void(const std::string& type)> stateNotTaken;
        // console.error output, uncaught errors and unhandled rejections of
        // the page, for diagnostics and tests.
        std::function<void(const std::string&)> consoleMessage;
    };

    static constexpr const char* kLoadFailurePrefix
        = "Couldn't load the bundled review page. Run scripts/build.sh to rebuild it. ";
    static constexpr const char* kPushFailurePrefix = "Couldn't update the diff: ";
    // The longest message (JSON text, in bytes) taken from the page; longer
    // ones are dropped unread, with a warning in the log. The page's largest
    // messages carry a draft or note body, which the engine refuses beyond
    // 64 KiB anyway, or an error text it cuts to 1000 characters.
    static constexpr std::size_t kMaximumPageMessageBytes = 1 << 20;

    // `resourceDirectory` is the folder that holds "Web"; none makes the
    // page fail to load with the missing-renderer message.
    explicit ReviewWebView(std::optional<std::string> resourceDirectory, Hooks hooks = {});
    ~ReviewWebView() override;

    ReviewWebView(const ReviewWebView&) = delete;
    ReviewWebView& operator=(const ReviewWebView&) = delete;

    void setHooks(Hooks hooks);

    // Sends one message to the page: at once when the page is ready,
    // otherwise after its next "ready", in the order of the calls. A state
    // message whose delivery failed is sent again before this one.
    void push(const nlohmann::json& message);
    // The same for a message already encoded; its text is shared, not copied.
    void push(EncodedPush message);

    // Sends again the state messages whose delivery failed and that no
    // later message of their kind replaced. Called by push(); the
    // coordinator may call it when an update finds nothing changed.
    void resendFailedPushes();

    // Whether messages of `type` set part of the page's state (and are sent
    // again after a failure) rather than answer a request.
    static bool isStateKind(const std::string& type);
    // Whether messages of `type` carry only what changed since the message
    // before them, so that one the page failed to take is never sent again.
    static bool isChangeKind(const std::string& type);
    // The state kinds in the order a full update sends them (web/messages.md).
    static std::span<const std::string_view> stateKinds();

    // True between the page's "ready" and the end of that page.
    bool pageReady() const { return m_ready; }
    // Why the page could not load, as loadFailed told it; none once a page
    // has announced itself.
    const std::optional<std::string>& loadFailure() const { return m_loadFailure; }

    WebKitWebView* webView() const { return m_webView; }
    // A script of the page's build that the application runs in the page
    // (web/src/native/, assets/native/<name>.js), read where the view reads
    // its own; empty when the build has none.
    std::string builtScript(const char* name) const;

    // Whether the reviewer pressed a pointer button or an activating key
    // (Enter, space) in the page lately and nothing took that press yet:
    // what the page asks for on a click may then happen, once per press.
    // A script in the page can send messages but cannot press.
    bool takeReviewerPress();
    // How long a press stays usable for what it asks.
    static constexpr gint64 kPressLifetimeMicroseconds = 5 * G_USEC_PER_SEC;
    // The name of the web view's controller that watches pointer presses.
    static constexpr const char* kPressWatchName = "quillet-reviewer-presses";

    // Request ids in flight and finished; the coordinator finishes the ids
    // of the requests the view handed it.
    ReviewBridgeRequests& requests() { return m_requests; }

    // Whether `uri` is an address of the page's own origin.
    static bool isBundleURI(const char* uri);

    // Readies what every review page shares (WebKit's default context with
    // the bundle scheme, the web view's class) ahead of the first window,
    // so that window's build does less in one turn. Safe to call again.
    static void warmUp();

    // Starts a page loading at once in a view of its own for the next
    // review window to take: starting the web process and loading the page
    // take longer than anything else in opening a small pull request, and
    // this way they run while the engine starts. One view waits at a time.
    static void prepare(const std::string& resourceDirectory);
    // The view prepared for `resourceDirectory`, its page loading or ready,
    // handed out once; otherwise a new view. Managed either way: the window
    // it goes into owns it.
    static ReviewWebView* take(const std::string& resourceDirectory);
    // The prepared view waiting to be taken, if any; it stays where it is.
    static const ReviewWebView* prepared();
    // Whether a view is to be prepared on a later turn.
    static bool preparing();
    // Has the next window's view prepared once this view's page has taken a
    // review with files (at once when it has), so that the next page loads
    // while this one paints, not beside its load: once for each call. When
    // another window's page still loads by then, that page prepares it once
    // it has shown its review; never two at a time.
    void prepareNextOnceShown(const std::string& resourceDirectory);
    // Drops a prepared view that no window took, and every one still to
    // come.
    static void discardPrepared();

    // Tells hooks set after the page loaded what they missed: its "ready",
    // then the full state, or why it could not load. Nothing while the page
    // is still loading.
    void catchUpHooks();

private:
    struct Link;
    struct PendingPush;

    friend struct ReviewWebViewCallbacks;

    static void onPushFinished(GObject* source, GAsyncResult* result, void* data);

    void receive(const std::string& text);
    void pageBecameReady();
    void pageWentAway();
    bool shortcutMayReachReview() const;
    void keyHandedToPage(GdkEvent* event);
    // Tells the page how many keys it was handed, when it has been handed
    // any since it was last told.
    void tellKeysHanded();
    void forgetKeyEvents();
    void tellWindowActivity(bool active);
    void send(const EncodedPush& message);
    // Marks when the page shows code after a snapshot or a jump (benchmark runs only).
    void traceCodeLine(const EncodedPush& message);
    void pushTaken(const PendingPush& push);
    void pushFailedInPage(const PendingPush& push, const std::string& description);
    // Prepares a view on a later turn of its own, unless a view waits
    // already or is about to be prepared.
    static void prepareSoon(const std::string& resourceDirectory);
    void prepareNextIfShown();
    void load();
    // Until the page has taken a review with files or failed to load.
    bool stillLoads() const;

    BundleSchemeHandler m_scheme;
    Hooks m_hooks;
    WebKitWebView* m_webView = nullptr;
    WebKitUserContentManager* m_contentManager = nullptr;
    // Counts the key presses handed to the page (owned by the web view).
    GtkEventController* m_keys = nullptr;
    // When the reviewer last pressed in the page (monotonic), 0 once taken.
    gint64 m_lastPress = 0;
    // Shared with push completions, which outlive the view.
    std::shared_ptr<Link> m_link;
    // The page's first load, until it starts.
    unsigned m_loadSource = 0;
    ReviewBridgeRequests m_requests;
    bool m_ready = false;
    std::optional<std::string> m_loadFailure;
    // Whether the current page has taken a snapshot with files.
    bool m_showsReview = false;
    // The resource folder of the next window's view, to prepare once this
    // page shows its review.
    std::optional<std::string> m_prepareNext;
    // Renewed whenever the page goes away, so that completions from an
    // earlier page are not taken for the current one.
    std::uint64_t m_generation = 0;
    // Numbers every push, to tell whether a failed one is still the latest
    // of its kind.
    std::uint64_t m_serial = 0;
    // Pushes made while no page was ready, oldest first.
    std::deque<EncodedPush> m_queue;
    // The latest state message of each kind sent to the current page; a
    // snapshot the page took keeps no text.
    std::map<std::string, std::pair<std::uint64_t, EncodedPush>> m_latest;
    // Kinds whose latest message the page failed to take.
    std::set<std::string> m_failed;
    // Key presses handed to the current page, the count it was last told,
    // and the latest of their events, each held by a reference of its own.
    std::uint64_t m_keysHanded = 0;
    std::uint64_t m_keysTold = 0;
    std::deque<GdkEvent*> m_keyEvents;
    // Whether the window is the one in use, told to the page.
    std::unique_ptr<WindowActivityWatch> m_activity;
    // The bodies of the functions the view calls in the page, from the
    // page's build (web/src/native/): each push, the count of keys handed
    // over, the window's activity, and
    // the benchmark's first-line probe (loaded only while tracing).
    std::string m_receiveScript;
    std::string m_keysSentScript;
    std::string m_windowActiveScript;
    std::string m_codeLineScript;
    // Names the view in the benchmark's trace, where several windows' pages
    // mark their milestones (benchmark runs only).
    std::string m_traceName;
};

} // namespace quillet
