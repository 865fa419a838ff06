#pragma once

#include "discussion/ReviewDataModel.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <memory>
#include <string>

namespace quillet {

class AgentPanel;
class CommentEditorSheet;
class DraftsPanel;
class FeedbackPanel;
class NotesPanel;
class ReviewModel;
class ThreadsPanel;

// The review window's right-hand pane: five tabs (Agent, Threads, Drafts,
// Notes, Feedback) over a stack of their panels, and the draft and note
// editor sheet. The selected tab is the discussion model's, so other parts
// of the window switch it; the sheet is shown while the model has an open
// editor. Model changes are applied once per main-loop turn, never from
// inside the control callback that caused them. The Agent panel is built
// with the inspector; each other tab's panel when it is first shown or
// asked for, reading the models as they are then.
class ReviewInspector : public Gtk::Box {
public:
    explicit ReviewInspector(std::shared_ptr<ReviewModel> model);
    ~ReviewInspector() override;

    ReviewInspector(const ReviewInspector&) = delete;
    ReviewInspector& operator=(const ReviewInspector&) = delete;

    // Applies pending model changes now (tests; otherwise on idle).
    void refreshNow();

    // "Threads (3)", as the tab is read out.
    std::string tabLabel(ReviewDataModel::Tab tab) const;
    Gtk::ToggleButton& tabButton(ReviewDataModel::Tab tab);
    // The tab's name as drawn, without its count.
    Gtk::Label& tabName(ReviewDataModel::Tab tab);
    ReviewDataModel::Tab shownTab() const;
    // Each builds its panel if the tab has not been shown yet.
    ThreadsPanel& threads();
    DraftsPanel& drafts();
    NotesPanel& notes();
    FeedbackPanel& feedback();
    // Whether the tab's panel has been built.
    bool builtPanel(ReviewDataModel::Tab tab) const;
    AgentPanel* agentPanel() const noexcept { return m_agentPanel; }
    // The open editor sheet, if any.
    CommentEditorSheet* editorSheet() { return m_sheet.get(); }

private:
    void scheduleRefresh();
    void refresh();
    void presentEditor();
    void tabToggled(ReviewDataModel::Tab tab);
    // Builds the tab's panel into the stack once; refreshes it when built.
    void ensurePanel(ReviewDataModel::Tab tab);
    void refreshPanels();

    std::shared_ptr<ReviewModel> m_model;
    Gtk::Box m_tabs{Gtk::Orientation::HORIZONTAL, 0};
    struct TabButton {
        Gtk::ToggleButton button;
        Gtk::Label name;
        Gtk::Label count;
    };
    std::array<TabButton, 5> m_tabButtons;
    Gtk::Stack m_stack;
    AgentPanel* m_agentPanel = nullptr;
    ThreadsPanel* m_threads = nullptr;
    DraftsPanel* m_drafts = nullptr;
    NotesPanel* m_notes = nullptr;
    FeedbackPanel* m_feedback = nullptr;
    std::unique_ptr<CommentEditorSheet> m_sheet;
    // What the last refresh saw, to scroll to a thread when either changes.
    ReviewDataModel::Tab m_lastTab = ReviewDataModel::Tab::agent;
    std::optional<std::string> m_lastSelectedThread;
    sigc::connection m_pending;
};

} // namespace quillet
