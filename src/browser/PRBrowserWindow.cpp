/*
 * Lays out the pull-request browser and connects it to the model. Controls write the model or
 * spawn its tasks; the model's change signal then runs update(), which copies state into the
 * header and the number popover and passes the update on to the child widgets. m_updating marks
 * widget writes made by update() itself, and m_loadedKey remembers which catalogue was last asked
 * for, so a change of key starts one reload. Folder choice and confirmation come from the caller's
 * actions, and their callbacks hold the model weakly because the answer may come late.
 */
#include "browser/PRBrowserWindow.h"

#include "browser/BrowserFooter.h"
#include "browser/BrowserSearchBar.h"
#include "browser/BrowserStyle.h"
#include "browser/CatalogList.h"
#include "browser/FirstRunSetup.h"
#include "browser/RepositorySidebar.h"
#include "core/Task.h"
#include "window/AccessibleLabel.h"

#include <gtkmm/image.h>
#include <gtkmm/window.h>
#include <glibmm/main.h>

namespace quillet {

namespace {

constexpr int kNumberPopoverWidth = 300;

// The returned box is managed, so the caller must put it into a parent, which then owns it.
Gtk::Widget* iconAndText(const char* icon, const char* text)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon);
    box->append(*image);
    box->append(*Gtk::make_managed<Gtk::Label>(text));
    return box;
}

void margins(Gtk::Widget& widget, int start, int end, int top, int bottom)
{
    widget.set_margin_start(start);
    widget.set_margin_end(end);
    widget.set_margin_top(top);
    widget.set_margin_bottom(bottom);
}

} // namespace

// The child widgets are managed by their containers and kept here as plain pointers. update()
// dereferences them, so they must all exist before the signal is connected and before the call at
// the end.
PRBrowserWindow::PRBrowserWindow(std::shared_ptr<PRBrowserModel> model, Actions actions)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_model(std::move(model))
    , m_actions(std::move(actions))
{
    installBrowserStyle();
    set_size_request(kMinimumWidth, kMinimumHeight);

    RepositorySidebar::Actions sidebarActions;
    sidebarActions.addRepository = [this] {
        addRepositoryButtonTapped();
    };
    sidebarActions.removeRepository = [this] {
        removeRepositoryButtonTapped();
    };
    sidebarActions.reconnect = [this] {
        reconnect();
    };
    m_sidebar = Gtk::make_managed<RepositorySidebar>(m_model, std::move(sidebarActions));
    m_sidebar->set_size_request(kSidebarMinimumWidth, -1);
    m_split.set_start_child(*m_sidebar);
    // Extra window width goes to the detail side, and the sidebar cannot be dragged below its
    // minimum. At the minimum width of 780, a 220 sidebar leaves 560, less the handle, for a
    // detail side that needs 550.
    m_split.set_resize_start_child(false);
    m_split.set_shrink_start_child(false);
    m_split.set_position(kSidebarWidth);

    buildHeader();
    m_detail.set_size_request(kDetailMinimumWidth, -1);
    m_detail.append(m_header);

    m_firstRun = Gtk::make_managed<FirstRunSetup>(m_model, [this] { addRepositoryButtonTapped(); });
    m_firstRun->set_margin(24);
    m_firstRunScroll.set_child(*m_firstRun);
    m_firstRunScroll.set_vexpand(true);
    // No sideways scrolling: the guide has to fit the width, and scrolls vertically when it is too
    // tall.
    m_firstRunScroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_detail.append(m_firstRunScroll);

    m_searchBar = Gtk::make_managed<BrowserSearchBar>(m_model);
    margins(*m_searchBar, 24, 24, 0, 16);
    m_catalog = Gtk::make_managed<CatalogList>(m_model);
    m_catalogArea.append(*m_searchBar);
    m_catalogArea.append(*m_catalog);
    m_catalogArea.set_vexpand(true);
    m_detail.append(m_catalogArea);

    m_footer = Gtk::make_managed<BrowserFooter>(m_model, [this] { reconnect(); });
    margins(*m_footer, 24, 24, 14, 14);
    m_detail.append(*m_footer);
    m_split.set_end_child(m_detail);
    m_split.set_shrink_end_child(false);
    m_split.set_vexpand(true);
    append(m_split);

    // The model can outlive this widget. The slot is bound to a sigc::trackable object, so it is
    // disconnected when the window is destroyed.
    m_model->signalChanged().connect(sigc::mem_fun(*this, &PRBrowserWindow::update));
    // Each time the window shows, the catalogue loads again.
    signal_map().connect([this] {
        // Stored before the load starts, so a change signalled by the load finds a matching key
        // and does not start a second one.
        m_loadedKey = m_model->reloadKey();
        spawn(m_model->refreshPRsButtonTapped());
    });
    signal_realize().connect([this] {
        // The default widget belongs to the top-level window, which can be reached once this
        // content has been placed in one; realizing is late enough for that.
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) {
            window->set_default_widget(m_footer->openButton());
        }
    });
    // Fills the widgets for the first time. m_loadedKey is still empty, so this loads nothing; the
    // first load waits until the window is mapped.
    update();
}

