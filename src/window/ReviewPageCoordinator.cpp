#include "window/ReviewPageCoordinator.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "window/PagePush.h"
#include "window/ReviewKeyboard.h"
#include "window/ReviewWebView.h"

#include <giomm/appinfo.h>
#include <glibmm/error.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace quillet {

namespace {

using Json = nlohmann::json;

template <class Record>
Json arrayOf(const std::vector<Record>& records)
{
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(record.toJson());
    }
    return array;
}

std::vector<std::string> noteIDs(const std::vector<PreviewNote>& notes)
{
    std::vector<std::string> ids;
    ids.reserve(notes.size());
    for (const auto& note : notes) {
        ids.push_back(note.id);
    }
    return ids;
}

std::optional<std::string> rangeLabel(const CommitRangeModel& ranges)
{
    const auto& active = ranges.active();
    if (!active) {
        return std::nullopt;
    }
    return active->choice.kind == CommitRangeChoice::Kind::sinceReview ? PagePush::kSinceReviewRangeLabel
                                                                       : PagePush::kPickedCommitsRangeLabel;
}

const DiffFile* fileOf(const ReviewSnapshot& snapshot, const std::string& path)
{
    const auto& files = snapshot.diff.files;
    const auto found = std::find_if(files.begin(), files.end(), [&](const DiffFile& file) { return file.path == path; });
    return found != files.end() ? &*found : nullptr;
}

void launchDefault(const std::string& uri)
{
    try {
        Gio::AppInfo::launch_default_for_uri(uri);
    } catch (const Glib::Error& error) {
        g_warning("Couldn't open %s: %s", uri.c_str(), error.what());
    }
}

} // namespace

std::shared_ptr<ReviewPageCoordinator> ReviewPageCoordinator::create(std::shared_ptr<ReviewModel> model,
                                                                     ReviewWebView& view)
{
    std::shared_ptr<ReviewPageCoordinator> coordinator(new ReviewPageCoordinator(std::move(model), view));
    coordinator->attach();
    coordinator->observe();
    return coordinator;
}

ReviewPageCoordinator::ReviewPageCoordinator(std::shared_ptr<ReviewModel> model, ReviewWebView& view)
    : openExternal(launchDefault)
    , m_model(std::move(model))
    , m_view(&view)
{
    // The view may go first (its window closing); pushes are then dropped.
    m_view->add_destroy_notify_callback(this, &ReviewPageCoordinator::viewDestroyed);
}

ReviewPageCoordinator::~ReviewPageCoordinator()
{
    m_idleUpdate.disconnect();
    for (auto& connection : m_observers) {
        connection.disconnect();
    }
    if (m_view != nullptr) {
        m_view->remove_destroy_notify_callback(this);
        m_view->setHooks({});
    }
}

void ReviewPageCoordinator::viewDestroyed(sigc::notifiable* data)
{
    auto* self = static_cast<ReviewPageCoordinator*>(data);
    self->m_view = nullptr;
    self->m_idleUpdate.disconnect();
}

ReviewBridgeRequests* ReviewPageCoordinator::requests() const noexcept
{
    return m_view != nullptr ? &m_view->requests() : nullptr;
}

void ReviewPageCoordinator::attach()
{
    std::weak_ptr<ReviewPageCoordinator> weak = weak_from_this();
    ReviewWebView::Hooks hooks;
    hooks.displayedScopeKey = [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        if (!self) {
            return std::nullopt;
        }
        return self->m_model->displayedScopeKey();
    };
    hooks.messageReceived = [weak](const PageMessage& message) {
        if (auto self = weak.lock()) {
            self->receive(message);
        }
    };
    hooks.fullState = [weak]() -> std::vector<Json> {
        auto self = weak.lock();
        return self ? self->fullState() : std::vector<Json>();
    };
    hooks.processTerminated = [weak] {
        if (auto self = weak.lock()) {
            self->m_model->setRendererReady(false);
        }
    };
    hooks.loadFailed = [weak](const std::string& text) {
        if (auto self = weak.lock()) {
            self->showError(text);
        }
    };
    hooks.pushFailed = [weak](const std::string& text) {
        if (auto self = weak.lock()) {
            self->showError(text);
        }
    };
    hooks.consoleMessage = [weak](const std::string& text) {
        auto self = weak.lock();
        if (self && self->consoleMessage) {
            self->consoleMessage(text);
        }
    };
    m_view->setHooks(std::move(hooks));
    m_model->setRenderer(std::static_pointer_cast<ReviewRenderer>(shared_from_this()));
}

