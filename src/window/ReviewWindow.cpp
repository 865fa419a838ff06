/*
 * Builds the review window around a shared model: a header bar, a file sidebar, the web page with
 * its banners, an inspector and a status bar. The constructor wires everything once, and from then
 * on data runs in a loop: a control calls the model, the model signals a change, and refresh()
 * copies the model's state back into the widgets. The page has to be taken and its coordinator
 * created before the centre is built, and the first refresh() comes last because it touches nearly
 * every widget made before it. The inspector's width and the desktop's own dark preference are
 * held in function statics, shared by the windows of the process.
 */
#include "window/ReviewWindow.h"
#include "core/Task.h"
#include "discussion/ReviewChecksButton.h"
#include "discussion/ReviewInspector.h"
#include "discussion/ReviewSubmissionButton.h"
#include "discussion/SheetPresenter.h"
#include "discussion/ThreadReplySheet.h"
#include "review/CommitRangeBanner.h"
#include "review/ReviewModel.h"
#include "review/ReviewPreferences.h"
#include "window/AccessibleLabel.h"
#include "window/DiffDisplayButton.h"
#include "window/FileSidebar.h"
#include "window/IconImage.h"
#include "window/PRMetadataHeader.h"
#include "window/ReviewKeyboard.h"
#include "window/ReviewLoading.h"
#include "window/ReviewPageCoordinator.h"
#include "window/ReviewWebView.h"
#include "window/StatusBar.h"
#include "window/StyleSheet.h"

#include "core/NativeRun.h"
#include "core/SettingsStore.h"
#include "core/UnicodeText.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stylecontext.h>
#include <webkit/webkit.h>

#include <array>
#include <charconv>

