#include "agent/AgentPanel.h"

#include "agent/AgentMessageView.h"
#include "agent/AgentSettingMenu.h"
#include "agent/AgentStyle.h"
#include "agent/TranscriptLabel.h"
#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"

#include <glibmm/main.h>

#include <algorithm>
#include <memory>

namespace quillet {

namespace {

// Streamed chunks arrive far more often than a reader can follow; changes
// are drawn together at this pace.
constexpr unsigned kRedrawMilliseconds = 50;
constexpr int kPadding = 12;
constexpr std::size_t kOptionsInARow = 3;

} // namespace

AgentPanel::AgentPanel(std::shared_ptr<AgentModel> agent, std::shared_ptr<ReviewModel> review)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_agent(std::move(agent))
    , m_review(std::move(review))
{
    installAgentStyle();
    add_css_class("agent-panel");
    setAccessibleLabel(*this, "Native agent chat");
    buildConversation();
    buildComposer();

    // Connections made with mem_fun on this trackable widget end with it.
    const auto schedule = sigc::mem_fun(*this, &AgentPanel::scheduleRefresh);
    m_agent->signalSession().connect(schedule);
    // A streamed chunk changes the conversation only.
    m_agent->signalTranscript().connect(sigc::mem_fun(*this, &AgentPanel::scheduleConversation));
    // The composer shows the question and the selected lines; the
    // conversation resolves code links against the snapshot's files; the
    // overview button asks the review and the overview.
    m_review->observe(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::question
                          | ReviewConcern::status,
                      *this, schedule);
    m_review->overview()->signalChanged().connect(schedule);
    // The range changes while GTK lays the conversation out, and a value
    // set in there is never laid out: the viewport's new allocation is
    // dropped at the end of the pass, leaving the first blocks on screen
    // with the scroll bar at the end. The jump waits for the pass to end.
    m_scroller.get_vadjustment()->signal_changed().connect([this] {
        if (m_scrollPending && !m_scrollAfterLayout.connected()) {
            m_scrollAfterLayout = Glib::signal_idle().connect([this] {
                scrollToEnd();
                return false;
            });
        }
    });
    // A jump asked for while the panel was hidden has not happened: it does
    // when the panel shows.
    signal_map().connect([this] {
        if (m_scrollPending) {
            requestScrollToEnd();
        }
    });
    refresh();
    requestScrollToEnd();
}

AgentPanel::~AgentPanel()
{
    m_pending.disconnect();
    m_scrollAfterLayout.disconnect();
    // When GTK destroys the widget (its window closed), the tick went with it
    // and there is no widget left to remove it from.
    if (m_scrollTick != 0 && gobj() != nullptr) {
        remove_tick_callback(m_scrollTick);
    }
}

void AgentPanel::buildConversation()
{
    m_emptyState.set_xalign(0);
    m_emptyState.set_wrap(true);
    m_emptyState.add_css_class("dim-label");
    m_emptyState.set_margin_top(12);
    m_emptyState.set_margin_bottom(12);
    m_error.add_css_class("agent-error");
    m_error.set_visible(false);
    m_bottom.set_size_request(-1, 1);

    m_stack.set_margin(kPadding);
    m_stack.append(m_emptyState);
    m_stack.append(m_messages);
    m_stack.append(m_permissions);
    m_stack.append(m_error);
    m_stack.append(m_bottom);

    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_vexpand(true);
    m_scroller.set_child(m_stack);
    setAccessibleLabel(m_scroller, "Agent conversation");
    append(m_scroller);
}

void AgentPanel::scheduleRefresh()
{
    m_refreshAll = true;
    scheduleConversation();
}

void AgentPanel::scheduleConversation()
{
    if (m_pending.connected()) {
        return;
    }
    m_pending = Glib::signal_timeout().connect(
        [this] {
            if (m_refreshAll) {
                refresh();
            } else {
                m_pending.disconnect();
                refreshConversation();
            }
            return false;
        },
        kRedrawMilliseconds);
}

void AgentPanel::refreshNow()
{
    m_pending.disconnect();
    refresh();
}

void AgentPanel::refresh()
{
    m_pending.disconnect();
    m_refreshAll = false;
    refreshConversation();
    refreshPermissions();
    refreshComposer();
    refreshUtilityBar();
}

void AgentPanel::refreshConversation()
{
    const auto& messages = m_agent->messages();
    m_emptyState.set_visible(messages.empty());
    m_emptyState.set_text(m_agent->sessionID() ? "Ask about this PR or select code in the diff to include it."
                                               : "Start an agent to discuss this pull request.");

    bool changed = messages.size() != m_views.size();
    const auto files = m_review->changedPaths();
    std::vector<std::pair<std::string, AgentMessageView*>> views;
    views.reserve(messages.size());
    for (const auto& message : messages) {
        auto found = std::find_if(m_views.begin(), m_views.end(), [&](const auto& v) { return v.first == message.id; });
        AgentMessageView* view = nullptr;
        if (found != m_views.end()) {
            view = found->second;
            found->second = nullptr;
            changed = changed || !(view->message() == message);
            view->setMessage(message, files);
        } else {
            view = Gtk::make_managed<AgentMessageView>(m_agent, m_review);
            // A long answer is parsed off the main loop and shows over a few
            // frames; the end follows it.
            for (TranscriptText* text : {&view->answer(), &view->reasoning()}) {
                text->signalRevealed().connect(sigc::mem_fun(*this, &AgentPanel::requestScrollToEnd));
                text->signalParsed().connect(sigc::mem_fun(*this, &AgentPanel::requestScrollToEnd));
            }
            // In the window first: the pieces of a long answer it shows now
            // take their share of the window's next frame, not a frame of
            // their own.
            m_messages.append(*view);
            view->setMessage(message, files);
            changed = true;
        }
        views.emplace_back(message.id, view);
    }
    for (const auto& [id, view] : m_views) {
        if (view != nullptr) {
            m_messages.remove(*view);
        }
    }
    // Transcript order; entries only move when the list itself changed.
    Gtk::Widget* previous = nullptr;
    for (const auto& [id, view] : views) {
        if (view->get_prev_sibling() != previous) {
            if (previous == nullptr) {
                m_messages.reorder_child_at_start(*view);
            } else {
                m_messages.reorder_child_after(*view, *previous);
            }
        }
        previous = view;
    }
    m_views = std::move(views);

    if (m_agent->error() != m_errorShown) {
        changed = true;
        showError(m_agent->error());
    }
    if (changed) {
        requestScrollToEnd();
    }
}

void AgentPanel::showError(const std::optional<std::string>& error)
{
    m_errorShown = error;
    while (Gtk::Widget* child = m_error.get_first_child()) {
        m_error.remove(*child);
    }
    m_error.set_visible(error.has_value());
    if (!error) {
        return;
    }
    if (error->size() > TranscriptLabel::kLongTextPiece) {
        m_error.append(*TranscriptLabel::textInPieces(*error));
        return;
    }
    auto* label = Gtk::make_managed<TranscriptLabel>();
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_selectable(true);
    breakWithoutHyphens(*label);
    label->set_text(*error);
    m_error.append(*label);
}

void AgentPanel::refreshPermissions()
{
    const auto& permissions = m_agent->permissions();
    if (permissions == m_shownPermissions) {
        return;
    }
    std::vector<std::string> before;
    for (const auto& p : m_shownPermissions) {
        before.push_back(p.requestId);
    }
    std::vector<std::string> after;
    for (const auto& p : permissions) {
        after.push_back(p.requestId);
    }
    while (Gtk::Widget* child = m_permissions.get_first_child()) {
        m_permissions.remove(*child);
    }
    for (const auto& permission : permissions) {
        m_permissions.append(*permissionCard(permission));
    }
    m_permissions.set_visible(!permissions.empty());
    m_shownPermissions = permissions;
    if (before != after) {
        requestScrollToEnd();
    }
}

Gtk::Box* AgentPanel::permissionCard(const AgentPermission& permission)
{
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    card->add_css_class("agent-permission");
    card->set_hexpand(true);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    header->append(*iconImage("dialog-password-symbolic"));
    auto* kind = Gtk::make_managed<Gtk::Label>("Permission · " + permission.kind);
    kind->add_css_class("transcript-strong");
    kind->set_xalign(0);
    header->append(*kind);
    card->append(*header);

    // The title comes from the agent and may be megabytes long; what says
    // it was cut stays in view after its start.
    card->append(*TranscriptLabel::longText(permission.title, permission.noteBytes()));

    // One copy of the request for all its buttons: each holding its own
    // would cost options × (title + options).
    auto shared = std::make_shared<const AgentPermission>(permission);
    const std::size_t shown = std::min(permission.options.size(), AgentPermission::kShownOptions);
    // More than a few buttons side by side would widen the panel: they go
    // one under another, and a long label ends in an ellipsis.
    auto* buttons = Gtk::make_managed<Gtk::Box>(
        shown > kOptionsInARow ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL, 6);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& option = permission.options[i];
        auto* button = Gtk::make_managed<Gtk::Button>(option.label);
        if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) {
            label->set_ellipsize(Pango::EllipsizeMode::END);
            button->set_tooltip_text(option.label);
        }
        button->signal_clicked().connect(
            [this, shared, id = option.id] { spawn(m_agent->permissionButtonTapped(*shared, id)); });
        buttons->append(*button);
    }
    card->append(*buttons);
    return card;
}

