#include "window/EditorWrap.h"

#include <gtkmm/textbuffer.h>
#include <gtkmm/texttag.h>
#include <gtkmm/texttagtable.h>

namespace quillet {

namespace {

constexpr const char* kUnwrappedTag = "quillet-unwrapped";

Glib::RefPtr<Gtk::TextTag> unwrappedTag(const Glib::RefPtr<Gtk::TextBuffer>& buffer)
{
    auto table = buffer->get_tag_table();
    if (auto tag = table->lookup(kUnwrappedTag)) {
        return tag;
    }
    auto tag = Gtk::TextTag::create(kUnwrappedTag);
    tag->property_wrap_mode() = Gtk::WrapMode::NONE;
    table->add(tag);
    return tag;
}

// Whether every character of [start, end) carries `tag` (wanted) or none
// does (not wanted): a tag applied or removed again still makes the view
// lay the paragraph out anew.
bool tagged(const Gtk::TextIter& start, const Gtk::TextIter& end, const Glib::RefPtr<Gtk::TextTag>& tag, bool wanted)
{
    if (start.has_tag(tag) != wanted) {
        return false;
    }
    Gtk::TextIter toggle = start;
    return !toggle.forward_to_tag_toggle(tag) || toggle >= end;
}

void checkParagraph(Gtk::TextBuffer& buffer, const Glib::RefPtr<Gtk::TextTag>& tag, const Gtk::TextIter& start)
{
    Gtk::TextIter end = start;
    if (!end.ends_line()) {
        end.forward_to_line_end();
    }
    // The count includes the line break: more than the limit and a break
    // is already too long, without reading the text.
    const bool cheap = static_cast<std::size_t>(start.get_bytes_in_line()) <= kLongestWrappedParagraph + 2
        && paragraphWrapsCheaply(buffer.get_slice(start, end, true).raw());
    if (tagged(start, end, tag, !cheap)) {
        return;
    }
    if (cheap) {
        buffer.remove_tag(tag, start, end);
    } else {
        buffer.apply_tag(tag, start, end);
    }
}

// Checks every paragraph from `from`'s to `to`'s.
void checkParagraphs(Gtk::TextBuffer& buffer, const Glib::RefPtr<Gtk::TextTag>& tag, Gtk::TextIter from,
                     const Gtk::TextIter& to)
{
    const int last = to.get_line();
    from.set_line_offset(0);
    // Lines are counted, not iterators kept: applying a tag invalidates them.
    for (int line = from.get_line(); line <= last; ++line) {
        checkParagraph(buffer, tag, buffer.get_iter_at_line(line));
    }
}

} // namespace

bool paragraphWrapsCheaply(std::string_view paragraph)
{
    if (paragraph.size() > kLongestWrappedParagraph) {
        return false;
    }
    std::size_t run = 0;
    for (const char c : paragraph) {
        if (c == ' ' || c == '\t') {
            run = 0;
        } else if (++run > kLongestWrappedRun) {
            return false;
        }
    }
    return true;
}

void wrapWhileCheap(Gtk::TextView& view)
{
    view.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    Glib::RefPtr<Gtk::TextBuffer> buffer = view.get_buffer();
    auto tag = unwrappedTag(buffer);
    checkParagraphs(*buffer, tag, buffer->begin(), buffer->end());
    // After GTK's own handlers, whose iterators now point past the
    // inserted text or at the erased text's place.
    Gtk::TextBuffer* held = buffer.get();
    buffer->signal_insert().connect(sigc::track_obj(
                                        [held, tag](const Gtk::TextIter& end, const Glib::ustring& text, int) {
                                            Gtk::TextIter start = end;
                                            start.backward_chars(static_cast<int>(text.size()));
                                            checkParagraphs(*held, tag, start, end);
                                        },
                                        view),
                                    true);
    buffer->signal_erase().connect(
        sigc::track_obj([held, tag](const Gtk::TextIter& start,
                                    const Gtk::TextIter&) { checkParagraphs(*held, tag, start, start); },
                        view),
        true);
}

bool paragraphUnwrapped(Gtk::TextView& view, int line)
{
    auto buffer = view.get_buffer();
    auto tag = buffer->get_tag_table()->lookup(kUnwrappedTag);
    return tag && buffer->get_iter_at_line(line).has_tag(tag);
}

} // namespace quillet