namespace quillet {

namespace {

// The minimums are enforced by size requests on children that may not shrink. GtkPaned has no
// matching limit upwards, so the maximums are kept by the clamp handlers, which push the divider
// back. The inspector's two limits also decide whether a stored width is accepted.
constexpr int kSidebarMinimum = 200;
constexpr int kSidebarIdeal = 260;
constexpr int kSidebarMaximum = 420;
constexpr int kCentreMinimum = 360;
constexpr int kInspectorMinimum = 260;
constexpr int kInspectorIdeal = 380;
constexpr int kInspectorMaximum = 560;
// The inspector's width as the user last left it, for the next window.
// A title bar shows about this much; the pull request's title may be a
// megabyte, which the X server refuses as a window's name.
constexpr std::size_t kWindowTitleCharacters = 160;
constexpr const char* kInspectorWidthKey = "reviewInspectorWidth";

// The width last left by any review window of this run, else the stored
// one; verification runs neither read nor write the store.
std::optional<int>& lastInspectorWidth()
{
    // The initialiser runs once, on the first call, so the store is read at most once per process.
    // Callers get a reference to the static itself: clampInspectorWidth() writes through it, and a
    // window opened later in the same run sees that value without going through the store.
    static std::optional<int> width = []() -> std::optional<int> {
        if (NativeRun::isVerification()) {
            return std::nullopt;
        }
        const auto text = SettingsStore::shared().get(kInspectorWidthKey);
        if (!text) {
            return std::nullopt;
        }
        int value = 0;
        const auto* end = text->data() + text->size();
        const auto parsed = std::from_chars(text->data(), end, value);
        // The whole text has to be a number within the inspector's limits. "380" is accepted,
        // "380px" stops before the end and is refused, and so are an empty text and "900". A
        // refused value counts as no value, and the ideal width is used instead.
        if (parsed.ec != std::errc() || parsed.ptr != end || value < kInspectorMinimum || value > kInspectorMaximum) {
            return std::nullopt;
        }
        return value;
    }();
    return width;
}

// The order is that of the appearance picker's rows in buildToolbar(): a row's position is the
// index here, in both directions. A theme added or moved in one list needs the same change in the
// other.
constexpr std::array<Theme, 3> kThemes = {Theme::system, Theme::light, Theme::dark};

// Colours are the named colours of GTK's own Adwaita, so the window reads
// well in its light and dark variants.
constexpr const char* kWindowStyle = R"css(
.pr-header { padding: 9px 12px; background-color: alpha(currentColor, 0.04); border-bottom: 1px solid alpha(currentColor, 0.15); }
.pr-draft { font-weight: 500; padding: 2px 7px; border-radius: 999px; background-color: alpha(currentColor, 0.12); }
.pr-author { font-weight: 500; }
.branch-chip { padding: 2px 5px; border-radius: 4px; background-color: alpha(currentColor, 0.08); }
.pr-commits { font-size: 10px; }
.monospace { font-family: monospace; }
.whitespace-banner { padding: 8px; background-color: alpha(#f6d32d, 0.1); }
.status-bar { padding: 7px 12px; background-color: @theme_bg_color; border-top: 1px solid alpha(currentColor, 0.15); }
.status-bar .error-icon, .status-bar .error-text { color: @status_error_text; }
.changed-detail { color: @status_warning_text; }
.sync-warning { color: @status_warning_text; font-size: smaller; }
.file-detail { font-size: 10px; }
.note-badge { font-size: 11px; }
.file-row .additions { color: @status_success_text; }
.file-row .deletions { color: @status_error_text; }
.folder-icon { color: @accent_text; }
.viewed-mark { color: @accent_text; }
.renderer-loading { padding: 12px 16px; border-radius: 8px; background-color: alpha(@theme_bg_color, 0.9); }
/* The drop-down's rows put the check mark right after the label, with no
   room between them. */
.appearance-picker popover listview row > box { border-spacing: 12px; }
)css";

void installStyle()
{
    installStyleSheet(kWindowStyle);
}

// A GTK 4 button shows either an icon or a text of its own, so a button with both needs a child
// box. The box and its contents are managed: they belong to the button they are set on.
Gtk::Box* labelledIcon(const char* icon, const char* label)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    box->append(*iconImage(icon));
    box->append(*Gtk::make_managed<Gtk::Label>(label));
    return box;
}

} // namespace

ReviewWindow::ReviewWindow(std::shared_ptr<ReviewModel> model, std::filesystem::path resourceDir)
    : m_model(std::move(model))
{
    installStyle();
    set_default_size(1280, 820);
    add_css_class("review-window");
    // A group of its own from the start: every sheet of this window is
    // modal to it alone (see attachSheet).
    Gtk::WindowGroup::create()->add_window(*this);

    // The page prepared ahead, at launch or once the last window showed its
    // review, when there is one: it has loaded, or is loading, by now.
    m_webView = ReviewWebView::take(resourceDir.string());
    // The coordinator is attached before catchUpHooks(), as the page may already have been loading
    // while no window was there to listen.
    m_coordinator = ReviewPageCoordinator::create(m_model, *m_webView);
    m_webView->catchUpHooks();

    buildToolbar();
    buildCentre();

    m_sidebar = Gtk::make_managed<FileSidebar>(m_model);
    m_sidebar->set_size_request(kSidebarMinimum, -1);
    m_split.set_start_child(*m_sidebar);
    m_split.set_resize_start_child(false);
    m_split.set_shrink_start_child(false);
    m_split.set_end_child(m_detailSplit);
    m_split.set_shrink_end_child(false);
    m_split.set_position(kSidebarIdeal);
    // Connected after the ideal position is set, so that the handler first runs for a later move
    // of the divider.
    m_split.property_position().signal_changed().connect([this] { clampSidebarWidth(); });
    m_split.set_vexpand(true);

    // Made active before the handler is connected: the sidebar starts out visible, and the button
    // merely has to agree with it.
    m_sidebarButton.set_active(true);
    m_sidebarButton.signal_toggled().connect([this] { m_sidebar->set_visible(m_sidebarButton.get_active()); });

    m_statusBar = Gtk::make_managed<StatusBar>(m_model);
    m_root.append(m_split);
    m_root.append(*m_statusBar);
    set_child(m_root);

    m_keyboard
        = std::make_unique<ReviewKeyboard>(*this,
                                           ReviewKeyboard::Handlers{
                                               .nextFile = [this] { m_model->navigateFile(1); },
                                               .previousFile = [this] { m_model->navigateFile(-1); },
                                               .toggleViewed = [this] { spawn(m_model->toggleSelectedViewed()); },
                                           });

    // The appearance also changes from other windows and from the desktop.
    if (const auto settings = Gtk::Settings::get_default()) {
        // The settings object outlives the window. A slot made with mem_fun is dropped when the
        // window, a trackable object, is destroyed; a lambda capturing this would stay connected
        // and be called on a dead window.
        settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
            sigc::mem_fun(*this, &ReviewWindow::followBackground));
        settings->property_gtk_theme_name().signal_changed().connect(
            sigc::mem_fun(*this, &ReviewWindow::followBackground));
    }

