#pragma once

#include "agent/AgentMessage.h"
#include "agent/AgentModel.h"
#include "agent/AgentToolList.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptText.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;

// One entry of the agent conversation: the question bubble, the reasoning
// (collapsed), the tool calls, the answer and the status with "Remove" for a
// queued prompt. A new state of the message updates the entry in place.
//
// It is made empty and given its message once it is in its window: a long
// answer shows a frame's share of its pieces at once and the rest over the
// next frames, which only the window's frames can pace.
class AgentMessageView : public Gtk::Box {
public:
    AgentMessageView(std::shared_ptr<AgentModel> agent, std::shared_ptr<ReviewModel> review);

    // Draws the message again where it changed.
    void setMessage(const AgentMessage& message, const std::vector<std::string>& files);

    const AgentMessage& message() const noexcept { return m_message; }
    Gtk::Label& questionLabel() noexcept { return m_question; }
    TranscriptText& answer() noexcept { return m_answer; }
    TranscriptText& reasoning() noexcept { return m_reasoning; }
    Gtk::Button& removeButton() noexcept { return m_remove; }
    std::string statusText() const { return m_status.get_text(); }

private:
    void openReference(const CodeReference& reference);
    // A question of a pasted log would be one label laid out whole at every
    // measure: seconds at 60 KB, minutes at a megabyte, each time the
    // window's layout changes. The bubble shows its first
    // TranscriptLabel::kLongTextShown bytes and how much is left, and the
    // whole question in pieces when asked.
    void showQuestion(const std::string& question);
    void showWholeQuestion();

    std::shared_ptr<AgentModel> m_agent;
    std::shared_ptr<ReviewModel> m_review;
    AgentMessage m_message;
    bool m_drawn = false;

    Gtk::Box m_bubble{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label m_you{"You"};
    // Wrapping labels whose width request costs no layout: shown whole,
    // a pasted token of 2,000 bytes or an error of one unbroken word would
    // be laid out again at each of the dozen widths GTK asks about.
    TranscriptLabel m_question;
    Gtk::Button m_wholeQuestion;
    Gtk::Widget* m_questionPieces = nullptr;
    Gtk::Label m_selection;
    Gtk::Expander m_reasoningGroup{"Reasoning"};
    TranscriptText m_reasoning;
    AgentToolList m_tools;
    Gtk::Box m_answerPart{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label m_agentLabel{"Agent"};
    TranscriptText m_answer;
    Gtk::Box m_statusRow{Gtk::Orientation::HORIZONTAL, 6};
    TranscriptLabel m_status;
    Gtk::Button m_remove{"Remove"};
};

} // namespace quillet