PRBrowserWindow::~PRBrowserWindow()
{
    m_alive.reset();
    // set_popover made the popover a child of the number button. It is detached here while both
    // members still exist.
    m_numberPopover.unparent();
}

void PRBrowserWindow::buildHeader()
{
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* title = Gtk::make_managed<Gtk::Label>("Pull Requests");
    title->add_css_class("title-1");
    title->set_xalign(0);
    m_repositoryTitle.add_css_class("dim-label");
    m_repositoryTitle.set_xalign(0);
    m_repositoryTitle.set_ellipsize(Pango::EllipsizeMode::END);
    titles->append(*title);
    titles->append(m_repositoryTitle);
    // The titles take the spare width, which moves the buttons to the far end of the header.
    titles->set_hexpand(true);
    m_header.append(*titles);

    m_linkButton.set_child(*iconAndText(BrowserIcons::link, "Open Link\u2026"));
    m_linkButton.set_tooltip_text("Open a GitHub pull request by link (Ctrl+L)");
    m_linkButton.set_valign(Gtk::Align::CENTER);
    m_linkButton.signal_clicked().connect([this] {
        if (m_actions.openLink) {
            m_actions.openLink();
        }
    });
    m_header.append(m_linkButton);

    m_numberButton.set_icon_name(BrowserIcons::number);
    m_numberButton.set_tooltip_text("Open by number");
    setAccessibleLabel(m_numberButton, "Open by number");
    m_numberButton.set_valign(Gtk::Align::CENTER);
    buildNumberPopover();
    m_header.append(m_numberButton);

    m_refreshButton.set_icon_name(BrowserIcons::refresh);
    m_refreshButton.set_tooltip_text("Refresh pull requests");
    setAccessibleLabel(m_refreshButton, "Refresh pull requests");
    m_refreshButton.set_valign(Gtk::Align::CENTER);
    m_refreshButton.signal_clicked().connect([this] { spawn(m_model->refreshPRsButtonTapped()); });
    m_header.append(m_refreshButton);
    margins(m_header, 24, 24, 22, 18);
}

void PRBrowserWindow::buildNumberPopover()
{
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    content->set_margin(20);
    content->set_size_request(kNumberPopoverWidth, -1);
    auto* heading = Gtk::make_managed<Gtk::Label>("Open by Number");
    heading->add_css_class("heading");
    heading->set_xalign(0);
    m_numberScope.add_css_class("dim-label");
    m_numberScope.set_xalign(0);
    m_numberScope.set_wrap(true);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    m_numberEntry.set_placeholder_text("PR number");
    m_numberEntry.set_hexpand(true);
    m_numberEntry.signal_changed().connect([this] {
        // update() also sets this entry's text, which emits the same signal. Without the check
        // that text would be written back into the model in the middle of an update.
        if (!m_updating) {
            m_model->setNumber(m_numberEntry.get_text());
        }
    });
    // Enter and the Open button share one handler, which checks the input itself.
    m_numberEntry.signal_activate().connect([this] { openNumberButtonTapped(); });
    m_numberOpen.signal_clicked().connect([this] { openNumberButtonTapped(); });
    row->append(m_numberEntry);
    row->append(m_numberOpen);
    content->append(*heading);
    content->append(m_numberScope);
    content->append(*row);
    m_numberPopover.set_child(*content);
    m_numberButton.set_popover(m_numberPopover);
}

bool PRBrowserWindow::showsFirstRun() const
{
    // Reads the widget's own visible flag, so the answer is right even before the window is on
    // screen.
    return m_firstRunScroll.get_visible();
}

