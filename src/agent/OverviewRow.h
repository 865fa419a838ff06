#pragma once

#include "agent/OverviewModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <string>

namespace quillet {

class ReviewModel;

// The sidebar row above the changed files that tells how the agent-written
// overview of the pull request stands and switches the diff page between the
// overview and the diff. Holds no state of its own.
class OverviewRow : public Gtk::Box {
public:
    OverviewRow(std::shared_ptr<ReviewModel> model, std::shared_ptr<OverviewModel> overview);
    ~OverviewRow() override;

    // "Not generated", "Generating…", "Ready", "New commits since" or "Failed".
    static std::string statusText(OverviewModel::Status status, bool stale);

private:
    void update();
    void clicked();

    std::shared_ptr<ReviewModel> m_model;
    std::shared_ptr<OverviewModel> m_overview;

    Gtk::Button m_button;
    Gtk::Box m_content{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image m_symbol;
    Gtk::Box m_texts{Gtk::Orientation::VERTICAL, 1};
    Gtk::Label m_title{"Overview"};
    Gtk::Label m_status;
    Gtk::Spinner m_spinner;
    Gtk::Image m_staleMark;
};

} // namespace quillet
