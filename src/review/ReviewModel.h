#pragma once

#include "agent/AgentModel.h"
#include "agent/OverviewModel.h"
#include "core/DiffRecords.h"
#include "core/EngineRecords.h"
#include "core/Task.h"
#include "discussion/ReviewDataModel.h"
#include "discussion/ReviewFeedbackModel.h"
#include "discussion/ReviewSubmissionModel.h"
#include "engine/EngineClient.h"
#include "engine/EngineRequest.h"
#include "review/DisplayedSnapshot.h"
#include "review/ChangedFileTree.h"
#include "review/CodeReference.h"
#include "review/CommitRangeModel.h"
#include "review/FileReviewFilter.h"
#include "review/InlineQuestion.h"
#include "review/PageAction.h"
#include "review/ReviewFileBrowser.h"
#include "review/ReviewPreferences.h"
#include "review/ReviewRenderer.h"
#include "review/ReviewSnapshot.h"
#include "review/ReviewWindowKey.h"
#include "core/ViewedSync.h"

#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// What a load of a pull request fetches before it is installed.
struct FetchedPR {
    EnginePRDetail detail;
    DiffPayload diff;
    // The diff's files as a tree, built beside the decode off the main loop.
    ChangedFileTree tree;
    ViewedSync sync;
};

// What a change of the review model's own state is about. Observers name the
// concerns they draw, so that a streamed agent answer or a viewed mark does
// not rebuild views of a thousand files.
enum class ReviewConcern : unsigned {
    // The snapshot and what is derived from it: details, source, file tree,
    // liveness, repositories, the displayed variant and its loading.
    snapshot = 1U << 0,
    // The selected file and lines, the agent's focus, the file filter and
    // the collapsed folders.
    selection = 1U << 1,
    // Viewed marks, changed-since-viewed marks, marks being saved, the sync.
    viewed = 1U << 2,
    // Status and error texts, busy, the environment and engine link, the
    // renderer's readiness, startup and closing.
    status = 1U << 3,
    // The agent panel's question and the inline questions asked on the page.
    question = 1U << 4,
    // The display preferences (style, theme, display, whitespace).
    display = 1U << 5,
    // The notes the agent attached to lines: only the page shows them, and
    // an agent may attach hundreds in a turn.
    notes = 1U << 6,
};

// A set of concerns.
class ReviewConcerns {
public:
    constexpr ReviewConcerns() = default;
    constexpr ReviewConcerns(ReviewConcern concern) : m_bits(static_cast<unsigned>(concern)) {}
    static constexpr ReviewConcerns all() { return ReviewConcerns(0x7FU); }
    constexpr ReviewConcerns operator|(ReviewConcerns other) const { return ReviewConcerns(m_bits | other.m_bits); }
    constexpr ReviewConcerns& operator|=(ReviewConcerns other)
    {
        m_bits |= other.m_bits;
        return *this;
    }
    constexpr bool intersects(ReviewConcerns other) const { return (m_bits & other.m_bits) != 0; }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr bool operator==(const ReviewConcerns&) const = default;

private:
    constexpr explicit ReviewConcerns(unsigned bits) : m_bits(bits) {}
    unsigned m_bits = 0;
};

constexpr ReviewConcerns operator|(ReviewConcern a, ReviewConcern b)
{
    return ReviewConcerns(a) | b;
}

// The model of one review window (and of the preview window): the review's
// snapshot and everything derived from it for the window, its stale-result
// tokens and its six sub-models. Lives on the main loop; every hook,
// subscription and engine callback it hands out holds it weakly.
//
// Published state is read through getters. `signalChanged` is emitted after
// every change of it with the concerns the change touched; `observe` runs a
// view's slot only for the concerns it draws. The sub-models have signals of
// their own and are not forwarded: a view that draws the agent transcript,
// the overview or the commit ranges observes that model.
class ReviewModel : public std::enable_shared_from_this<ReviewModel>, public sigc::trackable {
public:
    // Sends one viewed mark (scope key, path, viewed); fails like a request.
    using ViewedRequest = std::function<Task<void>(std::string scopeKey, std::string path, bool viewed)>;

    // Builds the model, its sub-models and their wiring; sends nothing.
    // Without an engine: the shared client. Without preferences: a
    // non-persisting instance in verification runs, else the shared one.
    static std::shared_ptr<ReviewModel> create(ReviewSnapshot snapshot, std::shared_ptr<EngineClient> engine = nullptr,
                                               std::shared_ptr<ReviewPreferences> preferences = nullptr,
                                               ViewedRequest viewedRequest = nullptr);
    ~ReviewModel();
    ReviewModel(const ReviewModel&) = delete;
    ReviewModel& operator=(const ReviewModel&) = delete;

