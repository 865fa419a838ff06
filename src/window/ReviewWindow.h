#pragma once

#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/paned.h>
#include <gtkmm/spinner.h>
#include <gtkmm/togglebutton.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

class CommitRangeBanner;
class DiffDisplayButton;
class FileSidebar;
class PRMetadataHeader;
class ReviewChecksButton;
class ReviewInspector;
class ReviewPreferences;
class ReviewKeyboard;
class ReviewSubmissionButton;
class ThreadReplyModel;
class ThreadReplySheet;
template <class Model, class Sheet>
class SheetPresenter;
class ReviewModel;
class ReviewPageCoordinator;
class ReviewWebView;
class StatusBar;

// A review window, and the preview window: the changed-file sidebar, the
// pull-request header and banners above the diff page, the review controls
// in the header bar and the status bar at the bottom. It keeps no review
// state: everything is read from the model whenever it changes, and every
// control calls a model operation. The title follows the model's title.
class ReviewWindow : public Gtk::ApplicationWindow {
public:
    // `resourceDir` holds the diff page's "Web" folder.
    ReviewWindow(std::shared_ptr<ReviewModel> model, std::filesystem::path resourceDir);
    ~ReviewWindow() override;

    ReviewWindow(const ReviewWindow&) = delete;
    ReviewWindow& operator=(const ReviewWindow&) = delete;

    const std::shared_ptr<ReviewModel>& model() const noexcept { return m_model; }
    ReviewWebView& webView() { return *m_webView; }
    const std::shared_ptr<ReviewPageCoordinator>& coordinator() const noexcept { return m_coordinator; }

    // What "Pull Requests" does: bring the pull-request browser forward.
    void setOpenBrowser(std::function<void()> openBrowser) { m_openBrowser = std::move(openBrowser); }

    ReviewInspector& inspector() { return *m_inspector; }
    // The inspector pane's width as the divider leaves it.
    int inspectorWidth() const;
    // The divider between the diff and the inspector; its first placement
    // gives the inspector the width last left by a review window.
    Gtk::Paned& inspectorDivider() { return m_detailSplit; }

    FileSidebar& sidebar() { return *m_sidebar; }
    StatusBar& statusBar() { return *m_statusBar; }
    DiffDisplayButton& displayButton() { return *m_displayButton; }
    ReviewKeyboard& keyboard() { return *m_keyboard; }
    // The header while the model has pull-request details.
    PRMetadataHeader* prHeader() { return m_prHeader; }
    Gtk::Button& browserButton() { return m_browserButton; }
    Gtk::Button& refreshButton() { return m_refreshButton; }
    Gtk::ToggleButton& sidebarButton() { return m_sidebarButton; }
    Gtk::ToggleButton& layoutButton(bool unified) { return unified ? m_unifiedButton : m_splitButton; }
    Gtk::DropDown& appearancePicker() { return *m_appearance; }
    bool showsBusy() const { return m_busy.get_visible(); }
    bool showsWhitespaceBanner() const { return m_whitespaceBanner.get_visible(); }
    // The centre's overlay: the diff renderer loading, then, in a review
    // window, its pull request. Empty while nothing loads.
    std::string loadingText() const { return m_loadingOverlay.get_visible() ? m_loadingText.get_text() : ""; }
    bool showsRendererLoading() const { return loadingText() == kRendererLoading; }
    // False while the page is kept out of sight.
    bool showsDiffPage() const;

    static constexpr const char* kRendererLoading = "Loading diff renderer\u2026";
    static constexpr const char* kPullRequestLoading = "Loading pull request\u2026";

    // Applies a theme to the native widgets: GTK 4.8 has one dark
    // preference per display, so every window follows the stored theme.
    static void applyTheme(const std::string& theme);
    // Applies the stored theme now and whenever it changes: windows other
    // than review windows (the browser) follow it from the start.
    static void followStoredTheme(const std::shared_ptr<ReviewPreferences>& preferences);

private:
    void buildToolbar();
    void buildCentre();
    void refresh();
    void applyColourScheme();
    void followBackground();
    void layoutToggled(bool unified);
    void appearanceChanged();
    void clampSidebarWidth();
    void mountWriteSheets();
    void clampInspectorWidth();

    std::shared_ptr<ReviewModel> m_model;
    std::function<void()> m_openBrowser;

    Gtk::HeaderBar m_headerBar;
    Gtk::ToggleButton m_sidebarButton;
    Gtk::Button m_browserButton;
    Gtk::Button m_refreshButton;
    DiffDisplayButton* m_displayButton = nullptr;
    Gtk::Box m_reviewSlot{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_busy;
    Gtk::Box m_layout{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::ToggleButton m_splitButton{"Split"};
    Gtk::ToggleButton m_unifiedButton{"Unified"};
    Gtk::DropDown* m_appearance = nullptr;

    Gtk::Box m_root{Gtk::Orientation::VERTICAL, 0};
    Gtk::Paned m_split{Gtk::Orientation::HORIZONTAL};
    FileSidebar* m_sidebar = nullptr;
    Gtk::Paned m_detailSplit{Gtk::Orientation::HORIZONTAL};
    Gtk::Overlay m_centreOverlay;
    Gtk::Box m_centre{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box m_headerSlot{Gtk::Orientation::VERTICAL, 0};
    PRMetadataHeader* m_prHeader = nullptr;
    Gtk::Box m_whitespaceBanner{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button m_showWhitespace{"Show whitespace"};
    CommitRangeBanner* m_rangeBanner = nullptr;
    ReviewWebView* m_webView = nullptr;
    Gtk::Box m_loadingOverlay{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Spinner m_loadingSpinner;
    Gtk::Label m_loadingText;
    Gtk::Box m_inspectorSlot{Gtk::Orientation::VERTICAL, 0};
    ReviewInspector* m_inspector = nullptr;
    ReviewChecksButton* m_checksButton = nullptr;
    // The divider starts with the inspector at its ideal width once the
    // split knows its own width.
    bool m_inspectorPlaced = false;
    StatusBar* m_statusBar = nullptr;

    std::shared_ptr<ReviewPageCoordinator> m_coordinator;
    std::unique_ptr<ReviewKeyboard> m_keyboard;
    ReviewSubmissionButton* m_submissionButton = nullptr;
    // Presents the reply sheet for the reply model's preview, wherever the
    // reply was asked for (a card on the page, the inspector).
    std::unique_ptr<SheetPresenter<ThreadReplyModel, ThreadReplySheet>> m_replySheets;
    // The selected file last seen, to report each change of it once.
    std::optional<std::string> m_reportedPath;
};

} // namespace quillet
