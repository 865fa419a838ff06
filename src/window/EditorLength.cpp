#include "window/EditorLength.h"

#include "core/CountedText.h"
#include "core/MarkRuns.h"
#include "window/ClipboardText.h"

#include <gtkmm/widget.h>

#include <algorithm>
#include <memory>
#include <optional>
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
    // The sentence shown while the editor holds a text set with a run of
    // marks it cut, until the editor is emptied; and whether it is cutting.
    std::string standing;
    bool cutting = false;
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

    // Whether the insertion of `text` (`bytes` long) at `at` is refused.
    bool refuses(const Gtk::TextIter& at, const Glib::ustring& text, int bytes)
    {
        if (!inUserAction || restoring) {
            return false;
        }
        if (overlong(text, bytes)) {
            refuse(overlongTypingSentence(longest, static_cast<std::size_t>(buffer->get_char_count()) + text.size()));
            return true;
        }
        if (floodsMarks(at, text)) {
            refuse(markFloodEditSentence());
            return true;
        }
        return false;
    }

    void refuse(const std::string& sentence)
    {
        refusing = true;
        shown = true;
        refused(sentence);
    }

    bool overlong(const Glib::ustring& text, int bytes) const
    {
        const auto length = static_cast<std::size_t>(buffer->get_char_count());
        // A character is a byte at least: most insertions are not counted.
        if (length + static_cast<std::size_t>(bytes) <= longest) {
            return false;
        }
        return length + text.size() > longest;
    }

    // Whether inserting `text` at `at` makes a run of more than
    // kLongestMarkRun characters extending the one before, counting the
    // marks around `at`: a bounded look either side and one pass over the
    // text.
    static bool floodsMarks(const Gtk::TextIter& at, const Glib::ustring& text)
    {
        const std::string_view raw = text.raw();
        if (unicode::holdsMarkFlood(raw)) {
            return true;
        }
        std::size_t leading = 0;
        std::size_t trailing = 0;
        bool allMarks = true;
        for (const char* p = raw.data(); p < raw.data() + raw.size(); p = g_utf8_next_char(p)) {
            if (unicode::extendsCharacter(g_utf8_get_char(p))) {
                ++trailing;
                leading += allMarks ? 1 : 0;
            } else {
                allMarks = false;
                trailing = 0;
            }
        }
        std::size_t before = 0;
        for (Gtk::TextIter p = at;
             before <= unicode::kLongestMarkRun && p.backward_char() && unicode::extendsCharacter(p.get_char());) {
            ++before;
        }
        std::size_t after = 0;
        for (Gtk::TextIter p = at;
             after <= unicode::kLongestMarkRun && !p.is_end() && unicode::extendsCharacter(p.get_char());
             p.forward_char()) {
            ++after;
        }
        if (allMarks) {
            return before + leading + after > unicode::kLongestMarkRun;
        }
        return before + leading > unicode::kLongestMarkRun || trailing + after > unicode::kLongestMarkRun;
    }

    // A text set otherwise than by the reviewer (a stored draft) with a run
    // of marks too long to lay out is put in with the run cut, and says so:
    // a text view lays out such a character whole, for seconds.
    bool cutsStored(const Gtk::TextIter& at, const Glib::ustring& text)
    {
        if (inUserAction || restoring || cutting || !unicode::holdsMarkFlood(text.raw())) {
            return false;
        }
        cutting = true;
        Gtk::TextIter place = at;
        buffer->insert(place, unicode::cutMarkFloods(text.raw()));
        cutting = false;
        showCut();
        return true;
    }

    void showCut()
    {
        standing = storedMarkFloodSentence();
        shown = true;
        refused(standing);
    }

    // A paste taken from the clipboard is refused before it reaches the
    // buffer: it would make the text `after` characters long, or longer
    // than is known when it was not read whole.
    void refusePaste(std::optional<std::size_t> after)
    {
        shown = true;
        refused(after ? overlongEditSentence(longest, *after) : overlongEditSentence(longest));
    }

    void changed()
    {
        if (cutting) {
            return;
        }
        if (!standing.empty() && buffer->get_char_count() == 0) {
            standing.clear();
        }
        if (shown && !refusing && !restoring) {
            shown = !standing.empty();
            refused(standing);
        }
    }
};

// Inserts the whole paste as GTK's paste would: over the selection, at the
// cursor, in one user action, the cursor kept in view.
void insertPaste(LengthGuard& guard, GtkTextView* view, const std::string& text)
{
    auto* buffer = guard.buffer;
    const bool editable = gtk_text_view_get_editable(view);
    buffer->begin_user_action();
    buffer->erase_selection(true, editable);
    buffer->insert_interactive_at_cursor(text, editable);
    buffer->end_user_action();
    gtk_text_view_scroll_mark_onscreen(view, buffer->get_insert()->gobj());
}

