#pragma once

#include "agent/AgentModel.h"
#include "window/EditorLength.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class AgentMessageView;
class AgentSettingMenu;
class ReviewModel;

// The chat with the review window's coding agent, shown in the inspector's
// Agent tab: the conversation (one entry per prompt, the permission
// requests, the agent's error) and below it the composer (message box with
// the selected lines, the agent and model menus, the busy indicator, the
// actions menu, the status line and the agent's note).
//
// Owns no data: everything is read from the agent model and the review
// model, and every control calls one of their operations; it sends no engine
// request itself. Model changes are drawn together at most every 50 ms; an
// entry whose message did not change is left alone, and a changed one is
// updated in place. Every change of the conversation scrolls it to its end.
class AgentPanel : public Gtk::Box {
public:
    AgentPanel(std::shared_ptr<AgentModel> agent, std::shared_ptr<ReviewModel> review);
    ~AgentPanel() override;

    AgentPanel(const AgentPanel&) = delete;
    AgentPanel& operator=(const AgentPanel&) = delete;

    // Draws pending model changes now (tests; otherwise after 50 ms).
    void refreshNow();

    // Derived values the controls follow.
    std::string selectedAgentName() const;
    std::optional<AgentSetting> modelSetting() const;
    bool canSend() const;
    // Why the question in the editor cannot be sent as it is, if so.
    std::optional<std::string> questionRefusal() const;

    // Parts, for tests and the screenshots.
    Gtk::ScrolledWindow& conversation() noexcept { return m_scroller; }
    std::vector<AgentMessageView*> messageViews() const;
    std::vector<Gtk::Box*> permissionCards();
    std::string emptyStateText() const
    {
        return m_emptyState.get_visible() ? std::string(m_emptyState.get_text()) : "";
    }
    std::string errorText() const { return m_errorShown.value_or(""); }
    Gtk::TextView& editor() noexcept { return m_editor; }
    bool placeholderShown() const { return m_placeholder.get_visible(); }
    std::string selectionChipText() const { return m_chip.get_visible() ? std::string(m_chipLabel.get_text()) : ""; }
    Gtk::Button& copyButton() noexcept { return m_copy; }
    Gtk::Button& cancelButton() noexcept { return m_cancel; }
    Gtk::Button& sendButton() noexcept { return m_send; }
    Gtk::Box& agentMenuRows() noexcept { return m_agentRows; }
    AgentSettingMenu* modelMenu() const noexcept { return m_modelMenu; }
    Gtk::Box& actionsMenuRows() noexcept { return m_actionRows; }
    std::vector<AgentSettingMenu*> settingMenus();
    bool busyShown() const { return m_busy.get_visible(); }
    std::string statusText() const { return m_status.get_text(); }
    Gtk::Button& startLink() noexcept { return m_startLink; }
    // What Ctrl+Return does.
    bool sendShortcut();

private:
    void buildConversation();
    void buildComposer();
    void buildUtilityBar();
    // Everything, or the conversation only, at the next redraw.
    void scheduleRefresh();
    void scheduleConversation();
    void refresh();
    void refreshConversation();
    void refreshPermissions();
    void showError(const std::optional<std::string>& error);
    void refreshComposer();
    void showTooLong();
    void refreshUtilityBar();
    void refreshAgentMenu();
    void refreshActionsMenu();
    void requestScrollToEnd();
    void scrollToEnd();
    void questionEdited();
    Gtk::Box* permissionCard(const AgentPermission& permission);

    std::shared_ptr<AgentModel> m_agent;
    std::shared_ptr<ReviewModel> m_review;

    // The conversation.
    Gtk::ScrolledWindow m_scroller;
    Gtk::Box m_stack{Gtk::Orientation::VERTICAL, 16};
    Gtk::Label m_emptyState;
    Gtk::Box m_messages{Gtk::Orientation::VERTICAL, 16};
    Gtk::Box m_permissions{Gtk::Orientation::VERTICAL, 16};
    // The agent's error: up to 20 KiB of what it wrote, maybe one unbroken
    // word, which one wrapping label would lay out again at every width GTK
    // asks about; in labels of a piece each.
    Gtk::Box m_error{Gtk::Orientation::VERTICAL, 0};
    std::optional<std::string> m_errorShown;
    Gtk::Box m_bottom{Gtk::Orientation::VERTICAL, 0};
    // The entries drawn, by prompt id, in transcript order.
    std::vector<std::pair<std::string, AgentMessageView*>> m_views;
    std::vector<AgentPermission> m_shownPermissions;

    // The composer.
    Gtk::Box m_composer{Gtk::Orientation::VERTICAL, 8};
    Gtk::Box m_messageBox{Gtk::Orientation::VERTICAL, 8};
    Gtk::Box m_chip{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_chipLabel;
    Gtk::Button m_clearSelection;
    Gtk::Overlay m_editorOverlay;
    Gtk::ScrolledWindow m_editorScroller;
    Gtk::TextView m_editor;
    Gtk::Label m_placeholder{"Ask about this pull request…"};
    Gtk::Box m_actionRow{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button m_copy;
    Gtk::Label m_hint{"Ctrl+↵"};
    Gtk::Button m_cancel;
    Gtk::Button m_send;

    // The utility bar.
    Gtk::Box m_utility{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::MenuButton m_agentMenu;
    Gtk::Box m_agentLabel{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Label m_agentName;
    Gtk::Popover m_agentPopover;
    Gtk::Box m_agentRows{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box m_modelSlot{Gtk::Orientation::HORIZONTAL, 0};
    AgentSettingMenu* m_modelMenu = nullptr;
    Gtk::Spinner m_busy;
    Gtk::MenuButton m_actionsMenu;
    Gtk::Popover m_actionsPopover;
    Gtk::Box m_actionRows{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box m_settingMenus{Gtk::Orientation::VERTICAL, 0};
    // What the two menus were last built from.
    std::string m_agentMenuShape;
    std::string m_actionsMenuShape;

    // The status line and the agent's note.
    Gtk::Box m_statusLine{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_status;
    Gtk::Button m_startLink{"Start session"};
    Gtk::Label m_note;
    Gtk::Label m_tooLong;
    EditRefusal m_editRefusal;

    bool m_settingQuestion = false;
    sigc::connection m_pending;
    // The pending redraw is of more than the conversation.
    bool m_refreshAll = false;
    // Scrolls to the end again when the layout grows, until two frames after
    // the last change.
    bool m_scrollPending = false;
    sigc::connection m_scrollAfterLayout;
    guint m_scrollTick = 0;
    int m_scrollFrames = 0;
};

} // namespace quillet
