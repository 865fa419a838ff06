#include "browser/PRBrowserWindow.h"

#include "core/Task.h"

namespace quillet {

namespace {

Gtk::Label* plainLabel(const std::string& text)
{
    // Outside text is shown as plain text, never as markup.
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    return label;
}

} // namespace

PRBrowserWindow::PRBrowserWindow(std::shared_ptr<PRBrowserModel> model, Actions actions)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), m_model(std::move(model)), m_actions(std::move(actions))
{
    set_margin(16);

    m_status.set_xalign(0);
    m_status.set_hexpand(true);
    m_top.append(m_spinner);
    m_top.append(m_status);
    append(m_top);
    m_error.set_xalign(0);
    m_error.set_wrap(true);
    m_error.set_selectable(true);
    m_error.add_css_class("error");
    append(m_error);

    m_repoHeading.set_xalign(0);
    m_repoHeading.add_css_class("heading");
    m_repoScroll.set_child(m_repoList);
    m_repoScroll.set_vexpand(true);
    m_repoScroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_repoList.add_css_class("navigation-sidebar");
    m_repoColumn.set_size_request(240, -1);
    m_repoColumn.append(m_repoHeading);
    m_repoColumn.append(m_repoScroll);
    m_repoColumn.append(m_addCloneButton);

    m_prHeading.set_xalign(0);
    m_prHeading.add_css_class("heading");
    m_prScroll.set_child(m_prList);
    m_prScroll.set_vexpand(true);
    m_prScroll.set_hexpand(true);
    m_prList.add_css_class("boxed-list");
    m_prList.set_activate_on_single_click(false);
    m_prEmpty.set_text("Select a repository to list its open pull requests.");
    m_prEmpty.add_css_class("dim-label");
    m_prList.set_placeholder(m_prEmpty);
    m_prColumn.append(m_prHeading);
    m_prColumn.append(m_prScroll);

    m_lists.set_vexpand(true);
    m_lists.append(m_repoColumn);
    m_lists.append(m_prColumn);
    append(m_lists);

    m_footer.append(m_linkButton);
    m_footer.append(m_refreshButton);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_footer.append(*spacer);
    m_footer.append(m_sampleButton);
    m_footer.append(m_snapshotButton);
    append(m_footer);

    const auto run = [](const std::function<void()>& action) {
        return [action] {
            if (action) {
                action();
            }
        };
    };
    m_linkButton.signal_clicked().connect(run(m_actions.openLink));
    m_sampleButton.signal_clicked().connect(run(m_actions.loadSample));
    m_snapshotButton.signal_clicked().connect(run(m_actions.openSnapshot));
    m_addCloneButton.signal_clicked().connect(run(m_actions.addClone));
    m_refreshButton.signal_clicked().connect([this] { spawn(m_model->refreshPRsButtonTapped()); });
    m_repoList.signal_row_selected().connect(sigc::mem_fun(*this, &PRBrowserWindow::repositorySelected));
    m_prList.signal_row_activated().connect(sigc::mem_fun(*this, &PRBrowserWindow::pullRequestActivated));
    m_model->signalChanged().connect(sigc::mem_fun(*this, &PRBrowserWindow::refresh));
    refresh();
}

void PRBrowserWindow::refresh()
{
    m_status.set_text(m_model->environmentMessage());
    const auto& error = m_model->error();
    m_error.set_text(error.value_or(""));
    m_error.set_visible(error.has_value() && !error->empty());
    m_spinner.set_spinning(m_model->loading());
    m_spinner.set_visible(m_model->loading());
    rebuildRepositories();
    rebuildPullRequests();
}

void PRBrowserWindow::rebuildRepositories()
{
    m_rebuilding = true;
    if (m_shownRepos != m_model->repos()) {
        m_shownRepos = m_model->repos();
        while (auto* row = m_repoList.get_row_at_index(0)) {
            m_repoList.remove(*row);
        }
        for (const auto& repo : m_shownRepos) {
            auto* label = plainLabel(repo.owner + "/" + repo.name);
            label->set_tooltip_text(repo.path);
            m_repoList.append(*label);
        }
    }
    const auto& selected = m_model->selectedRepoID();
    Gtk::ListBoxRow* selectedRow = nullptr;
    for (std::size_t index = 0; index < m_shownRepos.size(); ++index) {
        if (selected && m_shownRepos[index].id == *selected) {
            selectedRow = m_repoList.get_row_at_index(static_cast<int>(index));
        }
    }
    if (selectedRow != nullptr) {
        m_repoList.select_row(*selectedRow);
    } else {
        m_repoList.unselect_all();
    }
    m_rebuilding = false;
}

void PRBrowserWindow::rebuildPullRequests()
{
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const auto& row : m_model->pullRequests()) {
        rows.emplace_back(row.repoId, row.pr.number);
    }
    if (rows == m_shownRows) {
        return;
    }
    m_shownRows = rows;
    while (auto* row = m_prList.get_row_at_index(0)) {
        m_prList.remove(*row);
    }
    for (const auto& row : m_model->pullRequests()) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        box->set_margin(8);
        box->append(*plainLabel("#" + std::to_string(row.pr.number) + "  " + row.pr.title));
        auto* detail = plainLabel(row.pr.author + " \u00b7 " + row.pr.headRefName + " \u2192 " + row.pr.baseRefName
                                  + (row.pr.isDraft ? " \u00b7 Draft" : ""));
        detail->add_css_class("dim-label");
        box->append(*detail);
        m_prList.append(*box);
    }
}

void PRBrowserWindow::repositorySelected(Gtk::ListBoxRow* row)
{
    if (m_rebuilding || row == nullptr) {
        return;
    }
    const auto index = static_cast<std::size_t>(row->get_index());
    if (index < m_shownRepos.size() && m_model->selectedRepoID() != m_shownRepos[index].id) {
        m_model->setSelectedRepoID(m_shownRepos[index].id);
        spawn(m_model->refreshPRsButtonTapped());
    }
}

void PRBrowserWindow::pullRequestActivated(Gtk::ListBoxRow* row)
{
    const auto index = static_cast<std::size_t>(row->get_index());
    if (index < m_shownRows.size() && m_model->openReview) {
        m_model->openReview(ReviewWindowKey{m_shownRows[index].first, m_shownRows[index].second});
    }
}

} // namespace quillet
