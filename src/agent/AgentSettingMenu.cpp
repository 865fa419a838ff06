/*
 * Ties a menu button to one setting: relabel keeps the button's face current at once, while
 * buildRows fills the popover only when it is shown or rows() asks. m_rowsBuilt joins the two:
 * buildRows returns early while it is true, and setSetting drops it when the setting differs. A
 * pick runs choose, which hands the value to the agent model and leaves m_setting alone, so label
 * and checkmark wait for the next setSetting.
 */
#include "agent/AgentSettingMenu.h"

#include "agent/AgentMenuRows.h"
#include "agent/AgentStyle.h"
#include "window/AccessibleLabel.h"

#include <algorithm>

namespace quillet {

AgentSettingMenu::AgentSettingMenu(std::shared_ptr<AgentModel> agent, AgentSetting setting, bool showSettingName)
    : m_agent(std::move(agent))
    , m_setting(std::move(setting))
    , m_showSettingName(showSettingName)
{
    installAgentStyle();
    add_css_class("flat");
    set_always_show_arrow(false);
    m_label.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_label.set_single_line_mode(true);
    m_chevron.set_from_icon_name("pan-down-symbolic");
    m_chevron.set_pixel_size(8);
    m_content.append(m_label);
    m_content.append(m_chevron);
    set_child(m_content);
    m_popover.set_child(m_rows);
    set_popover(m_popover);
    m_popover.signal_show().connect([this] { buildRows(); });
    relabel();
    refresh();
}

void AgentSettingMenu::setSetting(const AgentSetting& setting)
{
    if (setting == m_setting) {
        return;
    }
    m_setting = setting;
    relabel();
    if (m_rowsBuilt) {
        // Dropped before buildRows, which would otherwise return at once and leave the old rows in
        // view.
        m_rowsBuilt = false;
        // A menu open when its setting changes shows the change.
        if (m_popover.get_visible()) {
            buildRows();
        } else {
            menu_rows::clear(m_rows);
        }
    }
}

Gtk::Box& AgentSettingMenu::rows()
{
    buildRows();
    return m_rows;
}

void AgentSettingMenu::refresh()
{
    set_sensitive(m_agent->sessionID().has_value() && !m_agent->changing() && !m_agent->configuring());
}

void AgentSettingMenu::choose(const std::string& value)
{
    m_popover.popdown();
    spawn(m_agent->settingChanged(m_setting, value));
}

void AgentSettingMenu::relabel()
{
    const auto current = m_setting.currentChoice();
    m_label.set_text(m_showSettingName ? m_setting.label() : current.name);
    m_chevron.set_visible(!m_showSettingName);
    set_tooltip_text(current.description.value_or(m_setting.name));
    // The face shows the setting's label or its value, not both, so the accessible label carries
    // the two.
    setAccessibleLabel(*this, m_setting.label() + ": " + current.name);
}

void AgentSettingMenu::buildRows()
{
    if (m_rowsBuilt) {
        return;
    }
    m_rowsBuilt = true;
    menu_rows::clear(m_rows);
    // With options a and b and a current value of c, no choice below would be checked, so c gets a
    // checked row and a divider on top.
    const bool listed = std::any_of(m_setting.options.begin(), m_setting.options.end(),
                                    [&](const AgentSetting::Choice& c) { return c.value == m_setting.currentValue; });
    if (!listed) {
        // The value in force is none the agent offers: shown, not chosen.
        auto* row = menu_rows::choice(m_setting.currentValue, true, "Current value reported by the agent", [] {});
        row->set_can_target(true);
        m_rows.append(*row);
        m_rows.append(*menu_rows::divider());
    }
    for (const auto& group : m_setting.groups()) {
        if (group.name) {
            m_rows.append(*menu_rows::heading(*group.name));
        }
        for (const auto& choice : group.choices) {
            // The value is copied into the handler, which outlives this loop's choice.
            m_rows.append(*menu_rows::choice(choice.name, choice.value == m_setting.currentValue,
                                             choice.description.value_or(choice.name),
                                             [this, value = choice.value] { choose(value); }));
        }
    }
}

} // namespace quillet
