#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <sigc++/connection.h>

#include <cstddef>
#include <string>

namespace quillet {

// The scroller of a code block. Its height is set to the code's lines; a
// line wider than the block brings a sideways bar, and where bars take room
// beside the content (classic bars) the scroller grows by the bar's height
// instead of taking it from the lines, which the bar would otherwise cover.
class TranscriptCodeScroller : public Gtk::ScrolledWindow {
public:
    ~TranscriptCodeScroller() override { m_recheck.disconnect(); }

    // Measures the block again when its lines come to need the bar, or no
    // longer need it.
    void followLines();

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;

private:
    bool scrollsSideways(int width) const;
    bool m_sideways = false;
    sigc::connection m_recheck;
};

// A code block of the Markdown view: the language (or "Code"), a Copy
// button that reads "Copied" until the code changes, and the code unwrapped
// in a scroller as high as its lines, between 20 and 320 pixels.
//
// The text view is given its code kFillBytes at a time, a piece on each
// idle turn of the main loop: a file printed into an answer may be
// megabytes, and a text buffer takes 10 MiB in one go in about 400 ms.
// The block's height comes from the whole code from the start, so nothing
// around it moves while the rest arrives; a streamed block that grows only
// gets what it added.
class TranscriptCode : public Gtk::Box {
public:
    TranscriptCode(const std::string& code, const std::string& language);

    // Shows new code in place; "Copied" goes back to "Copy" only when the
    // code changes.
    void setCode(const std::string& code, const std::string& language);

    const std::string& code() const noexcept { return m_code; }
    bool copied() const noexcept { return m_copied; }
    Gtk::Button& copyButton() noexcept { return m_copy; }
    int codeHeight() const noexcept { return m_height; }
    // Bytes of the code in the text view so far.
    std::size_t filledBytes() const noexcept { return m_filled; }

    // At most this many bytes enter the text view at a time.
    static constexpr std::size_t kFillBytes = 64 * 1024;

    // The scroller's height for a code text: lines × 17, clamped to 20…320.
    static int heightFor(const std::string& code);

private:
    void copyClicked();
    // Adds the next piece of the code to the text view; whether more waits.
    bool fillMore();

    std::string m_code;
    bool m_copied = false;
    // Set by the first setCode.
    bool m_shown = false;
    int m_height = 0;
    std::size_t m_filled = 0;
    sigc::connection m_filling;
    Gtk::Box m_header{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Label m_language;
    Gtk::Button m_copy;
    TranscriptCodeScroller m_scroller;
    Gtk::TextView m_view;
};

} // namespace quillet
