#include "window/EditorWrap.h"

#include "window/TextViewLayout.h"

#include <glibmm/main.h>
#include <gtkmm/textbuffer.h>
#include <gtkmm/texttag.h>
#include <gtkmm/texttagtable.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillet {

namespace {

constexpr const char* kUnwrappedTag = "quillet-unwrapped";
constexpr const char* kUnplacedTag = "quillet-unplaced";
// Before the text view's first measure of edited paragraphs in an idle
// (GTK_PRIORITY_RESIZE - 2) and before the frame (GDK_PRIORITY_REDRAW).
constexpr int kBeforeTheFrame = G_PRIORITY_HIGH_IDLE;

Glib::RefPtr<Gtk::TextTag> namedTag(const Glib::RefPtr<Gtk::TextBuffer>& buffer, const char* name,
                                    const std::function<void(Gtk::TextTag&)>& style)
{
    auto table = buffer->get_tag_table();
    if (auto tag = table->lookup(name)) {
        return tag;
    }
    auto tag = Gtk::TextTag::create(name);
    style(*tag);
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

// A view's unwrapped paragraphs and the ones an edit left to lay out.
//
// GTK lays an edited paragraph out twice before it is drawn: once for its
// height (in an idle, or while the view is allocated), a layout it does not
// keep, and once more to draw it. An editor opened on a long paragraph paid
// a third time: the view laid it out when it was realized, at no width, then
// again for the width its allocation gave it. For 64 KiB of one word each
// pass costs tens of milliseconds, and at the opening all fell in one frame.
// So a paragraph left unwrapped is hidden until the view has its width, and
// each such paragraph an edit touched, where the view shows it, is laid out
// once whole before GTK measures it: GTK keeps a layout made for drawing,
// and measures and draws the paragraph on it.
struct Wrapper : std::enable_shared_from_this<Wrapper> {
    Gtk::TextView* view;
    Gtk::TextBuffer* buffer;
    Glib::RefPtr<Gtk::TextTag> unwrapped;
    // Invisible: laid out as nothing, whatever its length.
    Glib::RefPtr<Gtk::TextTag> unplaced;
    // The paragraphs to lay out before the next frame, from the start of
    // `from`'s to `to`'s.
    Glib::RefPtr<Gtk::TextMark> from;
    Glib::RefPtr<Gtk::TextMark> to;
    bool laying = false;
    bool hiding = false;

    // Wraps the paragraph starting at `start` or not, and hides it until
    // the view has its width when it is left unwrapped; true when it is.
    // Its end is found once: a tag changes no character, so the iterators
    // stay valid.
    bool checkParagraph(const Gtk::TextIter& start)
    {
        Gtk::TextIter end = start;
        if (!end.ends_line()) {
            end.forward_to_line_end();
        }
        // The count includes the line break: more than the limit and a
        // break is already too long, without reading the text.
        const bool cheap = static_cast<std::size_t>(start.get_bytes_in_line()) <= kLongestWrappedParagraph + 2
            && paragraphWrapsCheaply(buffer->get_slice(start, end, true).raw());
        if (!tagged(start, end, unwrapped, !cheap)) {
            if (cheap) {
                buffer->remove_tag(unwrapped, start, end);
            } else {
                buffer->apply_tag(unwrapped, start, end);
            }
        }
        if (!cheap && !placed()) {
            buffer->apply_tag(unplaced, start, end);
            hiding = true;
        }
        return !cheap;
    }

    // Checks every paragraph from `first`'s to `last`'s.
    void checkParagraphs(Gtk::TextIter first, const Gtk::TextIter& last)
    {
        const int lastLine = last.get_line();
        first.set_line_offset(0);
        bool anyUnwrapped = false;
        for (int line = first.get_line(); line <= lastLine; ++line) {
            anyUnwrapped = checkParagraph(buffer->get_iter_at_line(line)) || anyUnwrapped;
        }
        if (anyUnwrapped) {
            layOutBeforeTheNextFrame(buffer->get_iter_at_line(first.get_line()), buffer->get_iter_at_line(lastLine));
        }
    }

    // Whether the view has its width: before, any layout is laid out again.
    bool placed() const { return view->get_width() > 0; }

    void layOutBeforeTheNextFrame(const Gtk::TextIter& first, const Gtk::TextIter& last)
    {
        widenPending(first, last);
        layOutBeforeTheNextFrame();
    }

    void widenPending(const Gtk::TextIter& first, const Gtk::TextIter& last)
    {
        if (!from) {
            from = buffer->create_mark(first, true);
            to = buffer->create_mark(last, false);
        } else {
            if (first < from->get_iter()) {
                buffer->move_mark(from, first);
            }
            if (last > to->get_iter()) {
                buffer->move_mark(to, last);
            }
        }
    }

    void layOutBeforeTheNextFrame()
    {
        if (laying) {
            return;
        }
        laying = true;
        if (!placed()) {
            // At the next frames' start, until one finds the view placed.
            view->add_tick_callback(
                [self = shared_from_this()](const Glib::RefPtr<Gdk::FrameClock>&) { return self->layOut(); });
            return;
        }
        // Once the edits of this event are made, before GTK's own idle
        // measure of the edited paragraphs, and before the next frame.
        Glib::signal_idle().connect(sigc::track_obj(
                                        [self = shared_from_this()] {
                                            if (self->layOut()) {
                                                self->laying = false;
                                                self->layOutBeforeTheNextFrame();
                                            }
                                            return false;
                                        },
                                        *view),
                                    kBeforeTheFrame);
    }

    // Shows the hidden paragraphs and lays out each unwrapped one an edit
    // touched that the view shows. False once done.
    bool layOut()
    {
        if (!placed()) {
            return true;
        }
        laying = false;
        if (hiding) {
            hiding = false;
            // Only where it is: a tag removed from text without it still
            // has the view lay that text out anew. Offsets, not iterators:
            // removing a tag invalidates them.
            std::vector<std::pair<int, int>> hidden;
            for (Gtk::TextIter at = buffer->begin(); at.has_tag(unplaced) || at.forward_to_tag_toggle(unplaced);) {
                Gtk::TextIter end = at;
                end.forward_to_tag_toggle(unplaced);
                hidden.emplace_back(at.get_offset(), end.get_offset());
                at = end;
            }
            for (const auto& [start, end] : hidden) {
                buffer->remove_tag(unplaced, buffer->get_iter_at_offset(start), buffer->get_iter_at_offset(end));
            }
        }
        const int first = from->get_iter().get_line();
        const int last = to->get_iter().get_line();
        buffer->delete_mark(from);
        buffer->delete_mark(to);
        from.reset();
        to.reset();
        Gdk::Rectangle shown;
        view->get_visible_rect(shown);
        for (int line = first; line <= last; ++line) {
            auto start = buffer->get_iter_at_line(line);
            if (!start.has_tag(unwrapped)) {
                continue;
            }
            int y = 0;
            int height = 0;
            view->get_line_yrange(start, y, height);
            if (y >= shown.get_y() + shown.get_height()) {
                break;
            }
            if (y + height >= shown.get_y()) {
                // The view keeps the layout it makes for a location.
                Gdk::Rectangle location;
                view->get_iter_location(start, location);
            }
        }
        return false;
    }
};

} // namespace

bool paragraphWrapsCheaply(std::string_view paragraph)
{
    if (paragraph.size() > kLongestWrappedParagraph) {
        return false;
    }
    std::size_t run = 0;
    std::size_t inLongRuns = 0;
    const auto endRun = [&] {
        if (run > kLongestShortRun) {
            inLongRuns += run;
        }
        run = 0;
    };
    for (const char c : paragraph) {
        if (c == ' ' || c == '\t') {
            endRun();
        } else if (++run > kLongestWrappedRun) {
            return false;
        }
    }
    endRun();
    return inLongRuns <= kMostBytesInLongRuns;
}

void wrapWhileCheap(Gtk::TextView& view)
{
    view.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    Glib::RefPtr<Gtk::TextBuffer> buffer = view.get_buffer();
    auto wrapper = std::make_shared<Wrapper>();
    wrapper->view = &view;
    wrapper->buffer = buffer.get();
    wrapper->unwrapped
        = namedTag(buffer, kUnwrappedTag, [](Gtk::TextTag& tag) { tag.property_wrap_mode() = Gtk::WrapMode::NONE; });
    wrapper->unplaced = namedTag(buffer, kUnplacedTag, [](Gtk::TextTag& tag) { tag.property_invisible() = true; });
    wrapper->checkParagraphs(buffer->begin(), buffer->end());
    // After GTK's own handlers, whose iterators now point past the
    // inserted text or at the erased text's place.
    buffer->signal_insert().connect(sigc::track_obj(
                                        [wrapper](const Gtk::TextIter& end, const Glib::ustring& text, int) {
                                            Gtk::TextIter start = end;
                                            start.backward_chars(static_cast<int>(text.size()));
                                            wrapper->checkParagraphs(start, end);
                                        },
                                        view),
                                    true);
    buffer->signal_erase().connect(
        sigc::track_obj(
            [wrapper](const Gtk::TextIter& start, const Gtk::TextIter&) { wrapper->checkParagraphs(start, start); },
            view),
        true);
}

void setUpEditor(Gtk::TextView& view, Gtk::ScrolledWindow& scroller, EditorRefusal refused)
{
    // First, so that a refused insertion reaches no other handler.
    refuseOverlongEdits(view, view.get_buffer(), std::move(refused));
    wrapWhileCheap(view);
    layOutEditsBeforeDrawing(view);
    scroller.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scroller.set_child(view);
}

bool paragraphUnwrapped(Gtk::TextView& view, int line)
{
    auto buffer = view.get_buffer();
    auto tag = buffer->get_tag_table()->lookup(kUnwrappedTag);
    return tag && buffer->get_iter_at_line(line).has_tag(tag);
}

} // namespace quillet