void ReviewPageCoordinator::observe()
{
    // The review model also forwards the changes of its commit-range, agent
    // and overview models and of the preferences; the cards come from the
    // review data model, which it does not forward.
    const auto changed = sigc::mem_fun(*this, &ReviewPageCoordinator::scheduleUpdate);
    m_observers.push_back(m_model->signalChanged().connect(changed));
    m_observers.push_back(m_model->details()->signalChanged().connect(changed));
}

void ReviewPageCoordinator::scheduleUpdate()
{
    if (m_view == nullptr || m_idleUpdate.connected()) {
        return;
    }
    m_idleUpdate = Glib::signal_idle().connect(sigc::mem_fun(*this, &ReviewPageCoordinator::idleUpdate));
}

bool ReviewPageCoordinator::idleUpdate()
{
    update();
    return false;
}

void ReviewPageCoordinator::update()
{
    // A page that is loading again gets everything with its "ready".
    if (m_view == nullptr || !m_model->rendererReady() || !m_view->pageReady()) {
        return;
    }
    const auto messages = pendingPushes();
    if (messages.empty()) {
        m_view->resendFailedPushes();
        return;
    }
    for (const auto& message : messages) {
        m_view->push(message);
    }
}

std::vector<Json> ReviewPageCoordinator::fullState()
{
    if (!m_model->rendererReady()) {
        return {};
    }
    return pendingPushes();
}