    mountWriteSheets();

    // Seeded with the present selection, so that the first refresh() does not report it as a
    // change.
    m_reportedPath = m_model->selectedPath();
    const auto refresh = sigc::mem_fun(*this, &ReviewWindow::refresh);
    m_model->observe(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::status
                         | ReviewConcern::display,
                     *this, refresh);
    // The page takes no input while a commit range loads.
    m_model->ranges()->signalChanged().connect(refresh);
    // The window key is set without a change signal; showing reads it again.
    signal_show().connect(sigc::mem_fun(*this, &ReviewWindow::refresh));
    refresh();
}

ReviewWindow::~ReviewWindow()
{
    // The keyboard controller refers to this window.
    m_keyboard.reset();
    // The presenter's callback hands out this window, so the presenter goes while the window is
    // still whole, ahead of the remaining members and the base class.
    m_replySheets.reset();
}

// Runs after buildToolbar(), which has already put the checks button into the shared slot, so the
// submission button lands to its right. The reply presenter is refreshed again each time the
// window is mapped, when there is a visible window for a sheet to stand on.
void ReviewWindow::mountWriteSheets()
{
    m_submissionButton = Gtk::make_managed<ReviewSubmissionButton>(m_model);
    m_reviewSlot.append(*m_submissionButton);
    m_replySheets = std::make_unique<SheetPresenter<ThreadReplyModel, ThreadReplySheet>>(
        m_model->details()->replyModel(), [this] { return static_cast<Gtk::Window*>(this); });
    signal_map().connect([this] { m_replySheets->refresh(); });
}

// Widgets packed at the start appear left to right in the order of the calls. The handlers
// connected here also fire when refresh() sets the controls from the model, so each has to
// tolerate being told what the model already holds.
void ReviewWindow::buildToolbar()
{
    set_titlebar(m_headerBar);

    m_sidebarButton.set_icon_name("sidebar-show-symbolic");
    m_sidebarButton.set_tooltip_text("Show or hide the changed files");
    m_headerBar.pack_start(m_sidebarButton);

    m_browserButton.set_child(*labelledIcon("view-grid-symbolic", "Pull Requests"));
    m_browserButton.set_tooltip_text("Open the pull request browser (Ctrl+O)");
    // The callback is looked up at the click, not captured here, so it may be set after
    // construction. Until then the button does nothing.
    m_browserButton.signal_clicked().connect([this] {
        if (m_openBrowser) {
            m_openBrowser();
        }
    });
    m_headerBar.pack_start(m_browserButton);

    m_refreshButton.set_child(*labelledIcon("view-refresh-symbolic", "Refresh PR"));
    m_refreshButton.set_tooltip_text("Refresh this pull request from GitHub");
    m_refreshButton.signal_clicked().connect([this] { spawn(m_model->refreshButtonTapped()); });
    m_headerBar.pack_start(m_refreshButton);

    m_displayButton = Gtk::make_managed<DiffDisplayButton>(m_model);
    m_headerBar.pack_start(*m_displayButton);
    m_checksButton = Gtk::make_managed<ReviewChecksButton>(m_model->details());
    m_reviewSlot.append(*m_checksButton);
    m_headerBar.pack_start(m_reviewSlot);
    m_headerBar.pack_start(m_busy);

    // Packed from the end: the appearance picker ends up last.
    std::vector<Glib::ustring> themes = {"System", "Light", "Dark"};
    m_appearance = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(themes));
    m_appearance->set_size_request(120, -1);
    m_appearance->add_css_class("appearance-picker");
    m_appearance->set_tooltip_text("Choose system, light, or dark appearance");
    setAccessibleLabel(*m_appearance, "Appearance");
    m_appearance->property_selected().signal_changed().connect([this] { appearanceChanged(); });
    m_headerBar.pack_end(*m_appearance);

    m_layout.add_css_class("linked");
    m_layout.set_homogeneous(true);
    m_layout.set_size_request(160, -1);
    m_layout.set_tooltip_text("Show changes side by side or in a unified diff");
    setAccessibleLabel(m_layout, "Diff layout");
    // Grouping makes the two behave as radio buttons: switching one on switches the other off, and
    // both then emit their toggled signal.
    m_unifiedButton.set_group(m_splitButton);
    m_layout.append(m_splitButton);
    m_layout.append(m_unifiedButton);
    m_splitButton.signal_toggled().connect([this] { layoutToggled(false); });
    m_unifiedButton.signal_toggled().connect([this] { layoutToggled(true); });
    m_headerBar.pack_end(m_layout);
}

