// The composer of the agent panel: the message box with the selected lines,
// the utility bar with the agent, model and actions menus, the status line
// and the agent's note.

#include "agent/AgentPanel.h"

#include "agent/AgentMenuRows.h"
#include "agent/AgentSettingMenu.h"
#include "core/EngineProtocol.h"
#include "core/UnicodeText.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"
#include "window/EditorWrap.h"
#include "window/IconImage.h"
#include "window/TooltipText.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/shortcutcontroller.h>

#include <algorithm>

namespace quillet {

namespace {

// Builds the lower half of the panel once and then redraws it from the agent and review models.
// The constructor runs buildComposer, which fills in the widgets and connects their signals; each
// later refresh calls refreshComposer and refreshUtilityBar, which copy model state into those
// widgets. Control runs the other way through the click handlers, which call a model operation and
// leave the drawing to the change signal that follows. Text typed in the editor goes to the review
// model, and a flag keeps text set by a refresh from going back as an edit. Both menus are rebuilt
// when a string describing their contents, their shape, changes.
constexpr int kComposerPadding = 12;
constexpr int kEditorHeight = 76;

// The clipboard of the panel's display. The writer holds the clipboard, not
// the panel: the copy fetches the lines' texts first and may end after the
// panel is gone.
ReviewModel::ClipboardWriter clipboardWriter(Gtk::Widget& widget)
{
    return [clipboard = widget.get_clipboard()](const std::string& text) {
        clipboard->unset_content();
        clipboard->set_text(text);
        return true;
    };
}

// Finds the chosen agent by id, or returns null when the list has no such id, so callers test the
// result first. The pointer leads into the model's own list: use it at once and don't keep it
// across a change of that list.
const NativeAgent* selectedAgent(const AgentModel& agent)
{
    const auto& agents = agent.agents();
    auto found = std::find_if(agents.begin(), agents.end(),
                              [&](const NativeAgent& a) { return a.id == agent.selectedAgentID(); });
    return found == agents.end() ? nullptr : &*found;
}

void setIcon(Gtk::Button& button, const char* icon)
{
    button.set_icon_name(icon);
}

} // namespace

// --- Derived values ---------------------------------------------------------

std::string AgentPanel::selectedAgentName() const
{
    const NativeAgent* agent = selectedAgent(*m_agent);
    return agent ? agent->name : "Agent";
}

// Returns a copy of the first setting whose category is "model", or nothing if the agent offers
// none. refreshUtilityBar gives this setting its own menu, and refreshActionsMenu leaves it out of
// the others by id, so a second setting of the same category would still be listed there.
std::optional<AgentSetting> AgentPanel::modelSetting() const
{
    for (const auto& setting : m_agent->settings()) {
        if (setting.category == "model") {
            return setting;
        }
    }
    return std::nullopt;
}

// Needs a session that is not changing, a question with more than whitespace, and no refusal. A
// question of two spaces and a line break trims to nothing and cannot be sent, although it already
// hides the placeholder. A running prompt does not count against sending: the message is then
// queued.
bool AgentPanel::canSend() const
{
    return m_agent->sessionID() && !m_agent->changing()
        && !unicode::trimWhitespaceAndNewlines(m_review->question()).empty() && !questionRefusal();
}

// Asks with the selected lines as well as the question, so the answer can change when the
// selection does, even if the text stays the same.
std::optional<std::string> AgentPanel::questionRefusal() const
{
    return m_agent->promptRefusal(m_review->question(), m_review->selection(), EngineMethod::sendAgentMessage);
}

// Tests canSend at the moment of the key press instead of reading the button's sensitivity, which
// is set by a refresh and may lag behind the models by one redraw interval.
bool AgentPanel::sendShortcut()
{
    if (canSend()) {
        spawn(m_review->sendQuestionButtonTapped());
    }
    // Consumed either way: Ctrl+Return never types a line break.
    return true;
}

// --- Building ---------------------------------------------------------------

void AgentPanel::buildComposer()
{
    m_messageBox.add_css_class("agent-message-box");

    // The selected lines.
    m_chip.add_css_class("agent-selection-chip");
    m_chip.add_css_class("transcript-caption");
    m_chip.add_css_class("dim-label");
    m_chip.append(*iconImage("text-x-generic-symbolic"));
    m_chipLabel.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_chipLabel.set_single_line_mode(true);
    m_chipLabel.set_hexpand(true);
    m_chipLabel.set_xalign(0);
    m_chip.append(m_chipLabel);
    m_clearSelection.set_icon_name("window-close-symbolic");
    m_clearSelection.add_css_class("flat");
    m_clearSelection.set_tooltip_text("Clear selected code");
    setAccessibleLabel(m_clearSelection, "Clear selected code");
    // Clearing the selection also reports the view to the engine.
    m_clearSelection.signal_clicked().connect([this] { m_review->selectionChanged(std::nullopt); });
    m_chip.append(m_clearSelection);
    m_messageBox.append(m_chip);

    // The editor, with its placeholder over the top-left corner.
    m_editor.set_accepts_tab(false);
    setAccessibleLabel(m_editor, "Message to agent");
    // This signal fires for text set by the program as well as for typing, which is why
    // questionEdited has to check m_settingQuestion.
    m_editor.get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &AgentPanel::questionEdited));
    // The callback redraws the refusal label alone, so a refused edit can be explained without a
    // refresh of the whole panel.
    setUpEditor(m_editor, m_editorScroller, m_editRefusal.keeper([this] { showTooLong(); }));
    m_editorScroller.set_size_request(-1, kEditorHeight);
    m_placeholder.add_css_class("dim-label");
    // The label lies over the editor; without this it would take the clicks meant for the text
    // beneath it.
    m_placeholder.set_can_target(false);
    m_placeholder.set_halign(Gtk::Align::START);
    m_placeholder.set_valign(Gtk::Align::START);
    m_placeholder.set_margin_start(5);
    m_placeholder.set_margin_end(5);
    m_editorOverlay.set_child(m_editorScroller);
    m_editorOverlay.add_overlay(m_placeholder);
    m_messageBox.append(m_editorOverlay);
    auto focus = Gtk::EventControllerFocus::create();
    // The focus sits in the inner text view, but the frame is drawn by the message box, so the
    // state is passed on as a CSS class.
    focus->signal_enter().connect([this] { m_messageBox.add_css_class("focused"); });
    focus->signal_leave().connect([this] { m_messageBox.remove_css_class("focused"); });
    m_editor.add_controller(focus);

    // The action row.
    setIcon(m_copy, "edit-copy-symbolic");
    m_copy.add_css_class("flat");
    m_copy.add_css_class("dim-label");
    m_copy.set_tooltip_text("Copy question with selected code");
    setAccessibleLabel(m_copy, "Copy with code");
    m_copy.signal_clicked().connect([this] { spawn(m_review->copyQuestionButtonTapped(clipboardWriter(m_copy))); });
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_hint.add_css_class("transcript-caption");
    m_hint.add_css_class("dim-label");
    // Keeps the key hint out of the accessibility tree, as the visible glyphs would be read out as
    // a stray label. The C call takes a variable list of states that must end in -1.
    gtk_accessible_update_state(GTK_ACCESSIBLE(m_hint.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    setIcon(m_cancel, "media-playback-stop-symbolic");
    m_cancel.add_css_class("flat");
    m_cancel.set_tooltip_text("Cancel response");
    setAccessibleLabel(m_cancel, "Cancel response");
    m_cancel.signal_clicked().connect([this] { spawn(m_agent->cancelButtonTapped()); });
    m_send.add_css_class("agent-send");
    m_send.set_valign(Gtk::Align::CENTER);
    m_send.signal_clicked().connect([this] { spawn(m_review->sendQuestionButtonTapped()); });
    m_actionRow.append(m_copy);
    m_actionRow.append(*spacer);
    m_actionRow.append(m_hint);
    m_actionRow.append(m_cancel);
    m_actionRow.append(m_send);
    m_messageBox.append(m_actionRow);
    // Refused before sending, so the question stays where it can be
    // shortened.
    m_tooLong.add_css_class("transcript-caption");
    m_tooLong.add_css_class("agent-error");
    m_tooLong.set_wrap(true);
    m_tooLong.set_xalign(0);
    m_tooLong.set_visible(false);
    m_messageBox.append(m_tooLong);

    // Ctrl+Return sends, before the editor can take it as a line break.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The main Return key and the keypad's Enter send different key values, so each needs a
    // shortcut of its own.
    for (guint key : {GDK_KEY_Return, GDK_KEY_KP_Enter}) {
        shortcuts->add_shortcut(Gtk::Shortcut::create(
            Gtk::KeyvalTrigger::create(key, Gdk::ModifierType::CONTROL_MASK),
            Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) { return sendShortcut(); })));
    }
    // The controller belongs to the whole panel, so the shortcut works wherever the focus is
    // inside it, not just in the editor.
    add_controller(shortcuts);

    m_composer.set_margin(kComposerPadding);
    m_composer.append(m_messageBox);
    buildUtilityBar();
    m_composer.append(m_utility);

    m_status.add_css_class("transcript-caption-2");
    m_status.add_css_class("dim-label");
    m_status.set_ellipsize(Pango::EllipsizeMode::END);
    m_status.set_single_line_mode(true);
    m_status.set_xalign(0);
    m_status.set_hexpand(true);
    m_startLink.add_css_class("flat");
    m_startLink.add_css_class("transcript-caption");
    m_startLink.add_css_class("agent-start-link");
    m_startLink.signal_clicked().connect([this] { spawn(m_agent->startButtonTapped()); });
    m_statusLine.set_margin_start(3);
    m_statusLine.set_margin_end(3);
    m_statusLine.append(m_status);
    m_statusLine.append(m_startLink);
    m_composer.append(m_statusLine);

    m_note.add_css_class("transcript-caption");
    m_note.add_css_class("dim-label");
    m_note.set_wrap(true);
    m_note.set_xalign(0);
    m_composer.append(m_note);
    setAccessibleLabel(m_composer, "Agent prompt composer");
    // Has to come after buildConversation has appended the scroller: the box lays its children out
    // in order, and the scroller expands to push the composer to the bottom.
    append(m_composer);
}

