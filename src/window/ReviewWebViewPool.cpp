// The process-wide pool of prepared review pages: a view whose web process
// and page load ahead of the window that takes it.

#include "window/ReviewWebView.h"
#include "window/ReviewWebViewParts.h"

#include "core/BenchTrace.h"

#include <glib.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

namespace {

// The view prepare() made, owned here until a window takes it, and the
// resource folder its page comes from.
struct PreparedView {
    std::unique_ptr<ReviewWebView> view;
    std::string resourceDirectory;
    // A preparation waiting for its turn, or 0.
    guint due = 0;
    // Every view alive, the prepared one too: whose page still loads.
    std::vector<ReviewWebView*> views;
};

// Never destroyed: a view that outlives the program's other statics still
// finds it as it goes, and a view left prepared at exit is not torn down
// after everything it stands on.
PreparedView& preparedView()
{
    static auto* prepared = new PreparedView;
    return *prepared;
}

} // namespace

void ReviewWebView::warmUp()
{
    BundleSchemeHandler::registerScheme(webkit_web_context_get_default());
    // Held for the life of the process, as the first view would hold it.
    static const gpointer viewClass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    static_cast<void>(viewClass);
}

void ReviewWebView::prepare(const std::string& resourceDirectory)
{
    auto& prepared = preparedView();
    if (prepared.view) {
        return;
    }
    warmUp();
    prepared.view = std::make_unique<ReviewWebView>(std::optional<std::string>(resourceDirectory));
    prepared.resourceDirectory = resourceDirectory;
    // At once: no window is built around this view in this turn, and its
    // web process starts beside whatever the turn goes on to build.
    g_source_remove(prepared.view->m_loadSource);
    prepared.view->m_loadSource = 0;
    prepared.view->load();
}

void ReviewWebView::prepareSoon(const std::string& resourceDirectory)
{
    auto& prepared = preparedView();
    if (prepared.view || prepared.due != 0) {
        return;
    }
    // After what the page's answer brought, and what else is due now.
    prepared.due = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
            preparedView().due = 0;
            prepare(*static_cast<const std::string*>(data));
            return G_SOURCE_REMOVE;
        },
        new std::string(resourceDirectory), [](gpointer data) { delete static_cast<std::string*>(data); });
}

ReviewWebView* ReviewWebView::take(const std::string& resourceDirectory)
{
    auto& prepared = preparedView();
    if (prepared.view && prepared.resourceDirectory == resourceDirectory) {
        BenchTrace::mark("page-taken", prepared.view->m_traceName);
        return Gtk::manage(prepared.view.release());
    }
    return Gtk::make_managed<ReviewWebView>(std::optional<std::string>(resourceDirectory));
}

const ReviewWebView* ReviewWebView::prepared()
{
    return preparedView().view.get();
}

bool ReviewWebView::preparing()
{
    return preparedView().due != 0;
}

void ReviewWebView::prepareNextOnceShown(const std::string& resourceDirectory)
{
    m_prepareNext = resourceDirectory;
    prepareNextIfShown();
}

void ReviewWebView::prepareNextIfShown()
{
    if (!m_prepareNext || !m_showsReview) {
        return;
    }
    auto& prepared = preparedView();
    const std::string directory = std::move(*m_prepareNext);
    m_prepareNext.reset();
    // Another window's page that still loads would share the cores with
    // the new one: the page that shows its review last prepares instead.
    for (ReviewWebView* other : prepared.views) {
        if (other != this && other != prepared.view.get() && other->stillLoads()) {
            other->m_prepareNext = directory;
            return;
        }
    }
    prepareSoon(directory);
}

bool ReviewWebView::stillLoads() const
{
    return !m_showsReview && !m_loadFailure;
}

void ReviewWebView::discardPrepared()
{
    auto& prepared = preparedView();
    if (prepared.due != 0) {
        g_source_remove(prepared.due);
        prepared.due = 0;
    }
    prepared.view.reset();
    for (ReviewWebView* view : prepared.views) {
        view->m_prepareNext.reset();
    }
}

void enterReviewWebViewPool(ReviewWebView* view)
{
    preparedView().views.push_back(view);
}

void leaveReviewWebViewPool(ReviewWebView* view)
{
    std::erase(preparedView().views, view);
}

} // namespace quillet