    sigc::signal<void(ReviewConcerns)>& signalChanged() noexcept { return m_changed; }
    // Runs `slot` once after each change (or held batch of changes) that
    // touches any of `concerns`, for as long as `owner` lives.
    template <typename Slot>
    sigc::connection observe(ReviewConcerns concerns, const sigc::trackable& owner, Slot slot)
    {
        return m_changed.connect(sigc::track_obj(
            [concerns, slot = std::move(slot)](ReviewConcerns changed) mutable {
                if (changed.intersects(concerns)) {
                    slot();
                }
            },
            owner));
    }

    // --- State -----------------------------------------------------------
    const ReviewSnapshot& snapshot() const noexcept { return m_snapshot; }
    const std::string& snapshotRevision() const noexcept { return m_snapshotRevision; }
    const std::optional<EnginePRDetail>& prDetails() const noexcept { return m_prDetails; }
    const std::string& sourceName() const noexcept { return m_sourceName; }
    const ChangedFileTree& fileTree() const noexcept { return m_fileTree; }
    FileReviewFilter fileFilter() const noexcept { return m_fileFilter; }
    const std::optional<std::string>& viewedSyncError() const noexcept { return m_viewedSyncError; }
    bool syncingViewed() const noexcept { return m_syncingViewed; }
    const std::set<std::string>& collapsedFolders() const noexcept { return m_collapsedFolders; }
    void setCollapsedFolders(std::set<std::string> folders);
    std::int64_t fileNavigationSequence() const noexcept { return m_fileNavigationSequence; }
    const std::optional<std::string>& selectedPath() const noexcept { return m_selectedPath; }
    const std::optional<LineSelection>& selection() const noexcept { return m_selection; }
    const std::shared_ptr<ReviewPreferences>& preferences() const noexcept { return m_preferences; }
    bool displayLoading() const noexcept { return m_displayLoading; }
    const std::string& question() const noexcept { return m_question; }
    const std::vector<PreviewNote>& notes() const noexcept { return m_notes; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    // The status bar's "Dismiss" clears it; views and the page bridge set it.
    void setError(std::optional<std::string> error)
    {
        if (m_error != error) {
            m_error = std::move(error);
            notify(ReviewConcern::status);
        }
    }
    bool rendererReady() const noexcept { return m_rendererReady; }
    void setRendererReady(bool ready);
    bool startupFinished() const noexcept { return m_startupFinished; }
    // The preview window's start task marks its model started.
    void setStartupFinished(bool finished);
    const std::string& status() const noexcept { return m_status; }
    const std::vector<EngineRepo>& repos() const noexcept { return m_repos; }
    bool busy() const noexcept { return m_busy; }
    const std::string& environmentMessage() const noexcept { return m_environmentMessage; }
    // The engine's link dropped and no engine has been connected since.
    bool engineDisconnected() const noexcept { return m_disconnect.has_value(); }
    bool live() const noexcept { return m_live; }
    const std::set<std::string>& changedSinceViewed() const noexcept { return m_changedSinceViewed; }
    const std::set<std::string>& viewedPaths() const noexcept { return m_viewedPaths; }
    const std::set<std::string>& savingViewed() const noexcept { return m_savingViewed; }
    const std::optional<LineSelection>& agentFocus() const noexcept { return m_agentFocus; }
    std::int64_t focusSequence() const noexcept { return m_focusSequence; }
    bool windowIsClosing() const noexcept { return m_windowIsClosing; }
    // The window's start task clears it before attaching the observer again.
    void setWindowIsClosing(bool closing);

    const std::shared_ptr<ReviewSubmissionModel>& submission() const noexcept { return m_submission; }
    const std::shared_ptr<ReviewDataModel>& details() const noexcept { return m_details; }
    const std::shared_ptr<AgentModel>& agent() const noexcept { return m_agent; }
    const std::shared_ptr<ReviewFeedbackModel>& feedback() const noexcept { return m_feedback; }
    const std::shared_ptr<CommitRangeModel>& ranges() const noexcept { return m_ranges; }
    const std::shared_ptr<OverviewModel>& overview() const noexcept { return m_overview; }
    const std::shared_ptr<EngineClient>& engine() const noexcept { return m_engine; }

    // The window's diff-page coordinator registers itself here.
    void setRenderer(std::weak_ptr<ReviewRenderer> renderer) { m_renderer = std::move(renderer); }
    std::shared_ptr<ReviewRenderer> renderer() const { return m_renderer.lock(); }
    // The sidebar's outline registers itself here when it is made.
    void setFileBrowser(std::weak_ptr<ReviewFileBrowser> browser) { m_fileBrowser = std::move(browser); }
    std::shared_ptr<ReviewFileBrowser> fileBrowser() const { return m_fileBrowser.lock(); }
    // Set by the workspace for a review window; none for the preview model.
    const std::optional<ReviewWindowKey>& windowKey() const noexcept { return m_windowKey; }
    void setWindowKey(std::optional<ReviewWindowKey> key) { m_windowKey = std::move(key); }
    const std::optional<std::string>& engineObserver() const noexcept { return m_engineObserver; }

    // --- Loading and refreshing ------------------------------------------
    // The window's first load: environment, repositories, agents, then the
    // pull request. Only the first call has an effect.
    Task<void> loadReviewWindow(ReviewWindowKey key);
    Task<void> openPR(std::string repoID, std::int64_t number);
    Task<void> refreshButtonTapped();
    // Installs a new snapshot; ignored while a reply or review is posting.
    void replaceSnapshot(ReviewSnapshot snapshot, std::string sourceName, bool isLive);
    // The same, with the tree of the snapshot's files already built (or
    // built here when not given).
    void replaceSnapshot(ReviewSnapshot snapshot, std::string sourceName, bool isLive,
                         std::optional<ChangedFileTree> tree);
    std::string title() const;

    // --- Engine events and the window's close ------------------------------
    void attachEngineObserver();
    void windowWillClose();

    // --- Viewed state -----------------------------------------------------
    Task<void> refreshViewedButtonTapped();
    Task<ViewedSync> requestViewedSync(std::string scopeKey);
    void applyViewedSync(const ViewedSync& sync);
    bool canSetViewed() const;
    Task<void> setViewed(std::string scopeKey, std::string path, bool viewed);
    Task<void> viewedButtonTapped(std::string path);
    Task<void> toggleSelectedViewed();
    bool canToggleSelectedViewed() const;
    std::size_t displayedViewedCount() const;

    // --- File contents ----------------------------------------------------
    Task<FileContents> fileContents(std::string scopeKey, std::string path);

    // --- Displayed variants -----------------------------------------------
    DisplayedSnapshot displayedSnapshot() const;
    // The key of displayedSnapshot(), without building the snapshot.
    std::string displayedScopeKey() const;
    bool whitespaceHidden() const;
    // "full", "new-side" or "none".
    std::string commentMode() const;
    Task<void> showWhitespaceButtonTapped();
    void displayedRangeChanged();

    // --- File navigation --------------------------------------------------
    // The files the changed-file list is made of before its filter: the
    // active range's, the whitespace variant's or the snapshot's.
    const std::vector<DiffFile>& explorerSource() const;
    // Whether the list's filter shows `file`.
    bool listedInExplorer(const DiffFile& file) const;
    // The files of explorerSource() the list shows.
    std::vector<DiffFile> explorerFiles() const;
    void rebuildExplorer();
    void setFileFilter(FileReviewFilter filter);
    void setSelectedPath(std::optional<std::string> path);
    std::optional<std::string> adjacentFile(int offset) const;
    void navigateFile(int offset);
    void reportView();

    // --- Selection, line actions and agent review events ---
    // Whether a draft, a note or a question may be placed on these lines in
    // what the window shows now. Ask again after every await.
    bool allowsLineActions(const LineSelection& selection) const;
    // Why the status bar says lines were refused: hidden whitespace changes
    // refuse every line, whatever the range.
    static constexpr const char* kLineActionsRefused
        = "Line actions require All changes, or new-side PR lines in a range ending at the head.";
    static constexpr const char* kLineActionsRefusedForWhitespace
        = "Line actions are disabled while whitespace changes are hidden.";
    // The status of a review nothing has been said about yet.
    static constexpr const char* kSelectLinesStatus = "Select line numbers in the diff to capture context.";
    // A selection from the diff page (after its scope check); none clears it.
    void selectionChanged(std::optional<LineSelection> selection);
    // Shows and highlights lines, leaving a variant that refuses them.
    void focus(const LineSelection& selection);
    // The agent panel's message field.
    void setQuestion(std::string question);
    // The page composer's `draft`, `note` and `ask`; refusals are thrown as
    // EngineFailure without kind for the page bridge to return.
    Task<void> performInlineAction(std::string scopeKey, LineSelection selection, PageAction action, std::string body);
    // A draft or note card's `save`, `remove` or `done` from the page
    // (ReviewDataModel::mutateArtifact), on a card of the shown review whose
    // lines still take actions; any other card is refused with
    // kCardNotEditable. Throws like performInlineAction().
    Task<void> performCardAction(std::string scopeKey, std::string kind, std::string id, PageAction action,
                                 std::optional<std::string> body, std::optional<bool> done);
    // The page composer's "Open in editor": the draft editor on these lines,
    // starting with the text typed in the composer.
    void composeInlineDraft(const std::string& scopeKey, const LineSelection& selection, std::string body = {});
    // The draft editor the composer's "Open in editor" opened last, and the
    // composer's lines: once that editor's text is saved the composer's
    // copy of it is spent.
    struct ComposerEditor {
        std::string editorID;
        LineSelection selection;
    };
    const std::optional<ComposerEditor>& composerEditor() const noexcept { return m_composerEditor; }
    bool canCopyQuestion() const;
    // Puts text on the desktop clipboard; false when there is none. The view
    // passes it in, as the model knows no display.
    using ClipboardWriter = std::function<bool(const std::string& text)>;
    Task<void> copyQuestionButtonTapped(ClipboardWriter putOnClipboard);
    Task<void> sendQuestionButtonTapped();
    std::vector<InlineQuestion> displayedQuestions() const;
    // Whether an inline question of this review is shown on the page: only
    // then does the page draw agent answers.
    bool hasInlineQuestions() const noexcept { return !m_inlineQuestionIDs.empty(); }
    std::vector<PreviewNote> displayedNotes() const;
    // A card activated on the page: "question", "thread", "draft" or "note".
    Task<void> activateComment(std::string scopeKey, std::string kind, std::string id);
    Task<void> showThread(std::string threadID);
    void replyButtonTapped(const std::string& threadID);
    Task<void> reviewButtonTapped();
    // The pull request's changed paths in the snapshot's order (never a
    // displayed commit range's): what code links in Markdown resolve against.
    std::vector<std::string> changedPaths() const;
    Task<void> openCodeReference(CodeReference reference);
    Task<void> overviewReferenceTapped(CodeReference reference);
    bool canGenerateOverview() const;
    Task<void> generateOverviewButtonTapped();
    // Events of the window's agent session that the agent model hands back.
    void receiveAgentReviewEvent(const TypedEngineEvent& event);

    // --- Display settings -------------------------------------------------
    DiffStyle diffStyle() const;
    void setDiffStyle(DiffStyle style);
    Theme theme() const;
    void setTheme(Theme theme);
    NativeDiffDisplay diffDisplay() const;
    void setDiffDisplay(const NativeDiffDisplay& display);
    bool hideWhitespace() const;
    void setHideWhitespace(bool hide);

    // --- Comment cards ---------------------------------------------------
    // The thread, draft and note cards the diff page shows under the current
    // comment mode, built against the pull request's own snapshot.
    std::vector<ReviewCommentCard> displayedComments() const;
    // Opens a private note's file and focuses its lines; sets the status when
    // the file or the lines are gone.
    Task<void> showPrivateNote(std::string noteID);

private:
    ReviewModel(ReviewSnapshot snapshot, std::shared_ptr<EngineClient> engine,
                std::shared_ptr<ReviewPreferences> preferences, ViewedRequest viewedRequest);
    void wire();
    // While held, changes are gathered and the observers run once when the
    // last hold ends: installing a pull request changes a dozen properties,
    // and each observer run rebuilds views of a thousand files.
    void notify(ReviewConcerns concerns)
    {
        if (m_notifyHolds > 0) {
            m_notifyPending |= concerns;
            return;
        }
        m_changed.emit(concerns);
    }
    struct NotifyHold;
    void updatePreferences(const std::function<void(ReviewPreferenceValues&)>& change);
    void raiseBusy();
    void lowerBusy();
    void cancelContentLoads();
    void pushToRenderer();
    void handleEvent(const TypedEngineEvent& event);
    void handleDisconnect(const std::string& message);
    void handleReconnect();
    bool fileOfDisplayedDiff(const std::string& path) const;

    // Marks a load of the pull request as started under `token`; false when
    // the window refuses one now.
    bool beginOpenPR(const std::string& repoID, std::int64_t number, const std::string& token);
    // Installs a fetched pull request; false when the snapshot was refused.
    bool installPR(FetchedPR fetched, const std::string& token, const std::string& statusBefore);
    // Applies the hide-whitespace preference to what the window shows.
    Task<void> whitespaceDisplayChanged();
    // The pull request's page on the hosting service ("/files" added for the
    // reply sheet); none when its repository is unknown.
    std::optional<std::string> pullRequestLink(bool files) const;
    bool fileOfPullRequest(const std::string& path) const;

    // The operations of each concern file (ReviewModel+Loading.cpp and its
    // siblings); each holds the model only between its awaits.
    struct Loading;
    struct Viewed;
    struct Contents;
    struct Variants;
    struct Threads;
    struct InlineActions;
    struct AgentEvents;
    struct Cards;

    // One load of a file's texts in flight, shared by every caller.
    struct ContentLoad {
        std::shared_ptr<OneShot<FileContents>> result;
        CancellationToken cancel;
    };

    ReviewSnapshot m_snapshot;
    // Renewed whenever the shown content changes; the page is sent the
    // whole displayed snapshot again when it differs from the last sent.
    std::string m_snapshotRevision;
    std::optional<EnginePRDetail> m_prDetails;
    std::string m_sourceName = "Sample review";
    ChangedFileTree m_fileTree;
    FileReviewFilter m_fileFilter = FileReviewFilter::all;
    std::optional<std::string> m_viewedSyncError;
    bool m_syncingViewed = false;
    // Token of the current snapshot for viewed syncs.
    std::string m_viewedSyncGeneration;
    std::set<std::string> m_collapsedFolders;
    std::int64_t m_fileNavigationSequence = 0;
    std::optional<std::string> m_selectedPath;
    std::optional<LineSelection> m_selection;
    std::shared_ptr<ReviewPreferences> m_preferences;
    // The latest task started by the hide-whitespace observer.
    std::shared_ptr<OneShot<void>> m_whitespaceTask;
    bool m_displayLoading = false;
    // The pull request's diff without whitespace-only changes, while shown.
    std::optional<DiffPayload> m_whitespaceDiff;
    // Token of the latest whitespace request; also the id in the
    // whitespace-free variant's scope key.
    std::string m_displayRequest;
    std::string m_question;
    std::vector<PreviewNote> m_notes;
    std::optional<std::string> m_error;
    bool m_rendererReady = false;
    bool m_startupFinished = false;
    std::string m_status = kSelectLinesStatus;
    std::vector<EngineRepo> m_repos;
    bool m_busy = false;
    std::string m_environmentMessage = "Engine has not connected yet.";
    // What a disconnect put in place of the error and environment texts,
    // and the environment text it replaced; none while connected.
    struct Disconnect {
        std::string message;
        std::string environmentBefore;
    };
    std::optional<Disconnect> m_disconnect;
    bool m_live = false;
    std::set<std::string> m_changedSinceViewed;
    std::set<std::string> m_viewedPaths;
    std::set<std::string> m_savingViewed;
    std::shared_ptr<ReviewSubmissionModel> m_submission;
    std::shared_ptr<ReviewDataModel> m_details;
    std::shared_ptr<AgentModel> m_agent;
    std::shared_ptr<ReviewFeedbackModel> m_feedback;
    std::shared_ptr<CommitRangeModel> m_ranges;
    std::shared_ptr<OverviewModel> m_overview;
    // Token of the review shown; renewed by every snapshot replacement.
    std::string m_reviewGeneration;
    // For each path being saved, the request that owns its saving mark.
    std::map<std::string, std::string> m_viewedRequests;
    std::set<std::string> m_inlineQuestionIDs;
    // Full texts of the active commit range's files.
    std::map<std::string, FileContents> m_rangeContents;
    std::optional<LineSelection> m_agentFocus;
    std::int64_t m_focusSequence = 0;
    std::optional<ComposerEditor> m_composerEditor;
    std::shared_ptr<EngineClient> m_engine;
    // The request function of the model's own engine calls; cancelling
    // `cancel` ends the requests sent through it.
    EngineRequest engineRequest(CancellationToken cancel = {}) const
    {
        return makeEngineRequest(m_engine, EngineRequestPath::reviewModel, std::move(cancel));
    }
    ViewedRequest m_sendViewed;
    bool m_windowIsClosing = false;
    std::weak_ptr<ReviewRenderer> m_renderer;
    std::weak_ptr<ReviewFileBrowser> m_fileBrowser;
    std::optional<std::string> m_engineObserver;
    std::optional<ReviewWindowKey> m_windowKey;
    // Running loads; `busy` follows it.
    int m_activeOperations = 0;
    // Token of the pull-request load in flight.
    std::string m_loadingGeneration;
    std::map<std::string, ContentLoad> m_contentLoads;
    int m_notifyHolds = 0;
    ReviewConcerns m_notifyPending;
    sigc::signal<void(ReviewConcerns)> m_changed;
};

} // namespace quillet