std::vector<AgentMessageView*> AgentPanel::messageViews() const
{
    std::vector<AgentMessageView*> views;
    for (const auto& [id, view] : m_views) {
        views.push_back(view);
    }
    return views;
}

std::vector<Gtk::Box*> AgentPanel::permissionCards()
{
    std::vector<Gtk::Box*> cards;
    for (auto* child = m_permissions.get_first_child(); child; child = child->get_next_sibling()) {
        cards.push_back(dynamic_cast<Gtk::Box*>(child));
    }
    return cards;
}

// Every change of the conversation jumps to its end, whatever the reviewer
// scrolled to. The new content is laid out on the next frame, so the jump
// is repeated while the scroll range grows, for two frames of the panel
// shown: a hidden panel (another tab shown) lays nothing out, while the
// window goes on drawing frames, so its jump waits until it shows again.
void AgentPanel::requestScrollToEnd()
{
    m_scrollPending = true;
    m_scrollFrames = 0;
    scrollToEnd();
    if (m_scrollTick == 0 && get_mapped()) {
        m_scrollTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (!get_mapped()) {
                m_scrollTick = 0;
                return false;
            }
            scrollToEnd();
            if (++m_scrollFrames < 2) {
                return true;
            }
            m_scrollPending = false;
            m_scrollTick = 0;
            return false;
        });
    }
}

void AgentPanel::scrollToEnd()
{
    auto adjustment = m_scroller.get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
}

} // namespace quillet
