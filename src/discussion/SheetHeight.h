#pragma once

#include <gtkmm/window.h>

#include <algorithm>

namespace quillet {

// Where a sheet's one write to GitHub stands.
enum class SheetPhase { writing, sending, done, uncertain };

// The height of a sheet that writes to GitHub. From one phase to the next
// it keeps the height it had: shrinking under the pointer would move Close
// away from where the button that sent the write was, and the room left
// goes to the content above the buttons. While the text is written the
// sheet follows it instead: a long paste replaced by one line, or a refused
// edit's sentence taken down, leaves no room behind.
class SheetHeight {
public:
    SheetHeight(Gtk::Window& sheet, int width, int minimumHeight)
        : m_sheet(sheet)
        , m_width(width)
        , m_minimumHeight(minimumHeight)
    {
        m_sheet.set_size_request(m_width, m_minimumHeight);
    }

    // At each change of the sheet's model.
    void phaseIs(SheetPhase phase)
    {
        // A sheet destroyed with its review window still hears its model
        // until it is let go, and has no height left to keep.
        if (phase != m_phase && m_sheet.gobj() && m_sheet.get_height() > 0) {
            m_sheet.set_size_request(m_width, std::max(m_minimumHeight, m_sheet.get_height()));
        }
        m_phase = phase;
    }

    // The reviewer changed the text.
    void textEdited() { m_sheet.set_size_request(m_width, m_minimumHeight); }

private:
    Gtk::Window& m_sheet;
    const int m_width;
    const int m_minimumHeight;
    SheetPhase m_phase = SheetPhase::writing;
};

} // namespace quillet
