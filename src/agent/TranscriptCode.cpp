#include "agent/TranscriptCode.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptScroll.h"

#include <gdkmm/clipboard.h>

#include <algorithm>

namespace quillet {

namespace {

constexpr int kLineHeight = 17;
constexpr int kCodeMinimumHeight = 20;
constexpr int kCodeMaximumHeight = 320;

} // namespace

TranscriptCode::TranscriptCode(const std::string& code, const std::string& language)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8)
{
    installAgentStyle();
    add_css_class("transcript-code");
    set_hexpand(true);
    set_halign(Gtk::Align::FILL);

    m_language.set_xalign(0);
    m_language.set_hexpand(true);
    m_language.add_css_class("transcript-caption");
    m_language.add_css_class("dim-label");
    m_copy.add_css_class("flat");
    m_copy.add_css_class("transcript-caption");
    m_copy.signal_clicked().connect(sigc::mem_fun(*this, &TranscriptCode::copyClicked));
    m_header.append(m_language);
    m_header.append(m_copy);
    append(m_header);

    m_view.set_editable(false);
    m_view.set_cursor_visible(false);
    m_view.set_wrap_mode(Gtk::WrapMode::NONE);
    m_view.set_monospace(true);
    m_view.set_pixels_below_lines(2);
    m_scroller.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_child(m_view);
    passVerticalScrolling(m_scroller);
    append(m_scroller);

    setCode(code, language);
    m_copy.set_label("Copy");
}

int TranscriptCode::heightFor(const std::string& code)
{
    const int lines = static_cast<int>(std::count(code.begin(), code.end(), '\n')) + 1;
    return std::clamp(lines * kLineHeight, kCodeMinimumHeight, kCodeMaximumHeight);
}

void TranscriptCode::setCode(const std::string& code, const std::string& language)
{
    m_language.set_text(language.empty() ? "Code" : language);
    if (m_shown && code == m_code) {
        return;
    }
    m_shown = true;
    m_code = code;
    m_view.get_buffer()->set_text(code);
    const int height = heightFor(code);
    // GTK refuses a minimum above the maximum in force, so a growing block
    // raises its maximum first and a shrinking one lowers its minimum first.
    if (height > m_height) {
        m_scroller.set_max_content_height(height);
        m_scroller.set_min_content_height(height);
    } else {
        m_scroller.set_min_content_height(height);
        m_scroller.set_max_content_height(height);
    }
    m_height = height;
    if (m_copied) {
        m_copied = false;
        m_copy.set_label("Copy");
    }
}

void TranscriptCode::copyClicked()
{
    get_clipboard()->set_text(m_code);
    m_copied = true;
    m_copy.set_label("Copied");
}

} // namespace quillet
