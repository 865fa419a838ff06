#pragma once

#include "window/EditorLength.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <cstddef>
#include <string_view>

namespace quillet {

// Pango's line breaking grows with the square of an unbroken run's length,
// and a text view lays out a paragraph whole: one long paragraph in a
// wrapping editor (a pasted blob, a draft an agent saved) held the main
// loop for seconds to minutes. Measured by bench_editor_wrap (a view 560 px
// wide, two busy cores), wrapping prose, code or ideographs costs about
// twice the same paragraph on one line: 8 ms for 16 KiB, 17 to 19 ms for
// 32 KiB, but 105 ms for 64 KiB. A run wider than a line costs more: one
// word of 2 KiB 5 ms, of 4 KiB 15 ms, of 16 KiB 375 ms; one run of 2 KiB in
// 16 KiB of prose 11 ms; but each run wider than a line makes the view break
// it by characters, at a cost that grows with the paragraph, so 16 KiB of
// runs of 128 or 256 bytes take 33 and 42 ms where runs of 64 take 8 ms.
// An editor wraps a paragraph up to 16 KiB whose runs hold at most 256
// bytes, of which at most 2 KiB are in runs longer than 64 bytes: each such
// paragraph lays out in about 12 ms or less. Every other paragraph costs
// about the same at any length unwrapped.
constexpr std::size_t kLongestWrappedRun = 256;
constexpr std::size_t kLongestWrappedParagraph = 16384;
constexpr std::size_t kLongestShortRun = 64;
constexpr std::size_t kMostBytesInLongRuns = 2048;

// Whether `paragraph` (one line of the buffer, no line break) is laid out
// cheaply when wrapped: not too long, with no long run between spaces or
// tabs and few runs wider than a line.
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
// are drawn (layOutEditsBeforeDrawing), has `scroller` scroll both ways,
// sideways for a paragraph too long to wrap, and refuses an edit of the
// reviewer's that would make the text too long to lay out in a frame
// (refuseOverlongEdits), telling why through `refused`.
void setUpEditor(Gtk::TextView& view, Gtk::ScrolledWindow& scroller, EditorRefusal refused);

// Whether the paragraph holding `line` is left unwrapped (for tests).
bool paragraphUnwrapped(Gtk::TextView& view, int line);

} // namespace quillet
