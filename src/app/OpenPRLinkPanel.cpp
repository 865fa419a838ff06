/*
 * Builds the link panel and keeps it matched to the workspace, which owns the link text, the error
 * and the offer to add a clone. An edit in the field goes to setLinkText(); the workspace's change
 * signal then calls refresh(), which copies the state back into the widgets. Requests to open a
 * link or add a clone are passed on to the workspace, so the panel decides nothing about them
 * itself.
 */
#include "app/OpenPRLinkPanel.h"

#include "app/NativeWorkspace.h"
#include "core/PRLink.h"
#include "window/AccessibleLabel.h"
#include "window/DialogShortcuts.h"
#include "window/StyleSheet.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/application.h>

namespace quillet {

OpenPRLinkPanel::OpenPRLinkPanel(NativeWorkspace& workspace) : m_workspace(workspace)
{
    set_title(kTitle);
    set_default_size(kWidth, kHeight);
    set_resizable(false);
    // Closing only hides the panel, so its widgets and connections are still there when it is
    // shown again.
    set_hide_on_close(true);
    addCloseShortcuts(*this);
    // It may open before any window that installs the shared colours.
    installSharedStyle();
    if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        set_application(app);
    }

    m_title.add_css_class("title-2");
    m_title.set_xalign(0);
    m_entry.set_placeholder_text("GitHub URL or owner/repo#123");
    setAccessibleLabel(m_entry, "Pull request link");
    m_hint.add_css_class("caption");
    m_hint.add_css_class("dim-label");
    m_hint.set_xalign(0);
    m_error.set_xalign(0);
    m_error.set_wrap(true);
    m_error.set_selectable(true);
    m_error.add_css_class("error");
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    // Takes up the spare width, which pushes the two buttons appended after it to the far end of
    // the row.
    spacer->set_hexpand(true);
    m_open.add_css_class("suggested-action");
    m_buttons.append(m_addClone);
    m_buttons.append(m_bookmarklet);
    m_buttons.append(*spacer);
    m_buttons.append(m_cancel);
    m_buttons.append(m_open);
    m_note.add_css_class("caption");
    m_note.add_css_class("dim-label");
    m_note.set_xalign(0);
    m_note.set_wrap(true);
    m_content.set_margin(24);
    m_content.set_size_request(kWidth, -1);
    for (Gtk::Widget* widget :
         std::initializer_list<Gtk::Widget*>{&m_title, &m_entry, &m_hint, &m_error, &m_buttons, &m_note}) {
        m_content.append(*widget);
    }
    set_child(m_content);
    set_default_widget(m_open);

    m_entry.signal_changed().connect([this] {
        // refresh() also sets the field's text, and without this flag that would go back to the
        // workspace as if the user had typed it.
        if (!m_refreshing) {
            m_workspace.setLinkText(m_entry.get_text());
        }
    });
    // Return in the field asks even for text that is no link: the panel
    // then says so.
    m_entry.signal_activate().connect([this] { m_workspace.requestOpenLink(m_workspace.linkText()); });
    m_open.signal_clicked().connect([this] {
        if (m_open.get_sensitive()) {
            m_workspace.requestOpenLink(m_workspace.linkText());
        }
    });
    m_cancel.signal_clicked().connect([this] { hide(); });
    m_addClone.signal_clicked().connect([this] { m_workspace.addCloneForLinkButtonTapped(this); });
    m_bookmarklet.signal_clicked().connect([this] { get_clipboard()->set_text(PRLink::bookmarklet()); });
    // Opened again, the panel holds the link it held last: selected, a link
    // typed or pasted replaces it rather than joining onto it.
    signal_show().connect([this] {
        m_entry.grab_focus();
        m_entry.select_region(0, -1);
    });
    m_workspace.signalLinksChanged().connect(sigc::mem_fun(*this, &OpenPRLinkPanel::refresh));
    // The signal tells only of later changes, so the state the workspace already holds is taken
    // over here.
    refresh();
}

void OpenPRLinkPanel::refresh()
{
    m_refreshing = true;
    // While the user types, the field already matches the workspace and is left alone; setting the
    // same text again would disturb the cursor.
    if (std::string(m_entry.get_text()) != m_workspace.linkText()) {
        m_entry.set_text(m_workspace.linkText());
    }
    m_refreshing = false;
    const auto& error = m_workspace.linkError();
    m_error.set_text(error.value_or(""));
    m_error.set_visible(error.has_value() && !error->empty());
    // The button needs text that parses as a link and no opening under way. Return in the field is
    // not bound by this.
    m_open.set_sensitive(!m_workspace.openingLink() && PRLink::parse(m_workspace.linkText()).has_value());
    m_addClone.set_visible(m_workspace.linkToAdd().has_value());
}

} // namespace quillet