// Stacks the centre from top to bottom: header slot, whitespace banner, commit range banner, page.
// The header slot stays empty until refresh() has pull request details to show. The loading note
// floats above this whole stack, and the stack and the inspector become the two sides of the inner
// split.
void ReviewWindow::buildCentre()
{
    m_centre.set_size_request(kCentreMinimum, -1);
    m_centre.append(m_headerSlot);

    m_whitespaceBanner.add_css_class("whitespace-banner");
    auto* note = Gtk::make_managed<Gtk::Label>("Whitespace changes hidden \u00B7 Line actions disabled");
    note->add_css_class("caption");
    note->set_xalign(0);
    note->set_hexpand(true);
    m_whitespaceBanner.append(*note);
    m_showWhitespace.signal_clicked().connect([this] { spawn(m_model->showWhitespaceButtonTapped()); });
    m_whitespaceBanner.append(m_showWhitespace);
    m_centre.append(m_whitespaceBanner);

    m_rangeBanner = Gtk::make_managed<CommitRangeBanner>(m_model, m_model->ranges());
    m_centre.append(*m_rangeBanner);

    m_webView->set_vexpand(true);
    m_webView->set_hexpand(true);
    m_centre.append(*m_webView);

    m_centreOverlay.set_child(m_centre);
    m_loadingOverlay.add_css_class("renderer-loading");
    m_loadingOverlay.set_halign(Gtk::Align::CENTER);
    m_loadingOverlay.set_valign(Gtk::Align::CENTER);
    // Pointer events pass through the note to whatever lies below it; whether the page accepts
    // them is decided separately in refresh().
    m_loadingOverlay.set_can_target(false);
    m_loadingOverlay.append(m_loadingSpinner);
    m_loadingOverlay.append(m_loadingText);
    m_centreOverlay.add_overlay(m_loadingOverlay);

    m_detailSplit.set_start_child(m_centreOverlay);
    m_detailSplit.set_shrink_start_child(false);
    m_detailSplit.set_resize_start_child(true);
    m_inspector = Gtk::make_managed<ReviewInspector>(m_model);
    m_inspector->set_vexpand(true);
    m_inspectorSlot.append(*m_inspector);
    m_inspectorSlot.set_size_request(kInspectorMinimum, -1);
    m_detailSplit.set_end_child(m_inspectorSlot);
    m_detailSplit.set_shrink_end_child(false);
    // Width gained or lost by the window goes to the centre, and the inspector keeps its own. The
    // divider's position counts from the left, so it has to move for that, which is why the
    // handlers below work from the total width.
    m_detailSplit.set_resize_end_child(false);
    m_detailSplit.property_max_position().signal_changed().connect([this] { clampInspectorWidth(); });
    m_detailSplit.property_position().signal_changed().connect([this] { clampInspectorWidth(); });
    // Written when the window goes, not on every step of a drag.
    signal_unmap().connect([this] {
        // A window that was never laid out has placed no inspector and leaves the store alone.
        if (m_inspectorPlaced && lastInspectorWidth() && !NativeRun::isVerification()) {
            SettingsStore::shared().set(kInspectorWidthKey, std::to_string(*lastInspectorWidth()));
        }
    });
}

// The width actually allocated, without the divider, and 0 before the first layout.
int ReviewWindow::inspectorWidth() const
{
    return m_inspectorSlot.get_width();
}

