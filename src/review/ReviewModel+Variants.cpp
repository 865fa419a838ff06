// What the window actually shows: the pull request's diff, a commit range, or
// the diff without whitespace-only changes, each under its own scope key.

#include "review/ReviewModel.h"

#include "core/Errors.h"
#include "core/ModelAwait.h"
#include "engine/DiffRequests.h"
#include "review/LiveStatusText.h"
#include "review/NewUUID.h"

namespace quillet {

// These coroutines are static and take a weak pointer, so a suspended frame doesn't keep a closed
// window's model alive. The member functions of the same purpose only pass `weak_from_this()`.
struct ReviewModel::Variants {
    static Task<void> whitespaceDisplayChanged(std::weak_ptr<ReviewModel> weak);
    static Task<void> showWhitespace(std::weak_ptr<ReviewModel> weak);
};

// An active commit range takes precedence over the whitespace variant. With scope key `k` the
// result is `k:range:<id>`, `k:whitespace:<token>` or plain `k`. The token is renewed by each
// whitespace request, so two loads of the same diff never share a key.
std::string ReviewModel::displayedScopeKey() const
{
    if (const auto& active = m_ranges->active()) {
        return m_snapshot.scope.key + ":range:" + active->id;
    }
    if (m_whitespaceDiff) {
        return m_snapshot.scope.key + ":whitespace:" + m_displayRequest;
    }
    return m_snapshot.scope.key;
}

DisplayedSnapshot ReviewModel::displayedSnapshot() const
{
    const auto& active = m_ranges->active();
    if (!active && !m_whitespaceDiff) {
        return DisplayedSnapshot::own(m_snapshot);
    }
    ReviewSnapshot shown;
    shown.scope = m_snapshot.scope;
    shown.scope.key = displayedScopeKey();
    if (active) {
        // The scope must name the two ends of the range, not those of the pull request, since the
        // diff and contents below are between these revisions.
        shown.scope.headSha = active->choice.to;
        shown.scope.mergeBaseSha = active->result.oldRev;
        shown.diff = active->result.diff;
        shown.contents = m_rangeContents;
    } else {
        shown.diff = *m_whitespaceDiff;
        // Hiding whitespace compares the same two revisions, so the pull request's file texts
        // still fit; only the diff is different.
        shown.contents = m_snapshot.contents;
    }
    // The diff carries its own copy of the key, which has to agree with the variant's scope.
    shown.diff.scopeKey = shown.scope.key;
    return DisplayedSnapshot::variant(std::move(shown));
}

// True as soon as the preference is set, even while the reduced diff is still loading. After it is
// cleared, this stays true until the range or variant on display has been replaced.
bool ReviewModel::whitespaceHidden() const
{
    if (m_preferences->value().hideWhitespace) {
        return true;
    }
    if (const auto& active = m_ranges->active()) {
        return active->ignoreWhitespace;
    }
    return m_whitespaceDiff.has_value();
}

std::string ReviewModel::commentMode() const
{
    if (whitespaceHidden()) {
        return "none";
    }
    const auto& active = m_ranges->active();
    if (!active) {
        return "full";
    }
    // A range that ends at the head has the pull request's new side, so its new-side line numbers
    // still hold. If it ends at an earlier commit, neither side is sure to match and comments are
    // off.
    return active->choice.to == m_snapshot.scope.headSha ? "new-side" : "none";
}

Task<void> ReviewModel::whitespaceDisplayChanged()
{
    return Variants::whitespaceDisplayChanged(weak_from_this());
}

Task<void> ReviewModel::Variants::whitespaceDisplayChanged(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self || self->m_windowIsClosing) {
        co_return;
    }
    // The token tells this request from a later one, and the generation tells this review from its
    // replacement. Both are compared again after each wait.
    const std::string token = newUUID();
    self->m_displayRequest = token;
    const std::string generation = self->m_reviewGeneration;
    const bool hide = self->m_preferences->value().hideWhitespace;
    self->m_ranges->ignoreWhitespace = hide;
    self->m_selection.reset();
    self->notify(ReviewConcern::selection);
    self->reportView();
    // Without a live review nothing is requested: the variant is dropped and the display is
    // rebuilt from what is left.
    if (!self->m_live) {
        self->m_whitespaceDiff.reset();
        self->displayedRangeChanged();
        co_return;
    }
    self->m_displayLoading = true;
    self->notify(ReviewConcern::snapshot);

