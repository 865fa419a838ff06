#pragma once

#include <gtkmm/textbuffer.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillet {

// The most characters an editor holds after an edit of the reviewer's: a
// comment on GitHub holds 65,536, and the engine takes requests of at most
// 64 KiB, so nothing longer can be saved or posted. Nor can it be laid out
// in a frame: measured by bench_sheet_bodies (the reply's and the summary's
// editors, two cores), pasting one paragraph of 64 KiB held the main loop
// 11 to 75 ms over an empty editor's; of 96 KiB 80 ms on a quiet machine
// but 0.4 to 3.4 s on a loaded one; of 128 KiB 121 ms quiet; of 1 MiB 0.9 s
// quiet and 3.8 to 21 s loaded. A log of short lines costs far less (under
// 100 ms up to 256 KiB), but the paragraph a paste makes can be any length.
constexpr std::size_t kLongestEditorText = 65536;

// Shows the sentence saying why an edit was refused near the editor, or,
// given an empty one, takes it down: the text has changed since.
using EditorRefusal = std::function<void(const std::string& sentence)>;

// Refuses whole each edit of the reviewer's (typing, a paste, a drop: an
// insertion made in a user action of `buffer`) that would make the text
// longer than `longest` characters, or put more than 30 combining marks in
// a row on one character: nothing is inserted, a selection the edit
// replaced is put back, and `refused` is given a sentence saying why.
// When `owner` is the buffer's text view, its pastes are read here, no
// further than the text has room for.
// Text set otherwise (a stored draft loaded into the editor) is kept
// whatever its length, but each run of more than 30 marks in it is cut to
// 30 and `refused` is given storedMarkFloodSentence, shown until the editor
// is emptied. The handlers live as long as `owner`.
void refuseOverlongEdits(Gtk::Widget& owner, const Glib::RefPtr<Gtk::TextBuffer>& buffer, EditorRefusal refused,
                         std::size_t longest = kLongestEditorText);

// The sentence an editor's last refused edit left, which its sheet shows in
// place of its own error until the text changes.
class EditRefusal {
public:
    // The `refused` to give setUpEditor: keeps the sentence, then calls
    // `show` to show it or take it down.
    EditorRefusal keeper(std::function<void()> show)
    {
        return [this, show = std::move(show)](const std::string& sentence) {
            m_sentence = sentence;
            show();
        };
    }
    // The sentence while there is one, else `error`.
    std::optional<std::string> over(std::optional<std::string> error) const
    {
        return m_sentence.empty() ? std::move(error) : std::optional(m_sentence);
    }

private:
    std::string m_sentence;
};

// The sentence for an edit that would put more than 30 combining marks in a
// row on one character.
std::string markFloodEditSentence();
// The sentence an editor shows while it holds a text it was given with such
// a run, which it cut to 30 marks: laid out whole, one such character held
// the main loop for seconds.
std::string storedMarkFloodSentence();

// "The text is too long to paste: …", for a text that would be `length`
// characters long in an editor holding at most `longest`.
std::string overlongEditSentence(std::size_t longest, std::size_t length);
// The same for a paste refused before all of it was read.
std::string overlongEditSentence(std::size_t longest);
// "The text is too long to add to: …", for typing (or a drop) that would
// make the text `length` characters long: pastes are refused before they
// reach the buffer, so what the buffer refuses is the reviewer's typing.
std::string overlongTypingSentence(std::size_t longest, std::size_t length);

} // namespace quillet
