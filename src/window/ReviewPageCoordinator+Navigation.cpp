// The page's moves between files and lines: its selection, its file links
// and the review shortcuts it forwards.

#include "window/ReviewPageCoordinator.h"

#include "review/ReviewModel.h"
#include "window/ReviewKeyboard.h"
#include "window/ReviewWebView.h"

#include <gtk/gtk.h>

namespace quillet {

void ReviewPageCoordinator::selectionChanged(const SelectionChangedMessage& message)
{
    if (!message.selection) {
        m_model->selectionChanged(std::nullopt);
        return;
    }
    if (!m_model->displayedSnapshot()->accepts(*message.selection)) {
        return;
    }
    // The page shows that file already; it is not sent back as a focus.
    m_sentPath = message.selection->path;
    m_model->selectionChanged(*message.selection);
}

void ReviewPageCoordinator::navigateFile(const NavigateFileMessage& message)
{
    if (fileOf(*m_model->displayedSnapshot(), message.path) == nullptr) {
        return;
    }
    m_sentPath = message.path;
    m_model->overview()->setVisible(false);
    m_model->setSelectedPath(message.path);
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

} // namespace quillet