// Runs after every change of the model and must cope with any state of it, including no clones and
// no selection. The guide and the catalogue area take opposite visibility, so one of them is shown
// at a time.
void PRBrowserWindow::update()
{
    m_updating = true;
    const bool noClone = m_model->repos().empty();
    const bool busy = m_model->busy();
    m_repositoryTitle.set_text(m_model->repositoryTitle());
    m_numberButton.set_sensitive(!noClone);
    m_refreshButton.set_sensitive(!busy && !noClone);
    m_firstRunScroll.set_visible(noClone);
    m_catalogArea.set_visible(!noClone);

    const auto& selected = m_model->selectedRepoID();
    m_numberScope.set_text(selected ? m_model->repositoryTitle() : "Choose a repository in the sidebar first.");
    // Written only when it differs: while the user types, the model already holds the same text,
    // and setting it again would move the cursor.
    if (std::string(m_numberEntry.get_text()) != m_model->number()) {
        m_numberEntry.set_text(m_model->number());
    }
    m_numberEntry.set_sensitive(selected.has_value());
    m_numberOpen.set_sensitive(selected && parsePRNumber(m_model->number()));

    m_sidebar->update();
    m_firstRun->update();
    m_searchBar->update();
    m_catalog->update();
    m_footer->update();
    m_updating = false;
    // Comes after the flag is lowered, because starting a load can change the model and run
    // update() again from inside this call.
    reloadIfKeyChanged();
}

// Ends each update(), so operations that change the clones need not reload the catalogue
// themselves: adding a clone changes the ids in the key, and that starts the load.
void PRBrowserWindow::reloadIfKeyChanged()
{
    // Only once the window has shown: showing loads for the key of that
    // moment.
    if (!m_loadedKey || *m_loadedKey == m_model->reloadKey()) {
        return;
    }
    // Stored before spawning, as on mapping. Switching the state from "open" to "merged" changes
    // the end of the key, starts one load, and later signals with the same key return above.
    m_loadedKey = m_model->reloadKey();
    spawn(m_model->refreshPRsButtonTapped());
}

void PRBrowserWindow::openNumberButtonTapped()
{
    // Checked again because Enter in the entry arrives here without passing through the Open
    // button and its sensitivity. A rejected number leaves the popover open.
    if (!m_model->selectedRepoID() || !parsePRNumber(m_model->number())) {
        return;
    }
    m_model->openNumberButtonTapped();
    m_numberPopover.popdown();
}

void PRBrowserWindow::addRepositoryButtonTapped()
{
    if (!m_actions.chooseFolder) {
        return;
    }
    std::weak_ptr<PRBrowserModel> weak = m_model;
    m_actions.chooseFolder(kChooseCloneMessage, [weak](std::string path) {
        // An empty path adds nothing, and neither does an answer that comes after the model is
        // gone.
        if (auto model = weak.lock(); model && !path.empty()) {
            // Wraps the task in one without a result, dropping the new id: addClone() selects the
            // clone and shows its own errors. The task is passed as a parameter, not captured, so
            // it lives in the coroutine frame after the temporary lambda is gone.
            spawn([](Task<std::optional<std::string>> adding) -> Task<void> {
                co_await std::move(adding);
            }(model->addClone(path)));
        }
    });
}

void PRBrowserWindow::removeRepositoryButtonTapped()
{
    const auto repo = m_model->removableRepo();
    if (!repo || !m_actions.confirm) {
        return;
    }
    std::weak_ptr<PRBrowserModel> weak = m_model;
    // Copied now, so the answer removes the clone named in the question even if the selection
    // changes while the alert is open.
    const std::string id = repo->id;
    m_actions.confirm("Remove " + repo->owner + "/" + repo->name + "?", kRemoveInformative, {"Remove", "Cancel"},
                      [weak, id](int chosen) {
                          // The index counts the buttons in the order given: 0 is "Remove", 1 is
                          // "Cancel". Other values remove nothing.
                          if (auto model = weak.lock(); model && chosen == 0) {
                              spawn(model->removeClone(id));
                          }
                      });
}

void PRBrowserWindow::reconnect()
{
    // Decided when it runs: a busy model is left alone.
    std::weak_ptr<PRBrowserModel> weak = m_model;
    // Waiting for the idle loop lets the click handler that asked for this return before the
    // engine is stopped. The callback holds just the model, so it also works once the window has
    // closed.
    Glib::signal_idle().connect_once([weak] {
        auto model = weak.lock();
        if (!model || model->busy()) {
            return;
        }
        // The old connection is stopped first, so that connect() begins anew and loads the
        // environment and repositories again.
        model->engine()->stop(true);
        spawn(model->connect());
    });
}

} // namespace quillet
