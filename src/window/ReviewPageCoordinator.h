#pragma once

#include "agent/OverviewWireState.h"
#include "core/PRLink.h"
#include "core/Task.h"
#include "discussion/ReviewCommentCard.h"
#include "review/InlineQuestion.h"
#include "review/NativeDiffDisplay.h"
#include "review/ReviewPreferenceValues.h"
#include "review/ReviewRenderer.h"
#include "window/PageMessage.h"
#include "window/PagePush.h"
#include "window/PageOutbox.h"
#include "window/ReviewBridgeRequests.h"

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;
class ReviewWebView;

// The diff page's coordinator of one review window: turns the page's
// messages into review-model operations and keeps the page in step with the
// model by pushing only what changed since it last sent it. It installs the
// web view's hooks, registers itself (weakly) as the model's renderer and
// observes the model and the sub-models whose state the page draws.
class ReviewPageCoordinator final : public ReviewRenderer,
                                    public std::enable_shared_from_this<ReviewPageCoordinator>,
                                    public sigc::trackable {
public:
    // The page asked to open another pull request (a link it showed).
    using OpenPullRequest = std::function<void(const PRLink& link)>;
    // Opens an https, http or mailto address outside the application.
    using OpenExternal = std::function<void(const std::string& uri)>;
    // Run at each "ready" until a self-check mode has been claimed; returns
    // true when a mode was claimed for this page (started or deliberately
    // not started), which keeps later "ready"s from asking again.
    using SelfCheck = std::function<bool(ReviewPageCoordinator& coordinator)>;

    static constexpr const char* kEncodeFailurePrefix = "Couldn't encode review state: ";
    // A snapshot whose diff text is at least this long is encoded on a
    // worker thread, keeping the window drawing meanwhile; a smaller one
    // costs less than the trip.
    static constexpr std::size_t kOffLoopSnapshotBytes = 256 * 1024;
    // A card list at least this long is encoded on a worker thread too:
    // ten thousand review threads took the window a third of a second.
    static constexpr std::size_t kOffLoopCards = 500;
    // So is a card list, or a snapshot's threads, whose texts come to at
    // least this many bytes: a thread holding a 10 MiB comment (as the
    // card's body and again in its record) took it half a second.
    static constexpr std::size_t kOffLoopTextBytes = 256 * 1024;
    // The reply to a page write that the review changed under after the
    // engine had carried it out.
    static constexpr const char* kDraftMayBeSaved
        = "The review changed; the draft may have been saved. Check the list before trying again.";
    static constexpr const char* kNoteMayBeSaved
        = "The review changed; the note may have been saved. Check the list before trying again.";

    // `view` must outlive the coordinator or be destroyed before it; a
    // destroyed view is noticed and its pushes dropped.
    static std::shared_ptr<ReviewPageCoordinator> create(std::shared_ptr<ReviewModel> model, ReviewWebView& view);
    ~ReviewPageCoordinator() override;

    ReviewPageCoordinator(const ReviewPageCoordinator&) = delete;
    ReviewPageCoordinator& operator=(const ReviewPageCoordinator&) = delete;

    // Pushes the model's state that differs from what was last sent; sends
    // nothing before the page is ready. Model changes call it on the next
    // idle turn by themselves; requests call it before their reply.
    void update() override;

    const std::shared_ptr<ReviewModel>& model() const noexcept { return m_model; }
    // None once the view has been destroyed.
    ReviewWebView* webView() const noexcept { return m_view; }
    // The page's requests in flight; kept by the web view for its life.
    ReviewBridgeRequests* requests() const noexcept;

    // Whether a self-check mode was claimed by this page; set once.
    bool smokeStarted() const noexcept { return m_smokeStarted; }

    OpenPullRequest openPullRequest;
    // Defaults to the desktop's handler for the address.
    OpenExternal openExternal;
    SelfCheck selfCheck;
    // The page's console errors, uncaught errors and rejections, for
    // diagnostics.
    std::function<void(const std::string& text)> consoleMessage;

private:
    ReviewPageCoordinator(std::shared_ptr<ReviewModel> model, ReviewWebView& view);
    void attach();
    void observe();
    void scheduleUpdate();
    bool idleUpdate();
    static void viewDestroyed(sigc::notifiable* data);

    // Queues the pushes the model's state calls for now, in the order they
    // are to be sent, with the sent copies advanced as if they had been
    // sent; true when it queued any (ReviewPageCoordinator+Pushes.cpp).
    bool queuePendingPushes();
    using Cards = std::shared_ptr<const std::vector<ReviewCommentCard>>;
    // `cards` become the snapshot's "comments".
    void queueSnapshot(const ReviewSnapshot& shown, PagePush::SnapshotState state, Cards cards);
    void queueComments(const std::string& scopeKey, Cards cards);
    static Task<void> encodeComments(std::weak_ptr<ReviewPageCoordinator> weak, std::uint64_t ticket,
                                     std::string scopeKey, Cards cards,
                                     std::optional<std::vector<std::size_t>> changed);
    // `orderedPaths` is the model's file tree order, used when the snapshot
    // has that tree's files.
    static Task<void> encodeSnapshot(std::weak_ptr<ReviewPageCoordinator> weak, std::uint64_t ticket,
                                     ReviewSnapshot snapshot, PagePush::SnapshotState state, Cards cards,
                                     std::vector<std::string> orderedPaths);
    void push(const nlohmann::json& message);
    void showError(const std::string& text);

    // Hands each message of the page to its handler below.
    void receive(const PageMessage& message);
    void pageReady();
    // Pushes the state, then the reply, then lets the id be reused no more.
    void finishRequest(const std::string& requestId, const std::string& scopeKey,
                       const std::optional<std::string>& error);

    // ReviewPageCoordinator+Navigation.cpp
    void selectionChanged(const SelectionChangedMessage& message);
    void navigateFile(const NavigateFileMessage& message);
    static Task<void> runShortcut(std::weak_ptr<ReviewPageCoordinator> weak, ReviewShortcutMessage message);

    // ReviewPageCoordinator+Comments.cpp
    static Task<void> runActivateComment(std::weak_ptr<ReviewPageCoordinator> weak, ActivateCommentMessage message);
    static Task<void> runInlineAction(std::weak_ptr<ReviewPageCoordinator> weak, InlineActionMessage message);
    static Task<void> runArtifactAction(std::weak_ptr<ReviewPageCoordinator> weak, ArtifactActionMessage message);

    // ReviewPageCoordinator+Overview.cpp
    static Task<void> runOpenCodeRef(std::weak_ptr<ReviewPageCoordinator> weak, OpenCodeRefMessage message);
    static Task<void> runGenerateOverview(std::weak_ptr<ReviewPageCoordinator> weak);

    // ReviewPageCoordinator+Files.cpp
    static const DiffFile* fileOf(const ReviewSnapshot& snapshot, const std::string& path);
    static Task<void> runSetViewed(std::weak_ptr<ReviewPageCoordinator> weak, SetViewedMessage message);
    static Task<void> runGetFileContents(std::weak_ptr<ReviewPageCoordinator> weak, GetFileContentsMessage message);

    std::shared_ptr<ReviewModel> m_model;
    ReviewWebView* m_view = nullptr;
    // Every push goes through it, so one encoded off the main loop keeps its
    // place.
    PageOutbox m_outbox;
    // The outbox ticket of the snapshot being encoded on a worker, if any.
    std::optional<std::uint64_t> m_encodingSnapshot;

    // Copies of what the page was last sent; none never equals a current
    // value, so the first update sends each message.
    std::optional<std::string> m_sentRevision;
    std::optional<NativeDiffDisplay> m_sentDisplay;
    std::optional<bool> m_sentHidden;
    std::optional<DiffStyle> m_sentStyle;
    std::optional<Theme> m_sentTheme;
    std::vector<InlineQuestion> m_sentQuestions;
    std::optional<std::set<std::string>> m_sentViewed;
    std::optional<std::set<std::string>> m_sentSaving;
    std::optional<bool> m_sentCanSetViewed;
    // The cards the page holds once it has taken what was sent, and the
    // scope they were sent for; the next cards go as their changes from
    // these. Shared with a worker encoding them, never changed in place.
    // None when the page's cards are not known (a reload, a push of the
    // cards the page failed to take): the next update sends the whole list.
    Cards m_sentComments;
    std::string m_sentCommentsScope;
    // Only the ids: a note edited under the same id is not sent again.
    std::vector<std::string> m_sentNotes;
    // The file the page is known to show, whether the application or the
    // page chose it.
    std::optional<std::string> m_sentPath;
    std::optional<std::string> m_sentSelectedPath;
    std::optional<OverviewWireState> m_sentOverview;
    // Numbers the "focusFile" pushes for the life of the coordinator.
    std::int64_t m_sequence = 0;
    // Focus sequence of the last "focusLines" push.
    std::int64_t m_sentFocus = -1;
    // The editor whose saved text last closed the page's composer.
    std::optional<std::string> m_sentComposerSaved;
    bool m_smokeStarted = false;

    // An idle callback is queued to run update() once for a burst of model
    // changes.
    sigc::connection m_idleUpdate;
    std::vector<sigc::connection> m_observers;
};

} // namespace quillet
