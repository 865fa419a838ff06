// Engine events and disconnects in a review window, and the window's close.

#include "review/ReviewModel.h"

#include "core/EngineEvents.h"
#include "review/NewUUID.h"

namespace quillet {

void ReviewModel::attachEngineObserver()
{
    if (m_engineObserver || m_windowIsClosing) {
        return;
    }
    std::weak_ptr<ReviewModel> weak = weak_from_this();
    m_engineObserver = m_engine->addObserver(
        [weak](const TypedEngineEvent& event) {
            if (auto self = weak.lock()) {
                self->handleEvent(event);
            }
        },
        [weak](const std::string& message) {
            if (auto self = weak.lock()) {
                self->handleDisconnect(message);
            }
        },
        [weak]() {
            if (auto self = weak.lock()) {
                self->handleReconnect();
            }
        });
}

void ReviewModel::handleEvent(const TypedEngineEvent& event)
{
    if (m_windowIsClosing) {
        return;
    }
    // Only the pull request's own key counts, never a displayed variant's.
    const bool ownLiveScope = m_live && event.scopeKey == m_snapshot.scope.key;
    if (std::holds_alternative<DraftsChangedPayload>(event.payload) && ownLiveScope) {
        m_details->resourceChanged(ReviewDataModel::Resource::drafts);
        return;
    }
    if (std::holds_alternative<OverviewChangedPayload>(event.payload)) {
        if (ownLiveScope) {
            spawn(m_overview->published());
        }
        return;
    }
    m_agent->receive(event);
}

void ReviewModel::handleDisconnect(const std::string& message)
{
    m_agent->disconnected(message);
    if (!m_disconnect) {
        m_disconnect = Disconnect{message, m_environmentMessage};
    }
    m_disconnect->message = message;
    m_error = message;
    m_environmentMessage = "Engine disconnected";
    notify(ReviewConcern::status);
}

// An engine is connected again (the browser's reconnect, or a request of
// any window): the texts the disconnect left would contradict the
// connection the window now has. An error or environment text set since
// then is newer and stays.
void ReviewModel::handleReconnect()
{
    m_agent->reconnected();
    if (!m_disconnect) {
        return;
    }
    if (m_error == m_disconnect->message) {
        m_error.reset();
    }
    if (m_environmentMessage == "Engine disconnected") {
        m_environmentMessage = m_disconnect->environmentBefore;
    }
    m_disconnect.reset();
    notify(ReviewConcern::status);
}

void ReviewModel::windowWillClose()
{
    m_windowIsClosing = true;
    m_details->reply().reviewChanged();
    m_feedback->reviewChanged(m_snapshot.scope.key, false);
    m_ranges->invalidate();
    m_loadingGeneration = newUUID();
    m_displayRequest = newUUID();
    m_displayLoading = false;
    m_whitespaceDiff.reset();
    cancelContentLoads();
    if (m_engineObserver) {
        m_engine->removeObserver(*m_engineObserver);
        m_engineObserver.reset();
    }
    notify(ReviewConcern::snapshot | ReviewConcern::status);
}

} // namespace quillet
