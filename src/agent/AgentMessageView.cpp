/*
 * Builds one conversation entry and keeps it in step with its message. The constructor puts the
 * child widgets together once, in display order, and connects the buttons; after that setMessage
 * compares each incoming message with the copy kept from the last call and updates the widgets in
 * place. A question over the length limit takes its own path: showQuestion puts up its beginning
 * and a button, and the click runs showWholeQuestion on the kept copy. Clicks on "Remove" and on
 * code references start tasks on the two models.
 */
#include "agent/AgentMessageView.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptLabel.h"
#include "core/CountedText.h"
#include "core/UnicodeText.h"
#include "review/ReviewModel.h"

namespace quillet {

namespace {

void caption(Gtk::Label& label, bool bold)
{
    label.set_xalign(0);
    label.add_css_class("transcript-caption");
    label.add_css_class("dim-label");
    if (bold) {
        label.add_css_class("transcript-strong");
    }
}

} // namespace

AgentMessageView::AgentMessageView(std::shared_ptr<AgentModel> agent, std::shared_ptr<ReviewModel> review)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10)
    , m_agent(std::move(agent))
    , m_review(std::move(review))
    , m_reasoning({}, [this](const CodeReference& r) { openReference(r); })
    , m_answer({}, [this](const CodeReference& r) { openReference(r); })
{
    installAgentStyle();
    set_hexpand(true);
    add_css_class("agent-message");

    m_bubble.add_css_class("agent-question");
    caption(m_you, true);
    m_question.set_xalign(0);
    m_question.set_wrap(true);
    m_question.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_question.set_selectable(true);
    caption(m_selection, false);
    m_selection.add_css_class("monospace");
    m_selection.set_wrap(true);
    m_selection.set_wrap_mode(Pango::WrapMode::CHAR);
    breakWithoutHyphens(m_question);
    breakWithoutHyphens(m_selection);
    breakWithoutHyphens(m_status);
    m_bubble.append(m_you);
    m_bubble.append(m_question);
    m_wholeQuestion.add_css_class("flat");
    m_wholeQuestion.add_css_class("transcript-caption");
    m_wholeQuestion.set_halign(Gtk::Align::START);
    m_wholeQuestion.set_visible(false);
    m_wholeQuestion.signal_clicked().connect([this] { showWholeQuestion(); });
    m_bubble.append(m_wholeQuestion);
    m_bubble.append(m_selection);
    append(m_bubble);

    m_reasoning.add_css_class("transcript-callout");
    m_reasoning.set_margin_top(6);
    m_reasoningGroup.set_child(m_reasoning);
    m_reasoningGroup.set_expanded(false);
    append(m_reasoningGroup);

    append(m_tools);

    caption(m_agentLabel, true);
    // The caption and the answer share one box so that setMessage can hide both with a single call
    // while there is no answer text.
    m_answerPart.append(m_agentLabel);
    m_answerPart.append(m_answer);
    append(m_answerPart);

    caption(m_status, false);
    m_status.set_wrap(true);
    m_status.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_remove.add_css_class("flat");
    m_remove.add_css_class("transcript-caption");
    // The id is read at click time, so the button acts on the message last given to setMessage.
    // Nothing is hidden here: the model drops the prompt once the engine has confirmed it.
    m_remove.signal_clicked().connect([this] { spawn(m_agent->dequeueButtonTapped(m_message.id)); });
    m_statusRow.append(m_status);
    m_statusRow.append(m_remove);
    append(m_statusRow);
}

void AgentMessageView::setMessage(const AgentMessage& message, const std::vector<std::string>& files)
{
    // Set before the early return below, because the file list can change while the message stays
    // the same.
    m_reasoning.setFiles(files);
    m_answer.setFiles(files);
    // Without m_drawn, a first message equal to a default AgentMessage would return here and leave
    // the parts' visibility unset.
    if (m_drawn && message == m_message) {
        return;
    }
    const bool first = !m_drawn;
    m_drawn = true;
    // Redrawing the question folds an opened one again, so it happens only when the question or
    // selection differs, not on every answer chunk.
    if (first || message.question != m_message.question || message.selection != m_message.selection) {
        showQuestion(message.question);
        m_selection.set_visible(message.selection.has_value());
        m_selection.set_text(message.selection ? message.selection->label() : "");
    }
    m_reasoningGroup.set_visible(!message.thought.empty());
    m_reasoning.setText(message.thought);
    // Comparing `tools` is enough to notice new arrivals too: setTool extends toolArrivals only
    // when it adds a key to the map.
    if (first || message.tools != m_message.tools) {
        m_tools.setTools(message.tools, message.toolArrivals);
    }
    m_tools.set_visible(!message.tools.empty());
    m_answerPart.set_visible(!message.answer.empty());
    m_answer.setText(message.answer);
    m_status.set_text(message.status);
    m_remove.set_visible(message.status == "Queued");
    // Stored last, since the comparisons above need the previous message.
    m_message = message;
}

void AgentMessageView::showQuestion(const std::string& question)
{
    if (m_questionPieces != nullptr) {
        m_bubble.remove(*m_questionPieces);
        m_questionPieces = nullptr;
    }
    m_question.set_visible(true);
    if (question.size() <= TranscriptLabel::kLongTextShown) {
        m_question.set_text(question);
        m_wholeQuestion.set_visible(false);
        return;
    }
    const std::size_t head = unicode::clusterBoundary(question, TranscriptLabel::kLongTextShown, 0);
    // Counted in code points, while `head` and the limit are bytes: 300 bytes left over of
    // two-byte letters read as "150 more characters".
    const glong rest = g_utf8_strlen(question.data() + head, static_cast<gssize>(question.size() - head));
    m_question.set_text(question.substr(0, head) + "\u2026");
    m_wholeQuestion.set_label("Show the whole question (" + groupedNumber(static_cast<std::size_t>(rest))
                              + (rest == 1 ? " more character)" : " more characters)"));
    m_wholeQuestion.set_visible(true);
}

void AgentMessageView::showWholeQuestion()
{
    // Hidden, not removed: this runs inside the button's handler.
    m_wholeQuestion.set_visible(false);
    m_question.set_visible(false);
    m_questionPieces = TranscriptLabel::textInPieces(m_message.question);
    m_bubble.insert_child_after(*m_questionPieces, m_question);
}

void AgentMessageView::openReference(const CodeReference& reference)
{
    if (m_review) {
        spawn(m_review->openCodeReference(reference));
    }
}

} // namespace quillet