// Serves two phases. The first call with a known width places the divider from the remembered or
// ideal width; later calls limit and record what the user drags. With 1000 available and 380
// wanted, the divider goes to 620.
void ReviewWindow::clampInspectorWidth()
{
    // Known once the split has been given its width.
    const int available = m_detailSplit.get_width();
    if (available <= 0 || m_detailSplit.property_max_position().get_value() <= 0) {
        return;
    }
    if (!m_inspectorPlaced) {
        // Set before the divider moves: set_position() signals a position change, which leads back
        // into this method and must find the placement done.
        m_inspectorPlaced = true;
        // Never narrower than the inspector's own minimum: its tab names.
        int least = 0;
        int natural = 0;
        int baseline = 0;
        m_inspectorSlot.measure(Gtk::Orientation::HORIZONTAL, -1, least, natural, baseline, baseline);
        // The remembered width yields to the measured minimum, which depends on the font and the
        // tab names. On the next line the maximum yields to that minimum as well, and a split
        // narrower than the inspector gives position 0, not a negative one.
        const int width = std::max(lastInspectorWidth().value_or(kInspectorIdeal), least);
        m_detailSplit.set_position(std::max(0, available - std::min(width, std::max(least, kInspectorMaximum))));
        return;
    }
    // Includes the divider's handle, unlike inspectorWidth(). Placement subtracts the same
    // quantity, so a recorded width puts the divider back where it was.
    const int width = available - m_detailSplit.get_position();
    // Returns without recording: moving the divider calls this method again, and that call stores
    // the limited width. With 1000 available and the divider at 400, the width is 600; the divider
    // goes to 440 and 560 is recorded.
    if (width > kInspectorMaximum) {
        m_detailSplit.set_position(available - kInspectorMaximum);
        return;
    }
    lastInspectorWidth() = width;
}

// Runs for every observed change, for commit range changes and on showing, without knowing which
// part changed. It therefore derives everything from the model and has to be harmless when
// repeated.
void ReviewWindow::refresh()
{
    set_title(unicode::displayLine(m_model->title(), kWindowTitleCharacters));

    m_refreshButton.set_visible(m_model->windowKey().has_value());
    m_refreshButton.set_sensitive(!m_model->busy());
    m_busy.set_visible(m_model->busy());
    m_busy.set_spinning(m_model->busy());

    const bool unified = m_model->diffStyle() == DiffStyle::unified;
    m_splitButton.set_active(!unified);
    m_unifiedButton.set_active(unified);
    const Theme theme = m_model->theme();
    for (guint position = 0; position < kThemes.size(); ++position) {
        // Selecting a row calls appearanceChanged(), which hands the model its own theme back. The
        // comparison spares that round trip when the picker is already right.
        if (kThemes[position] == theme && m_appearance->get_selected() != position) {
            m_appearance->set_selected(position);
        }
    }
    applyColourScheme();

    const auto& details = m_model->prDetails();
    // Creates the header when details first arrive, updates it when they differ, and removes it
    // when they are gone. It is not rebuilt for unchanged details.
    if (details && !m_prHeader) {
        m_prHeader = Gtk::make_managed<PRMetadataHeader>(*details);
        m_headerSlot.append(*m_prHeader);
    } else if (details && m_prHeader->detail() != *details) {
        m_prHeader->setDetail(*details);
    } else if (!details && m_prHeader) {
        m_headerSlot.remove(*m_prHeader);
        // The header is managed, so taking it out of the slot destroys it. A pointer left behind
        // would be followed by the next refresh.
        m_prHeader = nullptr;
    }

    const bool variantLoading = m_model->displayLoading() || m_model->ranges()->loading();
    const bool pullRequestLoading = awaitsPullRequest(*m_model);
    m_whitespaceBanner.set_visible(m_model->whitespaceHidden());
    m_showWhitespace.set_sensitive(!variantLoading);
    // While another diff loads the page takes no clicks, scrolls or
    // selections.
    m_webView->set_can_target(!variantLoading && !pullRequestLoading);
    // The page would show the empty placeholder as a pull request without
    // files; it stays out of sight (still loading) until the pull request
    // arrives.
    m_webView->set_opacity(pullRequestLoading ? 0.0 : 1.0);

    // An error takes the note down in both cases, so that a spinner does not run on beside a
    // failure. While the renderer and the pull request are both awaited, the renderer's text wins;
    // once the renderer is ready, the pull request's text takes over.
    const bool rendererLoading = !m_model->rendererReady() && !m_model->error().has_value();
    const bool overlay = rendererLoading || (pullRequestLoading && !m_model->error().has_value());
    m_loadingText.set_text(rendererLoading ? kRendererLoading : kPullRequestLoading);
    m_loadingOverlay.set_visible(overlay);
    m_loadingSpinner.set_spinning(overlay);

    if (m_model->selectedPath() != m_reportedPath) {
        // Recorded before the call, so a refresh set off by reportView() would find the paths
        // equal and not report again.
        m_reportedPath = m_model->selectedPath();
        m_model->reportView();
    }
}