void AgentPanel::buildUtilityBar()
{
    m_utility.add_css_class("transcript-caption");
    m_utility.set_margin_start(3);
    m_utility.set_margin_end(3);

    m_agentLabel.append(*iconImage("starred-symbolic"));
    m_agentName.set_ellipsize(Pango::EllipsizeMode::END);
    m_agentName.set_single_line_mode(true);
    m_agentLabel.append(m_agentName);
    auto* chevron = iconImage("pan-down-symbolic");
    chevron->set_pixel_size(8);
    m_agentLabel.append(*chevron);
    m_agentMenu.set_child(m_agentLabel);
    m_agentMenu.add_css_class("flat");
    m_agentMenu.set_tooltip_text("Choose an agent or manage its session");
    // The popover gets an empty box here; refreshAgentMenu fills it on the first refresh and
    // replaces its rows later.
    m_agentPopover.set_child(m_agentRows);
    m_agentMenu.set_popover(m_agentPopover);
    m_utility.append(m_agentMenu);

    // An empty box that holds the place between the agent menu and the spacer. The model menu
    // comes and goes with the agent's settings, and adding it straight to the bar would put it at
    // the end.
    m_utility.append(m_modelSlot);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_utility.append(*spacer);
    m_busy.set_size_request(12, 12);
    m_utility.append(m_busy);

    m_actionsMenu.set_icon_name("view-more-symbolic");
    m_actionsMenu.add_css_class("flat");
    m_actionsMenu.set_tooltip_text("Conversation actions and agent settings");
    setAccessibleLabel(m_actionsMenu, "Conversation actions and agent settings");
    m_actionsPopover.set_child(m_actionRows);
    m_actionsMenu.set_popover(m_actionsPopover);
    m_utility.append(m_actionsMenu);
}