std::vector<Json> ReviewPageCoordinator::pendingPushes()
{
    std::vector<Json> messages;
    ReviewModel& model = *m_model;
    try {
        const std::vector<ReviewCommentCard> comments = model.displayedComments();
        const std::string scopeKey = model.displayedScopeKey();
        const DiffStyle style = model.diffStyle();
        const Theme theme = model.theme();
        const NativeDiffDisplay display = model.diffDisplay();
        const bool hidden = model.whitespaceHidden();

        if (m_sentRevision != model.snapshotRevision()) {
            const std::vector<PreviewNote> notes = model.displayedNotes();
            const std::vector<InlineQuestion> questions = model.displayedQuestions();
            PagePush::SnapshotState state;
            state.diffStyle = toString(style);
            state.theme = toString(theme);
            state.settings = display;
            state.hideWhitespace = hidden;
            state.notes = notes;
            state.wholeFiles = model.snapshot().diff.files;
            state.rangeLabel = rangeLabel(*model.ranges());
            state.comments = arrayOf(comments);
            state.canDraft = model.live() && !model.ranges()->loading();
            state.commentMode = model.commentMode();
            state.questions = arrayOf(questions);
            state.selectedPath = model.selectedPath();
            state.viewedPaths = model.viewedPaths();
            state.savingViewedPaths = model.savingViewed();
            state.canSetViewed = model.canSetViewed();
            messages.push_back(PagePush::snapshot(model.displayedSnapshot().inFileTreeOrder(), state));
            m_sentRevision = model.snapshotRevision();
            m_sentPath.reset();
            m_sentOverview.reset();
            m_sentFocus = -1;
            m_sentStyle = style;
            m_sentTheme = theme;
            m_sentNotes = noteIDs(notes);
            m_sentComments = comments;
            m_sentQuestions = questions;
        }

        if (m_sentStyle != style || m_sentTheme != theme || m_sentDisplay != display || m_sentHidden != hidden) {
            messages.push_back(PagePush::display(toString(style), toString(theme), display, hidden));
            m_sentStyle = style;
            m_sentTheme = theme;
            m_sentDisplay = display;
            m_sentHidden = hidden;
        }

        const std::vector<PreviewNote> notes = model.displayedNotes();
        if (auto ids = noteIDs(notes); ids != m_sentNotes) {
            messages.push_back(PagePush::notes(scopeKey, notes));
            m_sentNotes = std::move(ids);
        }

        if (comments != m_sentComments) {
            messages.push_back(PagePush::reviewComments(scopeKey, arrayOf(comments)));
            m_sentComments = comments;
        }

        if (auto questions = model.displayedQuestions(); questions != m_sentQuestions) {
            messages.push_back(PagePush::questions(scopeKey, arrayOf(questions)));
            m_sentQuestions = std::move(questions);
        }

        const auto& selectedPath = model.selectedPath();
        const auto& viewed = model.viewedPaths();
        const auto& saving = model.savingViewed();
        const bool canSetViewed = model.canSetViewed();
        if (selectedPath != m_sentSelectedPath || m_sentViewed != viewed || m_sentSaving != saving
            || m_sentCanSetViewed != canSetViewed) {
            messages.push_back(PagePush::fileState(scopeKey, selectedPath, viewed, saving, canSetViewed));
            m_sentSelectedPath = selectedPath;
            m_sentViewed = viewed;
            m_sentSaving = saving;
            m_sentCanSetViewed = canSetViewed;
        }

        if (selectedPath && selectedPath != m_sentPath) {
            ++m_sequence;
            messages.push_back(PagePush::focusFile(scopeKey, *selectedPath, m_sequence));
            m_sentPath = selectedPath;
        }

        OverviewWireState overview = model.overview()->wireState(model.canGenerateOverview());
        if (m_sentOverview != overview) {
            messages.push_back(PagePush::overview(scopeKey, overview.toJson()));
            m_sentOverview = std::move(overview);
        }

        if (m_sentFocus != model.focusSequence() && model.agentFocus()) {
            messages.push_back(PagePush::focusLines(scopeKey, *model.agentFocus(), model.focusSequence()));
            m_sentFocus = model.focusSequence();
        }
    } catch (...) {
        // What was built before the failure still goes out; the failing
        // message's copies are unchanged, so the next run tries it again.
        showError(kEncodeFailurePrefix + describeError(std::current_exception()));
    }
    return messages;
}

void ReviewPageCoordinator::push(const Json& message)
{
    if (m_view != nullptr) {
        m_view->push(message);
    }
}

void ReviewPageCoordinator::showError(const std::string& text)
{
    m_model->setError(text);
}

// --- Messages from the page -------------------------------------------------

void ReviewPageCoordinator::receive(const PageMessage& message)
{
    std::weak_ptr<ReviewPageCoordinator> weak = weak_from_this();
    std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, ReadyMessage>) {
                pageReady();
            } else if constexpr (std::is_same_v<Body, SelectionChangedMessage>) {
                selectionChanged(body);
            } else if constexpr (std::is_same_v<Body, ActivateCommentMessage>) {
                spawn(runActivateComment(weak, body));
            } else if constexpr (std::is_same_v<Body, ComposeDraftMessage>) {
                m_model->composeInlineDraft(body.scopeKey, body.selection, body.body);
            } else if constexpr (std::is_same_v<Body, NavigateFileMessage>) {
                navigateFile(body);
            } else if constexpr (std::is_same_v<Body, OpenCodeRefMessage>) {
                spawn(runOpenCodeRef(weak, body));
            } else if constexpr (std::is_same_v<Body, GenerateOverviewMessage>) {
                spawn(runGenerateOverview(weak));
            } else if constexpr (std::is_same_v<Body, ReviewShortcutMessage>) {
                spawn(runShortcut(weak, body));
            } else if constexpr (std::is_same_v<Body, OpenPRLinkMessage>) {
                const auto link = PRLink::parse(body.text);
                if (link && openPullRequest) {
                    openPullRequest(*link);
                }
            } else if constexpr (std::is_same_v<Body, OpenExternalMessage>) {
                if (openExternal) {
                    openExternal(body.url);
                }
            } else if constexpr (std::is_same_v<Body, InlineActionMessage>) {
                spawn(runInlineAction(weak, body));
            } else if constexpr (std::is_same_v<Body, SetViewedMessage>) {
                spawn(runSetViewed(weak, body));
            } else if constexpr (std::is_same_v<Body, ArtifactActionMessage>) {
                spawn(runArtifactAction(weak, body));
            } else if constexpr (std::is_same_v<Body, GetFileContentsMessage>) {
                spawn(runGetFileContents(weak, body));
            } else if constexpr (std::is_same_v<Body, PageErrorMessage>) {
                showError(body.displayText());
            }
        },
        message);
}

