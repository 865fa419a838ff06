#pragma once

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <cstddef>
#include <string_view>

namespace quillet {

// Pango's line breaking grows with the square of an unbroken run's length,
// and a text view lays out a paragraph whole: one long paragraph in a
// wrapping editor (a pasted blob, a draft an agent saved) held the main
// loop for seconds to minutes. Measured under Xvfb on busy cores, a run of
// 256 bytes and a paragraph of 2 KiB wrap in a few milliseconds; each
// unwrapped paragraph costs about the same at any length.
constexpr std::size_t kLongestWrappedRun = 256;
constexpr std::size_t kLongestWrappedParagraph = 2048;

// Whether `paragraph` (one line of the buffer, no line break) is laid out
// cheaply when wrapped: short, with no long run between spaces or tabs.
bool paragraphWrapsCheaply(std::string_view paragraph);

// Has `view` wrap by words every paragraph it can lay out cheaply and leave
// the rest on one line (its scroller scrolls sideways), checking each
// paragraph an edit touches as it is made. The text itself is never
// changed: a tag, not a break, keeps a paragraph whole. Each paragraph left
// on one line is laid out once for an edit or an opening, not once for each
// pass GTK makes sizing and drawing the view: until the view has its width
// such a paragraph is hidden, and once an edit's changes are made it is laid
// out before GTK measures it. The view's scroller needs a horizontal policy
// other than NEVER.
void wrapWhileCheap(Gtk::TextView& view);

// Makes `view` an editor of texts of any shape inside `scroller`: wraps
// what it can lay out cheaply (wrapWhileCheap), lays out edits before they
// are drawn (layOutEditsBeforeDrawing), and has `scroller` scroll both
// ways, sideways for a paragraph too long to wrap.
void setUpEditor(Gtk::TextView& view, Gtk::ScrolledWindow& scroller);

// Whether the paragraph holding `line` is left unwrapped (for tests).
bool paragraphUnwrapped(Gtk::TextView& view, int line);

} // namespace quillet
