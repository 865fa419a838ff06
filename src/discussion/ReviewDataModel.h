#pragma once

#include "core/ReviewCheck.h"
#include "core/ReviewThread.h"
#include "core/Task.h"
#include "discussion/PrivateReviewNote.h"
#include "discussion/ReviewDraft.h"
#include "discussion/ThreadReplyModel.h"
#include "engine/EngineRequest.h"
#include "review/ReviewSnapshot.h"

#include <sigc++/sigc++.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// The discussion of one review window: threads and CI checks of the pull
// request, the reviewer's local drafts of the shown scope and of earlier ones,
// private notes, and the inspector's selection state. Reads the engine only
// while the review is live.
class ReviewDataModel : public std::enable_shared_from_this<ReviewDataModel>, public sigc::trackable {
public:
    // The kinds of data a load fetches, in the order of a full reload.
    enum class Resource { threads, checks, drafts, notes, outdatedDrafts };
    static constexpr std::array<Resource, 5> allResources = {Resource::threads, Resource::checks, Resource::drafts,
                                                             Resource::notes, Resource::outdatedDrafts};
    enum class Tab { agent, threads, drafts, notes, feedback };
    enum class ThreadFilter { all, unresolved, resolved, outdated };
    enum class NoteFilter { open, all, done, outdated };
    static const char* label(Tab tab);
    static const char* label(ThreadFilter filter);
    static const char* label(NoteFilter filter);

    static std::shared_ptr<ReviewDataModel> create(const ReviewSnapshot& snapshot, EngineRequest request);

    ReviewDataModel(const ReviewDataModel&) = delete;
    ReviewDataModel& operator=(const ReviewDataModel&) = delete;

    NoteFilter noteFilter() const noexcept { return m_noteFilter; }
    void setNoteFilter(NoteFilter filter);
    const std::vector<PrivateReviewNote>& privateNotes() const noexcept { return m_privateNotes; }
    const std::set<std::string>& changingNotes() const noexcept { return m_changingNotes; }
    Tab tab() const noexcept { return m_tab; }
    void setTab(Tab tab);
    ThreadFilter filter() const noexcept { return m_filter; }
    void setFilter(ThreadFilter filter);
    const std::optional<std::string>& selectedThreadID() const noexcept { return m_selectedThreadID; }
    const std::set<std::string>& expandedThreads() const noexcept { return m_expandedThreads; }
    void setExpanded(const std::string& threadID, bool expanded);
    const std::vector<ReviewThread>& threads() const noexcept { return m_threads; }
    const std::vector<ReviewCheck>& checks() const noexcept { return m_checks; }
    const std::vector<ReviewDraft>& drafts() const noexcept { return m_drafts; }
    const std::vector<ReviewDraft>& outdatedDrafts() const noexcept { return m_outdatedDrafts; }
    const std::set<Resource>& loading() const noexcept { return m_loading; }
    const std::map<Resource, std::string>& errors() const noexcept { return m_errors; }
    bool saving() const noexcept { return m_saving; }
    const std::set<std::string>& deleting() const noexcept { return m_deleting; }
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    bool live() const noexcept { return m_live; }
    const ReviewScope& scope() const noexcept { return m_scope; }
    ThreadReplyModel& reply() const noexcept { return *m_reply; }
    const std::shared_ptr<ThreadReplyModel>& replyModel() const noexcept { return m_reply; }

    // Resets for a new snapshot; a live one starts a full reload.
    void reviewChanged(const ReviewSnapshot& snapshot, bool live);
    Task<void> refresh(Resource resource);
    // All five loads at once; returns when every one has ended.
    Task<void> refreshButtonTapped();
    std::optional<ReviewThread> showThread(const std::string& threadID);
    void replyPosted(const ReviewThread& thread);

    std::vector<ReviewThread> visibleThreads() const;
    std::vector<PrivateReviewNote> visibleNotes() const;
    std::string checkSummary() const;
    std::string checkSymbol() const;

private:
    ReviewDataModel(const ReviewSnapshot& snapshot, EngineRequest request);
    static Task<void> load(std::weak_ptr<ReviewDataModel> weak, Resource resource);
    void apply(Resource resource, const JSONValue& result, const ReviewScope& scope);
    void notify() { m_changed.emit(); }

    NoteFilter m_noteFilter = NoteFilter::open;
    std::vector<PrivateReviewNote> m_privateNotes;
    std::set<std::string> m_changingNotes;
    Tab m_tab = Tab::agent;
    ThreadFilter m_filter = ThreadFilter::all;
    std::optional<std::string> m_selectedThreadID;
    std::set<std::string> m_expandedThreads;
    std::vector<ReviewThread> m_threads;
    std::vector<ReviewCheck> m_checks;
    std::vector<ReviewDraft> m_drafts;
    std::vector<ReviewDraft> m_outdatedDrafts;
    std::set<Resource> m_loading;
    std::map<Resource, std::string> m_errors;
    bool m_saving = false;
    std::set<std::string> m_deleting;

    // Only a live review (loaded through the engine) sends requests.
    bool m_live = false;
    ReviewScope m_scope;
    // Renewed on every review change.
    std::string m_generation;
    // The token of the newest load of each kind of data.
    std::map<Resource, std::string> m_requests;
    EngineRequest m_request;
    std::shared_ptr<ThreadReplyModel> m_reply;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
