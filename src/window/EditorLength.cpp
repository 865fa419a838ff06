#include "window/EditorLength.h"

#include "core/CountedText.h"

#include <gtkmm/widget.h>

#include <memory>
#include <utility>
#include <vector>

namespace quillet {

namespace {

// One buffer's user action in progress and what it erased.
struct LengthGuard {
    Gtk::TextBuffer* buffer;
    EditorRefusal refused;
    std::size_t longest;
    bool inUserAction = false;
    // An insertion of this user action was refused: what it erased goes
    // back once it ends.
    bool refusing = false;
    bool restoring = false;
    // A refusal is shown until the text changes.
    bool shown = false;
    // Where each range the user action erased began, and its text.
    std::vector<std::pair<int, Glib::ustring>> erased;

    void userActionBegan()
    {
        inUserAction = true;
        refusing = false;
        erased.clear();
    }

    // Before the action's end reaches the undo history: what is put back
    // is undone with the rest of the action.
    void userActionEnded()
    {
        inUserAction = false;
        if (refusing) {
            restoring = true;
            for (auto range = erased.rbegin(); range != erased.rend(); ++range) {
                buffer->insert(buffer->get_iter_at_offset(range->first), range->second);
            }
            if (!erased.empty()) {
                const auto& [offset, text] = erased.front();
                buffer->select_range(buffer->get_iter_at_offset(offset),
                                     buffer->get_iter_at_offset(offset + static_cast<int>(text.size())));
            }
            restoring = false;
        }
        refusing = false;
        erased.clear();
    }

    void erasing(const Gtk::TextIter& start, const Gtk::TextIter& end)
    {
        if (inUserAction && !restoring) {
            erased.emplace_back(start.get_offset(), buffer->get_text(start, end, true));
        }
    }

    // Whether the insertion of `text` (`bytes` long) is refused.
    bool refuses(const Glib::ustring& text, int bytes)
    {
        if (!inUserAction || restoring) {
            return false;
        }
        const auto length = static_cast<std::size_t>(buffer->get_char_count());
        // A character is a byte at least: most insertions are not counted.
        if (length + static_cast<std::size_t>(bytes) <= longest) {
            return false;
        }
        const std::size_t after = length + text.size();
        if (after <= longest) {
            return false;
        }
        refusing = true;
        shown = true;
        refused(overlongEditSentence(longest, after));
        return true;
    }

    void changed()
    {
        if (shown && !refusing && !restoring) {
            shown = false;
            refused("");
        }
    }
};

} // namespace

std::string overlongEditSentence(std::size_t longest, std::size_t length)
{
    return "The text is too long to paste: this editor holds at most " + groupedNumber(longest)
        + " characters, and this would make it " + groupedNumber(length) + ".";
}

void refuseOverlongEdits(Gtk::Widget& owner, const Glib::RefPtr<Gtk::TextBuffer>& buffer, EditorRefusal refused,
                         std::size_t longest)
{
    auto guard = std::make_shared<LengthGuard>();
    guard->buffer = buffer.get();
    guard->refused = std::move(refused);
    guard->longest = longest;
    buffer->signal_begin_user_action().connect(sigc::track_obj([guard] { guard->userActionBegan(); }, owner));
    buffer->signal_end_user_action().connect(sigc::track_obj([guard] { guard->userActionEnded(); }, owner), false);
    buffer->signal_erase().connect(
        sigc::track_obj([guard](const Gtk::TextIter& start, const Gtk::TextIter& end) { guard->erasing(start, end); },
                        owner),
        false);
    // Before GTK's own handler, which inserts the text: stopping the
    // emission keeps it out, and out of the undo history.
    buffer->signal_insert().connect(sigc::track_obj(
                                        [guard](const Gtk::TextIter&, const Glib::ustring& text, int bytes) {
                                            if (guard->refuses(text, bytes)) {
                                                g_signal_stop_emission_by_name(guard->buffer->gobj(), "insert-text");
                                            }
                                        },
                                        owner),
                                    false);
    buffer->signal_changed().connect(sigc::track_obj([guard] { guard->changed(); }, owner));
}

} // namespace quillet