// --- Refreshing -------------------------------------------------------------

void AgentPanel::questionEdited()
{
    // The text is being set from the model by refreshComposer, so there is nothing to report back.
    if (m_settingQuestion) {
        return;
    }
    m_review->setQuestion(m_editor.get_buffer()->get_text());
}

// Runs on every composer refresh and also from the editor's keeper. Both go through m_editRefusal,
// so a redraw in between does not wipe the message about a refused edit.
void AgentPanel::showTooLong()
{
    // A refused edit is told until the text changes.
    const auto refusal = m_editRefusal.over(questionRefusal());
    m_tooLong.set_visible(refusal.has_value());
    m_tooLong.set_text(refusal.value_or(""));
}

void AgentPanel::refreshComposer()
{
    const std::string& question = m_review->question();
    // Compares before setting, because replacing the text moves the cursor. After typing, the
    // model already holds the editor's text, so the refresh that follows leaves the buffer alone.
    // The flag must surround set_text, which emits the changed signal before it returns.
    if (std::string(m_editor.get_buffer()->get_text()) != question) {
        m_settingQuestion = true;
        m_editor.get_buffer()->set_text(question);
        m_settingQuestion = false;
    }
    // Hidden by any text, a single space too.
    m_placeholder.set_visible(question.empty());

    const auto& selection = m_review->selection();
    m_chip.set_visible(selection.has_value());
    if (selection) {
        m_chipLabel.set_text(selection->label());
        setTooltipIfChanged(m_chipLabel, selection->label());
    }

    m_copy.set_sensitive(m_review->canCopyQuestion());
    // While a prompt runs, the cancel button appears and the send button turns into a queue button
    // with another icon, tooltip and label; whether it can be pressed still depends on canSend
    // alone.
    const bool running = m_agent->activePrompt().has_value();
    m_cancel.set_visible(running);
    showTooLong();
    m_send.set_sensitive(canSend());
    m_send.set_icon_name(running ? "list-add-symbolic" : "go-up-symbolic");
    setTooltipIfChanged(m_send, running ? "Queue message (Ctrl+Return)" : "Send message (Ctrl+Return)");
    setAccessibleLabel(m_send, running ? "Queue message" : "Send message");

    m_status.set_text(m_agent->status());
    setTooltipIfChanged(m_status, m_agent->status());
    m_startLink.set_visible(!m_agent->sessionID() && m_agent->canStart());
    const NativeAgent* agent = selectedAgent(*m_agent);
    // Shows the note just when there is no session and the chosen agent is unavailable. The test
    // also covers a missing agent and a missing note, which makes the dereference below valid.
    const bool noted = !m_agent->sessionID() && agent && !agent->available && agent->note;
    m_note.set_visible(noted);
    m_note.set_text(noted ? *agent->note : "");
}

void AgentPanel::refreshUtilityBar()
{
    const std::string name = selectedAgentName();
    m_agentName.set_text(name);
    setAccessibleLabel(m_agentMenu, "Agent: " + name);
    refreshAgentMenu();

    // The menu exists exactly as long as the model setting does: it is created when one appears,
    // removed when it goes, and otherwise updated in place. The slot owns the managed widget, so
    // removing it destroys it and the pointer must be cleared with it.
    const auto model = modelSetting();
    if (model && !m_modelMenu) {
        m_modelMenu = Gtk::make_managed<AgentSettingMenu>(m_agent, *model, false);
        m_modelSlot.append(*m_modelMenu);
    } else if (!model && m_modelMenu) {
        m_modelSlot.remove(*m_modelMenu);
        m_modelMenu = nullptr;
    }
    if (m_modelMenu) {
        m_modelMenu->setSetting(*model);
        m_modelMenu->refresh();
        m_modelMenu->set_tooltip_text("Choose model");
    }

    // Covers session changes and settings being applied, not a running answer, which the cancel
    // button shows.
    const bool busy = m_agent->changing() || m_agent->configuring();
    m_busy.set_visible(busy);
    m_busy.set_spinning(busy);
    refreshActionsMenu();
}

void AgentPanel::refreshAgentMenu()
{
    const NativeAgent* selected = selectedAgent(*m_agent);
    const bool session = m_agent->sessionID().has_value();
    const bool changing = m_agent->changing();
    // The rows are made again only when what they show changed, so an open
    // menu does not flicker while an answer streams.
    std::string shape = m_agent->selectedAgentID() + '\n' + std::to_string(session) + std::to_string(changing)
        + std::to_string(m_agent->canStart());
    // With agent "a" selected, no session, no change under way and a start possible, the string
    // begins "a", line break, "001". An agent "a" named "A" that is available but not installable
    // then adds a line break and "a", "A" and "10", parted by tabs.
    for (const auto& agent : m_agent->agents()) {
        shape += '\n' + agent.id + '\t' + agent.name + '\t' + std::to_string(agent.available)
            + std::to_string(agent.installable);
    }
    // Whatever the rows below read must be part of the shape. A new value used there but left out
    // here would stay stale until something else changed.
    if (shape == m_agentMenuShape) {
        return;
    }
    m_agentMenuShape = shape;

    menu_rows::clear(m_agentRows);
    m_agentRows.append(*menu_rows::heading("Agent"));
    for (const auto& agent : m_agent->agents()) {
        // The handler holds its own copy of the id, since the row outlives this loop and the
        // model's list may change before the click.
        auto* row = menu_rows::choice(agent.name + (agent.available ? "" : " · not installed"),
                                      agent.id == m_agent->selectedAgentID(), "", [this, id = agent.id] {
                                          m_agentPopover.popdown();
                                          m_agent->setSelectedAgentID(id);
                                      });
        // Agents can be switched only between sessions; the note at the end of the menu says so
        // while one is open.
        row->set_sensitive(!session && !changing);
        m_agentRows.append(*row);
    }
    m_agentRows.append(*menu_rows::divider());
    if (!session) {
        auto* start = menu_rows::choice("Start session", false, "", [this] {
            m_agentPopover.popdown();
            spawn(m_agent->startButtonTapped());
        });
        start->set_sensitive(m_agent->canStart());
        m_agentRows.append(*start);
        // Offered for an agent that is not available yet but can be installed. The pointer is null
        // when the selected id is not in the list.
        if (selected && selected->installable && !selected->available) {
            auto* install = menu_rows::choice("Install adapter", false, "", [this] {
                m_agentPopover.popdown();
                spawn(m_agent->installButtonTapped());
            });
            install->set_sensitive(!changing);
            m_agentRows.append(*install);
        }
    } else {
        auto* stop = menu_rows::choice("Stop session", false, "", [this] {
            m_agentPopover.popdown();
            spawn(m_agent->stopButtonTapped());
        });
        stop->set_sensitive(!changing);
        m_agentRows.append(*stop);
        m_agentRows.append(*menu_rows::note("Stop this session to choose another agent."));
    }
}

// Rebuilds the rows when the shape changes, then brings the setting menus up to date on every
// call. Keeping the two apart lets a value change without replacing a menu that may be open.
void AgentPanel::refreshActionsMenu()
{
    const bool hasRecord = m_review->overview()->record().has_value();
    const bool canGenerate = m_review->canGenerateOverview();
    const auto model = modelSetting();
    std::vector<AgentSetting> others;
    for (const auto& setting : m_agent->settings()) {
        if (!model || setting.id != model->id) {
            others.push_back(setting);
        }
    }
    // With a record, no overview to generate now, and a model setting plus one with the id
    // "effort", the shape is "101", a line break and "effort". It is never empty, so the first
    // refresh always builds the rows.
    std::string shape
        = std::to_string(hasRecord) + std::to_string(canGenerate) + std::to_string(!m_agent->settings().empty());
    for (const auto& setting : others) {
        shape += '\n' + setting.id;
    }
    if (shape != m_actionsMenuShape) {
        m_actionsMenuShape = shape;
        menu_rows::clear(m_actionRows);
        // This box is a member that is used again, so its old menus have to be cleared separately
        // from the rows around it.
        menu_rows::clear(m_settingMenus);
        auto* overview = menu_rows::choice(hasRecord ? "Regenerate overview" : "Generate overview", false, "", [this] {
            m_actionsPopover.popdown();
            spawn(m_review->generateOverviewButtonTapped());
        });
        overview->set_sensitive(canGenerate);
        m_actionRows.append(*overview);
        if (!m_agent->settings().empty()) {
            m_actionRows.append(*menu_rows::divider());
            for (const auto& setting : others) {
                auto* menu = Gtk::make_managed<AgentSettingMenu>(m_agent, setting, true);
                menu->set_halign(Gtk::Align::FILL);
                m_settingMenus.append(*menu);
            }
            m_actionRows.append(m_settingMenus);
        }
    }
    // The settings' values and enabled states change without the shape.
    for (auto* menu : settingMenus()) {
        // Matches by id, not by position. A menu without a match keeps the setting it had but is
        // still refreshed.
        auto found = std::find_if(others.begin(), others.end(),
                                  [&](const AgentSetting& s) { return s.id == menu->setting().id; });
        if (found != others.end()) {
            menu->setSetting(*found);
        }
        menu->refresh();
    }
}

// Reads the menus from the box's children, in the order shown, so there is no second list to keep
// in step when the rows are rebuilt.
std::vector<AgentSettingMenu*> AgentPanel::settingMenus()
{
    std::vector<AgentSettingMenu*> menus;
    for (auto* child = m_settingMenus.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* menu = dynamic_cast<AgentSettingMenu*>(child)) {
            menus.push_back(menu);
        }
    }
    return menus;
}

} // namespace quillet
