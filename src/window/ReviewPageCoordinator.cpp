#include "window/ReviewPageCoordinator.h"

#include "core/Errors.h"
#include "review/ReviewModel.h"
#include "window/PagePush.h"
#include "window/ReviewWebView.h"

#include <gio/gio.h>
#include <glibmm/main.h>

namespace quillet {

namespace {

using Json = nlohmann::json;

// Finding the handler and starting it happen off the main loop.
void launchDefault(const std::string& uri)
{
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                g_warning("Couldn't open %s: %s", static_cast<const char*>(data), error->message);
                g_error_free(error);
            }
            g_free(data);
        },
        g_strdup(uri.c_str()));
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
    , m_outbox([this](EncodedPush message) {
        if (m_view != nullptr) {
            m_view->push(std::move(message));
        }
    })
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
    self->m_outbox.clear();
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
    // The full state goes through the outbox like every push: the view
    // takes it in the same order right after "ready", and a large snapshot
    // is encoded off the main loop.
    hooks.fullState = [weak]() -> std::vector<Json> {
        auto self = weak.lock();
        if (self && self->m_model->rendererReady()) {
            self->queuePendingPushes();
        }
        return {};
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
    hooks.stateNotTaken = [weak](const std::string& type) {
        auto self = weak.lock();
        if (self && (type == "snapshot" || type == "reviewComments" || type == "reviewCommentChanges")) {
            // Which cards the page holds is not known: the whole list goes
            // next, as the changes after this one would build on it.
            self->m_sentComments.reset();
            self->scheduleUpdate();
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
    // The page draws every concern of the review model, the cards of the
    // review data model, the active commit range and the overview; of the
    // agent, whether it may write an overview, and the answers to the
    // questions asked on the page.
    const auto changed = sigc::mem_fun(*this, &ReviewPageCoordinator::scheduleUpdate);
    m_observers.push_back(m_model->signalChanged().connect(sigc::hide(changed)));
    m_observers.push_back(m_model->details()->signalChanged().connect(changed));
    m_observers.push_back(m_model->ranges()->signalChanged().connect(changed));
    m_observers.push_back(m_model->overview()->signalChanged().connect(changed));
    m_observers.push_back(m_model->agent()->signalSession().connect(changed));
    // Each streamed chunk of any answer lands here; without a question on
    // the page there is nothing to draw.
    m_observers.push_back(m_model->agent()->signalTranscript().connect([this] {
        if (m_model->hasInlineQuestions()) {
            scheduleUpdate();
        }
    }));
}

void ReviewPageCoordinator::scheduleUpdate()
{
    if (m_view == nullptr || m_idleUpdate.connected()) {
        return;
    }
    // Changes of one turn still go out together, but ahead of the window's
    // own redraws and of idle work: while a large review loads, the engine's
    // answers and the window's frames would otherwise keep the page waiting
    // for its snapshot long after the model has it.
    m_idleUpdate = Glib::signal_idle().connect(sigc::mem_fun(*this, &ReviewPageCoordinator::idleUpdate),
                                               Glib::PRIORITY_HIGH_IDLE);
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
    // A push of the view's own resends the failed ones first; with a
    // snapshot still being encoded that push is yet to come.
    if (!queuePendingPushes() && m_outbox.empty()) {
        m_view->resendFailedPushes();
    }
}

void ReviewPageCoordinator::push(const Json& message)
{
    m_outbox.push(EncodedPush::encode(message));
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
                // Only on the reviewer's own press: a script in the page
                // could otherwise start the browser without end.
                if (openExternal && m_view != nullptr && m_view->takeReviewerPress()) {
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
    m_sentComments.reset();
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

} // namespace quillet
