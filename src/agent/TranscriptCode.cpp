#include "agent/TranscriptCode.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptScroll.h"
#include "window/ScrollbarRoom.h"

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

constexpr int kLineHeight = 17;
constexpr int kCodeMinimumHeight = 20;
constexpr int kCodeMaximumHeight = 320;

} // namespace

Gtk::SizeRequestMode TranscriptCodeScroller::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void TranscriptCodeScroller::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                           int& minimumBaseline, int& naturalBaseline) const
{
    Gtk::ScrolledWindow::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    if (orientation != Gtk::Orientation::VERTICAL || forSize < 0 || !scrollsSideways(forSize)) {
        return;
    }
    const int bar = scrollbarRoom(*this, get_hscrollbar(), Gtk::Orientation::VERTICAL);
    minimum += bar;
    natural += bar;
}

bool TranscriptCodeScroller::scrollsSideways(int width) const
{
    // A text view tells its lines' widest and their height through the
    // scroller's adjustments, as far as it has laid them out.
    const auto across = get_hadjustment();
    const auto down = get_vadjustment();
    const int besideBar = get_max_content_height() >= 0 && down->get_upper() > get_max_content_height()
        ? scrollbarRoom(*this, get_vscrollbar(), Gtk::Orientation::HORIZONTAL)
        : 0;
    return across->get_upper() > width - besideBar;
}

void TranscriptCodeScroller::followLines()
{
    // Lines laid out later, or a wider last line streamed in, can change
    // whether the bar shows: only then is the block measured again. The
    // adjustments change while the scroller is allocated, when a resize
    // asked for goes unheard, so it is asked from the next turn.
    const auto changed = [this] {
        if (m_recheck.connected()) {
            return;
        }
        m_recheck = Glib::signal_idle().connect(
            [this] {
                const bool sideways = get_width() > 0 && scrollsSideways(get_width());
                if (sideways != m_sideways) {
                    m_sideways = sideways;
                    queue_resize();
                }
                return false;
            },
            G_PRIORITY_HIGH_IDLE);
    };
    get_hadjustment()->signal_changed().connect(changed);
    get_vadjustment()->signal_changed().connect(changed);
}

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
    m_scroller.followLines();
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
    // A block streamed in keeps what the view holds when only its end
    // changed.
    const bool continues = m_filled <= code.size() && m_code.compare(0, m_filled, code, 0, m_filled) == 0;
    m_code = code;
    if (!continues) {
        m_filled = 0;
        m_view.get_buffer()->set_text("");
    }
    if (fillMore() && !m_filling.connected()) {
        // Below GTK's drawing and text layout, so frames go first.
        m_filling = Glib::signal_idle().connect(sigc::mem_fun(*this, &TranscriptCode::fillMore));
    }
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

bool TranscriptCode::fillMore()
{
    if (m_filled >= m_code.size()) {
        return false;
    }
    std::size_t end = m_filled + kFillBytes;
    if (end >= m_code.size()) {
        end = m_code.size();
    } else {
        // At a line's end when the piece holds one, else at a character's
        // start.
        const void* newline = memrchr(m_code.data() + m_filled, '\n', end - m_filled);
        if (newline != nullptr) {
            end = static_cast<std::size_t>(static_cast<const char*>(newline) - m_code.data()) + 1;
        } else {
            while (end > m_filled + 1 && (static_cast<unsigned char>(m_code[end]) & 0xC0) == 0x80) {
                --end;
            }
        }
    }
    auto buffer = m_view.get_buffer();
    const char* start = m_code.data() + m_filled;
    gtk_text_buffer_insert(buffer->gobj(), buffer->end().gobj(), start, static_cast<int>(end - m_filled));
    m_filled = end;
    return m_filled < m_code.size();
}

void TranscriptCode::copyClicked()
{
    get_clipboard()->set_text(m_code);
    m_copied = true;
    m_copy.set_label("Copied");
}

} // namespace quillet