// The opacity doubles as the flag: refresh() sets it to 0 while the pull request is awaited and to
// 1 otherwise.
bool ReviewWindow::showsDiffPage() const
{
    return m_webView->get_opacity() > 0.0;
}

void ReviewWindow::applyColourScheme()
{
    applyTheme(toString(m_model->preferences()->value().theme));
    // Called directly as well as from the settings signals: a new window whose theme is already in
    // force causes no change, hence no signal, and would keep WebKit's default background.
    followBackground();
}

void ReviewWindow::followBackground()
{
    // WebKit paints white until the page draws its own background: a white
    // flash in the dark appearance. The window's background stands in.
    Gdk::RGBA background;
    if (!get_style_context()->lookup_color("theme_bg_color", background)) {
        return;
    }
    WebKitWebView* view = m_webView->webView();
    GdkRGBA current;
    webkit_web_view_get_background_color(view, &current);
    if (!gdk_rgba_equal(&current, background.gobj())) {
        webkit_web_view_set_background_color(view, background.gobj());
    }
}

// The setting belongs to the whole process, so a change reaches every review window through its
// followBackground() connection. On a desktop that prefers dark, "system" and "dark" give dark and
// "light" gives light; a name that is none of these also gives light.
void ReviewWindow::applyTheme(const std::string& theme)
{
    const auto settings = Gtk::Settings::get_default();
    if (!settings) {
        return;
    }
    // What the desktop asked for before the application changed it: the
    // "System" choice returns to it.
    static const bool systemPrefersDark = settings->property_gtk_application_prefer_dark_theme().get_value();
    const bool dark = theme == "dark" || (theme == "system" && systemPrefersDark);
    // refresh() comes through here on each change of the model, so the property is written only
    // when its value differs.
    if (settings->property_gtk_application_prefer_dark_theme().get_value() != dark) {
        settings->property_gtk_application_prefer_dark_theme().set_value(dark);
    }
}

// Applies the stored theme now and on each later change. It needs no window, so the appearance can
// follow the preferences while no review is open.
void ReviewWindow::followStoredTheme(const std::shared_ptr<ReviewPreferences>& preferences)
{
    if (!preferences) {
        return;
    }
    applyTheme(toString(preferences->value().theme));
    // The handler is kept by the preferences' own signal. A shared pointer captured there would
    // make the preferences hold themselves alive.
    std::weak_ptr<ReviewPreferences> weak = preferences;
    preferences->signalChanged().connect([weak](const ReviewPreferenceValues&) {
        if (const auto preferences = weak.lock()) {
            applyTheme(toString(preferences->value().theme));
        }
    });
}

// One click arrives here twice, once for each button of the group. Going from split to unified,
// the call for the split button finds it inactive and does nothing, and the call for the unified
// button sets the style.
void ReviewWindow::layoutToggled(bool unified)
{
    // Setting the buttons from the model writes back the model's own style,
    // which the preferences drop.
    const bool active = unified ? m_unifiedButton.get_active() : m_splitButton.get_active();
    if (active) {
        m_model->setDiffStyle(unified ? DiffStyle::unified : DiffStyle::split);
    }
}

void ReviewWindow::appearanceChanged()
{
    const guint position = m_appearance->get_selected();
    // With no row selected GTK reports its invalid position, the largest guint, which this check
    // drops along with anything else past the table.
    if (position < kThemes.size()) {
        m_model->setTheme(kThemes[position]);
    }
}

// Moving the divider back signals another position change, but that call finds exactly 420, which
// is not above the maximum, and the recursion ends. The lower limit needs no check here, as the
// sidebar's size request keeps it.
void ReviewWindow::clampSidebarWidth()
{
    const int position = m_split.get_position();
    if (position > kSidebarMaximum) {
        m_split.set_position(kSidebarMaximum);
    }
}

} // namespace quillet