    bool showNow = true;
    if (const auto& active = self->m_ranges->active()) {
        // The task is made before `self` is moved into `awaitFor`, as the order in which arguments
        // are evaluated is not fixed. The local pointer also keeps the range model alive during
        // the wait.
        auto ranges = self->m_ranges;
        auto reload = ranges->choose(active->choice);
        auto reloaded = co_await awaitFor(std::move(self), std::move(reload));
        reloaded.rethrowFailure();
        if (!(self = std::move(reloaded.self))) {
            co_return;
        }
    } else if (hide) {
        auto request = engine::getDiff(self->engineRequest(), self->m_snapshot.scope.key, true);
        auto diff = co_await awaitFor(std::move(self), std::move(request));
        if (!(self = std::move(diff.self))) {
            co_return;
        }
        // A result that arrives after a newer request or another review is discarded, and so is
        // its error.
        const bool current = self->m_displayRequest == token && self->m_reviewGeneration == generation;
        if (diff.value && current) {
            self->m_whitespaceDiff = std::move(diff.value);
        } else {
            if (diff.failure && current) {
                self->m_error = describeError(diff.failure);
            }
            // The previous display stays as it was.
            showNow = false;
        }
    } else {
        // The full diff is still in `m_snapshot`, so showing whitespace again needs no request.
        self->m_whitespaceDiff.reset();
    }
    if (showNow && self->m_displayRequest == token && self->m_reviewGeneration == generation) {
        self->displayedRangeChanged();
    }
    // If a newer request has taken over the token, the loading flag is that request's to lower.
    if (self->m_displayRequest == token) {
        self->m_displayLoading = false;
    }
    self->notify(ReviewConcern::snapshot | ReviewConcern::status);
}

Task<void> ReviewModel::showWhitespaceButtonTapped()
{
    return Variants::showWhitespace(weak_from_this());
}

Task<void> ReviewModel::Variants::showWhitespace(std::weak_ptr<ReviewModel> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // Changing the preference runs the observer set up in `wire()`, which stores the reload in
    // `m_whitespaceTask`; that is why the task is read after the setter. The model is released
    // before the wait.
    if (self->m_preferences->value().hideWhitespace) {
        self->setHideWhitespace(false);
        auto task = self->m_whitespaceTask;
        self.reset();
        if (task) {
            co_await task->wait();
        }
    } else {
        // The preference already shows whitespace, but a range or variant may still hide it, so
        // the reload is started directly.
        self.reset();
        co_await whitespaceDisplayChanged(weak);
    }
}

void ReviewModel::displayedRangeChanged()
{
    // Loads in flight were started for the previous display.
    cancelContentLoads();
    m_rangeContents.clear();
    const auto& active = m_ranges->active();
    // A range from the merge base to the head covers the whole pull request, so texts already
    // loaded are reused. Any other range starts with none.
    if (active && active->result.oldRev == m_snapshot.scope.mergeBaseSha
        && active->choice.to == m_snapshot.scope.headSha) {
        m_rangeContents = m_snapshot.contents;
    }
    rebuildExplorer();
    m_snapshotRevision = newUUID();
    m_selection.reset();
    m_agentFocus.reset();
    // The selected file is kept if the new tree has it; otherwise the first file is chosen, or
    // none when the tree is empty.
    if (!m_selectedPath || !m_fileTree.files.count(*m_selectedPath)) {
        const auto& paths = m_fileTree.orderedPaths();
        setSelectedPath(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
    }
    // The live status counts the files shown, those of the range too. Why
    // lines were refused in the display before says nothing of this one.
    const bool refusalShown = m_status == kLineActionsRefused || m_status == kLineActionsRefusedForWhitespace;
    // Only a refusal or the live file count is replaced; any other status message stays.
    if (m_live) {
        const auto& scope = m_snapshot.scope;
        if (refusalShown || m_status.starts_with(liveStatusLead(m_repos, scope.repoId, scope.prNumber))) {
            m_status = liveStatus(m_repos, scope.repoId, scope.prNumber, displayedSnapshot()->diff.files.size());
        }
    } else if (refusalShown) {
        m_status = kSelectLinesStatus;
    }
    notify(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::status);
    reportView();
    // Back from a range to All changes with whitespace hidden: load the
    // whitespace-free diff again.
    if (m_preferences->value().hideWhitespace && m_live && !m_ranges->active() && !m_whitespaceDiff
        && !m_displayLoading) {
        spawn(whitespaceDisplayChanged());
    }
}

} // namespace quillet
