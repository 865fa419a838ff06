#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace quillet {

// The look shared by the write sheets (draft rows, the bordered text
// editors, the success mark), installed once per display. Colours derive
// from the theme's text colour, so light and dark read alike.
void installSheetStyle();

// A managed label of plain text (never markup), leading-aligned and wrapped
// to the sheet's width.
Gtk::Label* sheetText(const std::string& text, const char* cssClass = nullptr);

// Wraps `label` like sheetText does.
void wrapToSheet(Gtk::Label& label);

// A managed row of a themed icon and a text.
Gtk::Box* labelledIcon(const char* iconName, const std::string& text, const char* cssClass = nullptr);

} // namespace quillet