// The paste, once read, refused or put in: `kept` characters stay (all but
// the selection it replaces) and it may add `room`.
void pasteRead(const std::weak_ptr<LengthGuard>& held, GtkTextView* view, std::size_t kept, std::size_t room,
               const ClipboardText& paste)
{
    auto guard = held.lock();
    if (!guard) {
        return;
    }
    if (!paste.whole) {
        guard->refusePaste(std::nullopt);
        return;
    }
    // A character starts at every byte but a UTF-8 continuation byte.
    const auto characters
        = static_cast<std::size_t>(std::count_if(paste.bytes.begin(), paste.bytes.end(), [](char byte) {
              return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
          }));
    if (characters > room) {
        guard->refusePaste(kept + characters);
    } else if (g_utf8_validate(paste.bytes.data(), static_cast<gssize>(paste.bytes.size()), nullptr)) {
        insertPaste(*guard, view, paste.bytes);
    }
}

// Ctrl+V, Shift+Insert and the menu's Paste: the paste is read here, a
// bounded part of it, instead of by GTK.
void takePaste(const std::shared_ptr<LengthGuard>& guard, GtkTextView* view)
{
    if (!gtk_text_view_get_editable(view)) {
        return;
    }
    Gtk::TextIter start;
    Gtk::TextIter end;
    guard->buffer->get_selection_bounds(start, end);
    const auto kept
        = static_cast<std::size_t>(guard->buffer->get_char_count() - (end.get_offset() - start.get_offset()));
    const auto room = guard->longest - std::min(guard->longest, kept);
    // The view may be gone by the time the clipboard's owner answers.
    std::shared_ptr<GWeakRef> weakView(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    g_weak_ref_init(weakView.get(), view);
    // Past this many bytes the text is longer than any editor holds, at
    // four bytes to a character at most: it is refused unread.
    readClipboardText(gtk_widget_get_clipboard(GTK_WIDGET(view)), 4 * (guard->longest + 1), nullptr,
                      [held = std::weak_ptr(guard), weakView, kept, room](std::optional<ClipboardText> paste) {
                          auto* object = g_weak_ref_get(weakView.get());
                          if (object == nullptr) {
                              return;
                          }
                          if (paste) {
                              pasteRead(held, GTK_TEXT_VIEW(object), kept, room, *paste);
                          }
                          g_object_unref(object);
                      });
}

} // namespace

namespace {

// "The text is too long to <edit>: this editor holds at most <longest>
// characters, and this would make it <made>."
std::string overlongSentence(const std::string& edit, std::size_t longest, const std::string& made)
{
    return "The text is too long to " + edit + ": this editor holds at most " + groupedNumber(longest)
        + " characters, and this would make it " + made + ".";
}

} // namespace

std::string overlongEditSentence(std::size_t longest, std::size_t length)
{
    return overlongSentence("paste", longest, groupedNumber(length));
}

std::string markFloodEditSentence()
{
    return "The text holds more than " + std::to_string(unicode::kLongestMarkRun)
        + " combining marks in a row on one character; no real text needs that many.";
}

std::string storedMarkFloodSentence()
{
    return "This text held more than " + std::to_string(unicode::kLongestMarkRun)
        + " combining marks in a row on one character; the editor keeps the first "
        + std::to_string(unicode::kLongestMarkRun) + " of them.";
}

std::string overlongTypingSentence(std::size_t longest, std::size_t length)
{
    return overlongSentence("add to", longest, groupedNumber(length));
}

std::string overlongEditSentence(std::size_t longest)
{
    return overlongSentence("paste", longest, "longer");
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
                                        [guard](const Gtk::TextIter& at, const Glib::ustring& text, int bytes) {
                                            if (guard->refuses(at, text, bytes) || guard->cutsStored(at, text)) {
                                                g_signal_stop_emission_by_name(guard->buffer->gobj(), "insert-text");
                                            }
                                        },
                                        owner),
                                    false);
    buffer->signal_changed().connect(sigc::track_obj([guard] { guard->changed(); }, owner));
    // A text set before the editor was made.
    if (unicode::holdsMarkFlood(buffer->get_text().raw())) {
        guard->cutting = true;
        buffer->set_text(unicode::cutMarkFloods(buffer->get_text().raw()));
        guard->cutting = false;
        guard->showCut();
    }
    if (GTK_IS_TEXT_VIEW(owner.gobj())) {
        // Before GTK's own handler, which the handler's stop skips.
        g_signal_connect_data(
            owner.gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer data) {
                takePaste(*static_cast<std::shared_ptr<LengthGuard>*>(data), view);
                g_signal_stop_emission_by_name(view, "paste-clipboard");
            }),
            new std::shared_ptr<LengthGuard>(guard),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<LengthGuard>*>(data); },
            GConnectFlags(0));
    }
}

} // namespace quillet
