#pragma once

#include "agent/AgentModel.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <memory>
#include <string>

namespace quillet {

// One setting the running agent reported, as a menu of the values it
// accepts with the value in force checked; picking another value asks the
// agent model to change it. The checkmark moves only with the agent's next
// report. Labelled with the setting's label, or with the current value and a
// chevron.
class AgentSettingMenu : public Gtk::MenuButton {
public:
    AgentSettingMenu(std::shared_ptr<AgentModel> agent, AgentSetting setting, bool showSettingName);

    // The setting as last reported. The label follows at once; the menu's
    // rows are built when it is next opened: an agent may report settings
    // with hundreds of choices at every change of any of them.
    void setSetting(const AgentSetting& setting);
    // Enabled state from the agent model.
    void refresh();

    const AgentSetting& setting() const noexcept { return m_setting; }
    std::string labelText() const { return m_label.get_text(); }
    // The menu's rows, built if they are not, for tests and the screenshots.
    Gtk::Box& rows();
    // What choosing a value does.
    void choose(const std::string& value);

private:
    void relabel();
    void buildRows();

    std::shared_ptr<AgentModel> m_agent;
    AgentSetting m_setting;
    bool m_showSettingName;
    Gtk::Box m_content{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Label m_label;
    Gtk::Image m_chevron;
    Gtk::Popover m_popover;
    Gtk::Box m_rows{Gtk::Orientation::VERTICAL, 0};
    bool m_rowsBuilt = false;
};

} // namespace quillet
