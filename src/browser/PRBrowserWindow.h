#pragma once

#include "browser/PRBrowserModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>

namespace quillet {

// The pull-request browser's view: the engine's state line and error, the
// known clones, and the open pull requests of the selected clone; a row
// opens its review window. The buttons reach the link panel, the preview
// (sample review) and snapshot files.
class PRBrowserWindow : public Gtk::Box {
public:
    struct Actions {
        // The link button's action.
        std::function<void()> openLink;
        std::function<void()> loadSample;
        std::function<void()> openSnapshot;
        // Asks for a clone's folder and adds it.
        std::function<void()> addClone;
    };

    PRBrowserWindow(std::shared_ptr<PRBrowserModel> model, Actions actions);

    const std::shared_ptr<PRBrowserModel>& model() const noexcept { return m_model; }
    const Gtk::Label& statusLine() const noexcept { return m_status; }
    const Gtk::Label& errorLine() const noexcept { return m_error; }
    Gtk::ListBox& repositoryList() noexcept { return m_repoList; }
    Gtk::ListBox& pullRequestList() noexcept { return m_prList; }
    Gtk::Button& linkButton() noexcept { return m_linkButton; }
    Gtk::Button& sampleButton() noexcept { return m_sampleButton; }
    Gtk::Button& snapshotButton() noexcept { return m_snapshotButton; }

    // Whether the three popovers are shown; none yet.
    bool showsPopover() const noexcept { return false; }

private:
    void refresh();
    void rebuildRepositories();
    void rebuildPullRequests();
    void repositorySelected(Gtk::ListBoxRow* row);
    void pullRequestActivated(Gtk::ListBoxRow* row);

    std::shared_ptr<PRBrowserModel> m_model;
    Actions m_actions;
    Gtk::Box m_top{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Spinner m_spinner;
    Gtk::Label m_status;
    Gtk::Label m_error;
    Gtk::Box m_lists{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box m_repoColumn{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label m_repoHeading{"Repositories"};
    Gtk::ScrolledWindow m_repoScroll;
    Gtk::ListBox m_repoList;
    Gtk::Button m_addCloneButton{"Add Local Clone\u2026"};
    Gtk::Box m_prColumn{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label m_prHeading{"Open Pull Requests"};
    Gtk::ScrolledWindow m_prScroll;
    Gtk::ListBox m_prList;
    Gtk::Label m_prEmpty;
    Gtk::Box m_footer{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button m_linkButton{"Open Pull Request Link\u2026"};
    Gtk::Button m_refreshButton{"Refresh"};
    Gtk::Button m_sampleButton{"Load Sample Review"};
    Gtk::Button m_snapshotButton{"Open Review Snapshot\u2026"};
    // What the lists show, to rebuild them only when it changed.
    std::vector<EngineRepo> m_shownRepos;
    std::vector<std::pair<std::string, std::int64_t>> m_shownRows;
    bool m_rebuilding = false;
};

} // namespace quillet