void ReviewPageCoordinator::pageReady()
{
    // The view asks for the full state (fullState()) right after this; the
    // forgotten revision makes it start with a whole snapshot.
    m_sentRevision.reset();
    m_model->setRendererReady(true);
    if (m_smokeStarted || !selfCheck) {
        return;
    }
    // A self-check drives the page, so it starts once the page has its
    // state, on a later turn of the main loop.
    std::weak_ptr<ReviewPageCoordinator> weak = weak_from_this();
    Glib::signal_idle().connect_once([weak] {
        auto self = weak.lock();
        if (self && !self->m_smokeStarted && self->selfCheck && self->selfCheck(*self)) {
            self->m_smokeStarted = true;
        }
    });
}

void ReviewPageCoordinator::selectionChanged(const SelectionChangedMessage& message)
{
    if (!message.selection) {
        m_model->selectionChanged(std::nullopt);
        return;
    }
    if (!m_model->displayedSnapshot().accepts(*message.selection)) {
        return;
    }
    // The page shows that file already; it is not sent back as a focus.
    m_sentPath = message.selection->path;
    m_model->selectionChanged(*message.selection);
}

void ReviewPageCoordinator::navigateFile(const NavigateFileMessage& message)
{
    if (fileOf(m_model->displayedSnapshot(), message.path) == nullptr) {
        return;
    }
    m_sentPath = message.path;
    m_model->overview()->setVisible(false);
    m_model->setSelectedPath(message.path);
}

Task<void> ReviewPageCoordinator::runActivateComment(std::weak_ptr<ReviewPageCoordinator> weak,
                                                     ActivateCommentMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    Task<void> activation = self->m_model->activateComment(message.scopeKey, message.kind, message.id);
    self.reset();
    co_await activation;
    self = weak.lock();
    if (self && message.reply && message.kind == "thread") {
        self->m_model->replyButtonTapped(message.id);
    }
}

Task<void> ReviewPageCoordinator::runOpenCodeRef(std::weak_ptr<ReviewPageCoordinator> weak, OpenCodeRefMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    Task<void> opening = self->m_model->overviewReferenceTapped(
        CodeReference {message.path, message.startLine, message.endLine});
    self.reset();
    co_await opening;
}

Task<void> ReviewPageCoordinator::runGenerateOverview(std::weak_ptr<ReviewPageCoordinator> weak)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    Task<void> generating = self->m_model->generateOverviewButtonTapped();
    self.reset();
    co_await generating;
}

Task<void> ReviewPageCoordinator::runShortcut(std::weak_ptr<ReviewPageCoordinator> weak, ReviewShortcutMessage message)
{
    auto self = weak.lock();
    if (!self || self->m_view == nullptr) {
        co_return;
    }
    // The key reached the page a moment ago; it counts only while the page
    // still has the keyboard focus of the active window and shows this
    // review.
    GtkWidget* webView = GTK_WIDGET(self->m_view->webView());
    GtkRoot* root = gtk_widget_get_root(webView);
    if (root == nullptr || !GTK_IS_WINDOW(root) || !gtk_window_is_active(GTK_WINDOW(root))
        || !ReviewKeyboard::webViewHasFocus(webView) || ReviewKeyboard::showsSheet(GTK_WINDOW(root))
        || message.scopeKey != self->m_model->displayedScopeKey()) {
        co_return;
    }
    switch (message.action) {
    case ReviewShortcut::toggleViewed: {
        Task<void> toggling = self->m_model->toggleSelectedViewed();
        self.reset();
        co_await toggling;
        break;
    }
    case ReviewShortcut::previousFile:
        self->m_model->navigateFile(-1);
        break;
    case ReviewShortcut::nextFile:
        self->m_model->navigateFile(1);
        break;
    }
}

Task<void> ReviewPageCoordinator::runInlineAction(std::weak_ptr<ReviewPageCoordinator> weak,
                                                  InlineActionMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::optional<std::string> error;
    if (!message.isComplete()) {
        error = PagePush::kInvalidInlineRequest;
    } else {
        Task<void> action =
            self->m_model->performInlineAction(message.scopeKey, *message.selection, *message.action, *message.body);
        self.reset();
        try {
            co_await action;
        } catch (...) {
            error = describeError(std::current_exception());
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

Task<void> ReviewPageCoordinator::runSetViewed(std::weak_ptr<ReviewPageCoordinator> weak, SetViewedMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::optional<std::string> error;
    if (!message.isComplete()) {
        error = PagePush::kInvalidViewedRequest;
    } else {
        Task<void> saving = self->m_model->setViewed(message.scopeKey, *message.path, *message.viewed);
        self.reset();
        try {
            co_await saving;
        } catch (...) {
            error = describeError(std::current_exception());
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

Task<void> ReviewPageCoordinator::runArtifactAction(std::weak_ptr<ReviewPageCoordinator> weak,
                                                    ArtifactActionMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    ReviewModel& model = *self->m_model;
    bool editable = message.isComplete() && message.scopeKey == model.displayedScopeKey();
    if (editable) {
        const auto cards = model.displayedComments();
        const auto card = std::find_if(cards.begin(), cards.end(), [&](const ReviewCommentCard& candidate) {
            return candidate.id == *message.id && candidate.kind == *message.kind;
        });
        editable = card != cards.end() && model.allowsLineActions(card->selection);
    }
    std::optional<std::string> error;
    if (!editable) {
        error = PagePush::kItemNotEditable;
    } else {
        Task<void> mutation =
            model.details()->mutateArtifact(*message.kind, *message.id, *message.action, message.body, message.done);
        self.reset();
        try {
            co_await mutation;
        } catch (...) {
            error = describeError(std::current_exception());
        }
        self = weak.lock();
    }
    if (self) {
        self->finishRequest(message.requestId, message.scopeKey, error);
    }
}

void ReviewPageCoordinator::finishRequest(const std::string& requestId, const std::string& scopeKey,
                                          const std::optional<std::string>& error)
{
    // The page gets the state the request produced before its result.
    update();
    push(PagePush::actionResult(requestId, scopeKey, error));
    if (auto* requests = this->requests()) {
        requests->finish(requestId);
    }
}

Task<void> ReviewPageCoordinator::runGetFileContents(std::weak_ptr<ReviewPageCoordinator> weak,
                                                     GetFileContentsMessage message)
{
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    bool available = message.scopeKey == self->m_model->displayedScopeKey();
    if (available) {
        const ReviewSnapshot shown = self->m_model->displayedSnapshot();
        const DiffFile* file = fileOf(shown, message.path);
        available = file != nullptr && !file->binary && !file->tooLarge;
    }
    if (!available) {
        self->push(PagePush::fileContentsError(message.requestId, message.scopeKey, PagePush::kFileNotInReview));
        co_return;
    }
    Task<FileContents> loading = self->m_model->fileContents(message.scopeKey, message.path);
    self.reset();
    Json reply;
    try {
        const FileContents contents = co_await loading;
        reply = PagePush::fileContents(message.requestId, message.scopeKey, contents);
    } catch (...) {
        reply = PagePush::fileContentsError(message.requestId, message.scopeKey, describeError(std::current_exception()));
    }
    self = weak.lock();
    if (self) {
        self->push(reply);
    }
}

} // namespace quillet
