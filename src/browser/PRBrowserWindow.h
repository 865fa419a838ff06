#pragma once

#include "browser/PRBrowserModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/paned.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

class BrowserFooter;
class BrowserSearchBar;
class CatalogList;
class FirstRunSetup;
class RepositorySidebar;

// The pull-request browser's content: the repository sidebar, and beside it
// a header, then the first-run guide (no clone yet) or the search area over
// the catalogue, and the footer. It keeps only its popovers' state: all it
// shows comes from the model, and every control writes the model or starts
// one of its operations. It reloads the catalogue when shown and whenever
// the clones, the selected clone or the state change.
class PRBrowserWindow : public Gtk::Box {
public:
    static constexpr int kMinimumWidth = 780;
    static constexpr int kMinimumHeight = 580;
    static constexpr int kSidebarWidth = 220;
    static constexpr int kSidebarMinimumWidth = 190;
    static constexpr int kDetailMinimumWidth = 550;
    static constexpr const char* kChooseCloneMessage = "Select an existing clone with a github.com origin.";
    static constexpr const char* kRemoveInformative
        = "This removes its saved review data, including local drafts and private notes, from Quillet App. The "
          "clone on disk is kept.";

    // What the window asks of whoever shows it: the link panel, a folder
    // chooser and a modal alert.
    struct Actions {
        std::function<void()> openLink;
        std::function<void(std::string message, std::function<void(std::string path)> chosen)> chooseFolder;
        std::function<void(std::string message, std::string informative, std::vector<std::string> buttons,
                           std::function<void(int chosen)> done)>
            confirm;
    };

    PRBrowserWindow(std::shared_ptr<PRBrowserModel> model, Actions actions);
    ~PRBrowserWindow() override;

    const std::shared_ptr<PRBrowserModel>& model() const noexcept { return m_model; }
    RepositorySidebar& sidebar() noexcept { return *m_sidebar; }
    BrowserSearchBar& searchBar() noexcept { return *m_searchBar; }
    CatalogList& catalog() noexcept { return *m_catalog; }
    BrowserFooter& footer() noexcept { return *m_footer; }
    FirstRunSetup& firstRun() noexcept { return *m_firstRun; }
    Gtk::MenuButton& numberButton() noexcept { return m_numberButton; }
    Gtk::Button& refreshButton() noexcept { return m_refreshButton; }
    const Gtk::Label& repositoryTitle() const noexcept { return m_repositoryTitle; }
    // Whether the guide (no clone yet) or the catalogue is shown.
    bool showsFirstRun() const;

    // The controls' actions, also for tests.
    void addRepositoryButtonTapped();
    void removeRepositoryButtonTapped();
    void reconnect();
    void openNumberButtonTapped();

private:
    void buildHeader();
    void buildNumberPopover();
    void update();
    void reloadIfKeyChanged();

    std::shared_ptr<PRBrowserModel> m_model;
    Actions m_actions;
    Gtk::Paned m_split{Gtk::Orientation::HORIZONTAL};
    RepositorySidebar* m_sidebar = nullptr;
    Gtk::Box m_detail{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box m_header{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Label m_repositoryTitle;
    Gtk::Button m_linkButton;
    Gtk::MenuButton m_numberButton;
    Gtk::Popover m_numberPopover;
    Gtk::Label m_numberScope;
    Gtk::Entry m_numberEntry;
    Gtk::Button m_numberOpen{"Open"};
    Gtk::Button m_refreshButton;
    Gtk::ScrolledWindow m_firstRunScroll;
    FirstRunSetup* m_firstRun = nullptr;
    Gtk::Box m_catalogArea{Gtk::Orientation::VERTICAL, 0};
    BrowserSearchBar* m_searchBar = nullptr;
    CatalogList* m_catalog = nullptr;
    BrowserFooter* m_footer = nullptr;
    // The reload key the catalogue was last loaded for.
    std::optional<std::string> m_loadedKey;
    bool m_updating = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillet
