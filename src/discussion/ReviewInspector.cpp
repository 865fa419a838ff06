/*
 * Shows the review's side pane: a row of tab buttons above a stack of panels, plus the comment
 * editor's separate sheet. State flows one way: a button only calls setTab() on the data model,
 * and refresh() reads the model back into buttons, counts, the visible page and the sheet. Signals
 * from the models do not refresh directly but queue one idle refresh. Panels other than the
 * agent's exist only once ensurePanel() has run for their tab, so code that needs one goes through
 * it or checks the pointer.
 */
#include "discussion/ReviewInspector.h"

#include "agent/AgentPanel.h"

#include "discussion/CommentEditorSheet.h"
#include "discussion/DraftsPanel.h"
#include "discussion/FeedbackPanel.h"
#include "discussion/InspectorWidgets.h"
#include "discussion/NotesPanel.h"
#include "discussion/ThreadsPanel.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include <algorithm>

namespace quillet {

namespace {

using Tab = ReviewDataModel::Tab;
// The position here is also the index into m_tabButtons and into the counts array of refresh(), so
// a change of order has to be made in both places.
constexpr std::array<Tab, 5> kTabs = {Tab::agent, Tab::threads, Tab::drafts, Tab::notes, Tab::feedback};

// The names must stay distinct: they add a page, select it, and let shownTab() turn the visible
// page back into a tab.
const char* pageName(Tab tab)
{
    switch (tab) {
    case Tab::agent:
        return "agent";
    case Tab::threads:
        return "threads";
    case Tab::drafts:
        return "drafts";
    case Tab::notes:
        return "notes";
    case Tab::feedback:
        return "feedback";
    }
    return "agent";
}

// Tab::notes gives 3, for example. A tab absent from kTabs would give 5, past the end of
// m_tabButtons, so each new enumerator has to be listed there.
std::size_t indexOf(Tab tab)
{
    return static_cast<std::size_t>(std::find(kTabs.begin(), kTabs.end(), tab) - kTabs.begin());
}

} // namespace

ReviewInspector::ReviewInspector(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_model(std::move(model))
{
    installInspectorStyle();
    add_css_class("inspector");
    setAccessibleLabel(*this, "Native review inspector");

    // Every tab's name stays whole: the tab row's natural width is the
    // least the pane is given (the review window places its divider after
    // it).
    m_tabs.add_css_class("linked");
    setAccessibleLabel(m_tabs, "Review panel");
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        auto& tab = m_tabButtons[i];
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 3);
        content->set_halign(Gtk::Align::CENTER);
        tab.name.set_text(ReviewDataModel::label(kTabs[i]));
        content->append(tab.name);
        content->append(tab.count);
        tab.button.set_child(*content);
        tab.button.set_hexpand(true);
        // Grouping makes the buttons exclusive, so switching one on switches the previous one off
        // and both emit toggled.
        if (i > 0) {
            tab.button.set_group(m_tabButtons[0].button);
        }
        const Tab value = kTabs[i];
        tab.button.signal_toggled().connect([this, value] { tabToggled(value); });
        m_tabs.append(tab.button);
    }
    auto* tabBar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    tabBar->add_css_class("inspector-tabs");
    tabBar->append(m_tabs);
    append(*tabBar);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    // The other tabs' panels are built when first shown: a new window
    // shows the Agent tab, and the four others cost as much again.
    m_agentPanel = Gtk::make_managed<AgentPanel>(m_model->agent(), m_model);
    m_stack.add(*m_agentPanel, pageName(Tab::agent));
    m_stack.set_vexpand(true);
    // Lets the stack's width follow the visible page instead of the widest one.
    m_stack.set_hhomogeneous(false);
    append(m_stack);
    // Gives an editor that was opened too early another chance, once the inspector is on screen
    // and has a root window.
    signal_map().connect(sigc::mem_fun(*this, &ReviewInspector::presentEditor));

    // sigc::mem_fun on this trackable widget disconnects itself when the widget is destroyed,
    // which matters because the shared models may live longer.
    const auto schedule = sigc::mem_fun(*this, &ReviewInspector::scheduleRefresh);
    m_model->observe(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::status, *this, schedule);
    // The feedback panel's agent buttons wait for a free agent.
    m_model->agent()->signalSession().connect(schedule);
    m_model->details()->signalChanged().connect(schedule);
    m_model->details()->replyModel()->signalChanged().connect(schedule);
    m_model->feedback()->signalChanged().connect(schedule);
    refresh();
}

// The idle callback is a plain lambda holding this, which sigc++ does not track, so it has to be
// disconnected by hand. The sheet goes while m_model is still held, since members are destroyed
// after this body.
ReviewInspector::~ReviewInspector()
{
    m_pending.disconnect();
    m_sheet.reset();
}

// Merges bursts: three signals before the main loop is idle cause one refresh. Returning false
// removes the idle source after its single run.
void ReviewInspector::scheduleRefresh()
{
    if (!m_pending.connected()) {
        m_pending = Glib::signal_idle().connect([this] {
            refresh();
            return false;
        });
    }
}

// Brings the widgets up to date before returning, and drops the queued refresh that would only
// repeat the work.
void ReviewInspector::refreshNow()
{
    m_pending.disconnect();
    refresh();
}

// Builds the panel on first use, so the reference is valid even if the tab was never opened; the
// visible page does not change. The next three accessors work the same way.
ThreadsPanel& ReviewInspector::threads()
{
    ensurePanel(Tab::threads);
    return *m_threads;
}

DraftsPanel& ReviewInspector::drafts()
{
    ensurePanel(Tab::drafts);
    return *m_drafts;
}

NotesPanel& ReviewInspector::notes()
{
    ensurePanel(Tab::notes);
    return *m_notes;
}

FeedbackPanel& ReviewInspector::feedback()
{
    ensurePanel(Tab::feedback);
    return *m_feedback;
}

bool ReviewInspector::builtPanel(Tab tab) const
{
    switch (tab) {
    case Tab::agent:
        return m_agentPanel != nullptr;
    case Tab::threads:
        return m_threads != nullptr;
    case Tab::drafts:
        return m_drafts != nullptr;
    case Tab::notes:
        return m_notes != nullptr;
    case Tab::feedback:
        return m_feedback != nullptr;
    }
    return false;
}

void ReviewInspector::ensurePanel(Tab tab)
{
    if (builtPanel(tab)) {
        return;
    }
    // Each panel reads the models in its constructor.
    Gtk::Widget* panel = nullptr;
    switch (tab) {
    case Tab::agent:
        // The constructor has already built the agent panel.
        return;
    case Tab::threads:
        // The stack becomes the parent and owns the managed widget; the member is a plain pointer
        // that also tells builtPanel() the panel exists.
        panel = m_threads = Gtk::make_managed<ThreadsPanel>(m_model);
        // Coming on screen with a selected thread shows it at the top.
        m_threads->signal_map().connect([this] { m_threads->scrollToSelectedThread(); });
        break;
    case Tab::drafts:
        panel = m_drafts = Gtk::make_managed<DraftsPanel>(m_model);
        break;
    case Tab::notes:
        panel = m_notes = Gtk::make_managed<NotesPanel>(m_model);
        break;
    case Tab::feedback:
        panel = m_feedback = Gtk::make_managed<FeedbackPanel>(m_model);
        break;
    }
    m_stack.add(*panel, pageName(tab));
}

// Refreshes hidden panels too, as long as they are built. The agent panel is not among them.
void ReviewInspector::refreshPanels()
{
    if (m_threads) {
        m_threads->refresh();
    }
    if (m_drafts) {
        m_drafts->refresh();
    }
    if (m_notes) {
        m_notes->refresh();
    }
    if (m_feedback) {
        m_feedback->refresh();
    }
}

std::string ReviewInspector::tabLabel(Tab tab) const
{
    const auto& tabButton = m_tabButtons[indexOf(tab)];
    return std::string(tabButton.name.get_text()) + std::string(tabButton.count.get_text());
}

Gtk::ToggleButton& ReviewInspector::tabButton(Tab tab)
{
    return m_tabButtons[indexOf(tab)].button;
}

Gtk::Label& ReviewInspector::tabName(Tab tab)
{
    return m_tabButtons[indexOf(tab)].name;
}

// Answers from the stack rather than the model, so between setTab() and the next refresh() it can
// still name the previous tab.
ReviewDataModel::Tab ReviewInspector::shownTab() const
{
    const std::string shown = m_stack.get_visible_child_name();
    for (Tab tab : kTabs) {
        if (shown == pageName(tab)) {
            return tab;
        }
    }
    return Tab::agent;
}

void ReviewInspector::tabToggled(Tab tab)
{
    // The button being switched off also emits toggled; without this test it would set the model
    // back to the tab just left.
    if (m_tabButtons[indexOf(tab)].button.get_active()) {
        m_model->details()->setTab(tab);
    }
}

void ReviewInspector::refresh()
{
    // Cleared first so that a change signalled during this refresh can queue another one;
    // scheduleRefresh() ignores requests while m_pending is connected.
    m_pending.disconnect();
    const auto& details = *m_model->details();
    // Only notes not yet done count: five notes with two done give " (3)". Threads are counted
    // regardless of the filter, and outdated drafts are left out.
    const std::size_t openNotes = static_cast<std::size_t>(std::count_if(
        details.privateNotes().begin(), details.privateNotes().end(), [](const auto& note) { return !note.done; }));
    const std::array<std::string, 5> counts
        = {"", " (" + std::to_string(details.threads().size()) + ")",
           " (" + std::to_string(details.drafts().size()) + ")", " (" + std::to_string(openNotes) + ")", ""};
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        auto& tab = m_tabButtons[i];
        if (std::string(tab.count.get_text()) != counts[i]) {
            tab.count.set_text(counts[i]);
            // A count of zero still shows as " (0)"; only the agent and feedback tabs have an
            // empty string.
            tab.count.set_visible(!counts[i].empty());
            tab.button.set_tooltip_text(ReviewDataModel::label(kTabs[i]) + counts[i]);
        }
        const bool active = kTabs[i] == details.tab();
        if (tab.button.get_active() != active) {
            // This emits toggled as well, but the handler then passes setTab() the tab the model
            // already has.
            tab.button.set_active(active);
        }
    }
    // The page has to be in the stack before it can be selected by name.
    ensurePanel(details.tab());
    m_stack.set_visible_child(pageName(details.tab()));
    refreshPanels();

    const bool tabChanged = details.tab() != m_lastTab;
    const bool threadChanged = details.selectedThreadID() != m_lastSelectedThread;
    m_lastTab = details.tab();
    m_lastSelectedThread = details.selectedThreadID();
    // Scrolls only when the tab or the selected thread changed, so a refresh for another reason
    // leaves the reader's scroll position alone.
    if (details.tab() == Tab::threads && details.selectedThreadID() && (tabChanged || threadChanged)) {
        threads().scrollToSelectedThread();
    }
    presentEditor();
}

void ReviewInspector::presentEditor()
{
    const auto& editor = m_model->details()->editor();
    // Compared by id, so when one editor replaces another the old sheet closes here and the new
    // one opens below in the same call.
    if (m_sheet && (!editor || editor->id != m_sheet->editorID())) {
        // Hidden now, destroyed on a later turn, as the other sheets are:
        // destroyed in the turn that hides it, the window is torn down
        // while GTK still routes the pointer's leaving of it.
        std::shared_ptr<CommentEditorSheet> closing(std::move(m_sheet));
        closing->hide();
        // The empty callback exists for its capture: it holds the last reference, and the sheet is
        // destroyed when the idle source lets go of it.
        Glib::signal_idle().connect_once([closing] {});
    }
    // An editor asked for before the inspector is in its window waits for
    // the window, like the other sheets.
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (editor && !m_sheet && window) {
        m_sheet = std::make_unique<CommentEditorSheet>(*window, m_model->details(), *editor);
        m_sheet->present();
    }
    if (m_sheet) {
        m_sheet->refresh();
    }
}

} // namespace quillet
