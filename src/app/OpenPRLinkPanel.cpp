#include "app/OpenPRLinkPanel.h"

#include "app/NativeWorkspace.h"
#include "core/PRLink.h"
#include "window/DialogShortcuts.h"

#include <gtkmm/application.h>

namespace quillet {

OpenPRLinkPanel::OpenPRLinkPanel(NativeWorkspace& workspace) : m_workspace(workspace)
{
    set_title(kTitle);
    set_default_size(620, 260);
    set_resizable(false);
    set_hide_on_close(true);
    addCloseShortcuts(*this);
    if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        set_application(app);
    }

    m_prompt.set_text("Paste a GitHub pull request link, or owner/repository#number.");
    m_prompt.set_xalign(0);
    m_prompt.set_wrap(true);
    m_entry.set_placeholder_text("https://github.com/owner/repository/pull/123");
    m_entry.set_activates_default(true);
    m_error.set_xalign(0);
    m_error.set_wrap(true);
    m_error.set_selectable(true);
    m_error.add_css_class("error");
    m_buttons.set_halign(Gtk::Align::END);
    m_buttons.set_valign(Gtk::Align::END);
    m_buttons.set_vexpand(true);
    m_open.add_css_class("suggested-action");
    m_buttons.append(m_addClone);
    m_buttons.append(m_cancel);
    m_buttons.append(m_open);
    m_content.set_margin(20);
    m_content.append(m_prompt);
    m_content.append(m_entry);
    m_content.append(m_error);
    m_content.append(m_buttons);
    set_child(m_content);
    set_default_widget(m_open);

    m_entry.signal_changed().connect([this] {
        if (!m_refreshing) {
            m_workspace.setLinkText(m_entry.get_text());
        }
    });
    m_open.signal_clicked().connect(sigc::mem_fun(*this, &OpenPRLinkPanel::open));
    m_cancel.signal_clicked().connect([this] { hide(); });
    m_addClone.signal_clicked().connect([this] { m_workspace.addCloneForLinkButtonTapped(this); });
    m_workspace.signalLinksChanged().connect(sigc::mem_fun(*this, &OpenPRLinkPanel::refresh));
    refresh();
}

void OpenPRLinkPanel::refresh()
{
    m_refreshing = true;
    if (std::string(m_entry.get_text()) != m_workspace.linkText()) {
        m_entry.set_text(m_workspace.linkText());
    }
    m_refreshing = false;
    const auto& error = m_workspace.linkError();
    m_error.set_text(error.value_or(""));
    m_error.set_visible(error.has_value() && !error->empty());
    m_open.set_sensitive(!m_workspace.openingLink() && PRLink::parse(m_workspace.linkText()).has_value());
    m_addClone.set_visible(m_workspace.linkToAdd().has_value());
    m_addClone.set_sensitive(!m_workspace.openingLink());
}

void OpenPRLinkPanel::open()
{
    if (m_open.get_sensitive()) {
        m_workspace.requestOpenLink(m_workspace.linkText());
    }
}

} // namespace quillet
