/*
 * Gives the agent's widgets their look in two ways: one style sheet, whose classes widgets take up
 * by name, and Pango attributes set straight on a label. The two label functions each hand over a
 * whole new attribute list, and a label holds one list, so on the same label the later call undoes
 * the earlier one.
 */
#include "agent/AgentStyle.h"

#include "window/StyleSheet.h"

#include <pangomm/attrlist.h>

namespace quillet {

namespace {

// The send button comes out round because its radius of 14px is half of its 28px minimum sides.
// The transparent textview rules let the background of the box around them show through.
constexpr const char* kAgentStyle = R"css(
.transcript-caption { font-size: 0.85em; }
.transcript-caption-2 { font-size: 0.78em; }
.transcript-strong { font-weight: bold; }
.transcript-code { padding: 10px; border-radius: 6px; background-color: alpha(@theme_bg_color, 0.7); border: 1px solid alpha(currentColor, 0.08); }
.transcript-code textview, .transcript-code textview text { background-color: transparent; font-family: monospace; font-size: 0.85em; }
.transcript-code button { padding: 0 6px; min-height: 20px; }
.transcript-quote-bar { min-width: 3px; background-color: alpha(currentColor, 0.3); border-radius: 1px; }
.transcript-table-cell { padding: 8px; border-bottom: 1px solid alpha(currentColor, 0.12); }
.transcript-table-head { background-color: alpha(currentColor, 0.12); }
.transcript-table-zebra { background-color: alpha(currentColor, 0.04); }
.transcript-image-placeholder { min-height: 50px; }
.agent-question { padding: 10px; border-radius: 6px; background-color: alpha(currentColor, 0.07); }
.agent-question label > selection, .transcript-text label > selection { background-color: alpha(@theme_selected_bg_color, 0.35); color: inherit; }
.agent-permission { padding: 10px; border-radius: 6px; background-color: alpha(@warning_color, 0.12); }
.agent-error { color: @status_error_text; }
.agent-message-box { padding: 10px; border-radius: 14px; background-color: @theme_base_color; border: 1px solid alpha(currentColor, 0.12); box-shadow: 0 2px 5px alpha(black, 0.06); }
.agent-message-box.focused { border-color: alpha(@theme_selected_bg_color, 0.6); }
.agent-message-box textview, .agent-message-box textview text { background-color: transparent; }
.agent-selection-chip { padding: 7px; border-radius: 7px; background-color: alpha(currentColor, 0.06); }
.agent-send { min-width: 28px; min-height: 28px; padding: 0; border-radius: 14px; background-image: none; background-color: @theme_fg_color; color: @theme_base_color; box-shadow: none; border: none; }
.agent-send:disabled { background-color: alpha(currentColor, 0.12); color: alpha(currentColor, 0.5); }
.agent-menu-heading { font-weight: bold; font-size: 0.85em; padding: 6px 10px 2px 10px; }
.agent-menu-note { font-size: 0.85em; padding: 4px 10px; }
.agent-menu-row { padding: 4px 10px; }
)css";

} // namespace

void installAgentStyle()
{
    // Each AgentSettingMenu comes through here as it is built, so this runs many times in one
    // process.
    installStyleSheet(kAgentStyle);
}

void setWeightAndScale(Gtk::Label& label, Pango::Weight weight, double scale)
{
    Pango::AttrList attributes;
    // The scale multiplies the font size: 0.85 on a 10 pt font gives 8.5 pt. Neither attribute is
    // given a range, so both cover the whole text.
    auto size = Pango::Attribute::create_attr_scale(scale);
    attributes.insert(size);
    auto bold = Pango::Attribute::create_attr_weight(weight);
    attributes.insert(bold);
    label.set_attributes(attributes);
}

void breakWithoutHyphens(Gtk::Label& label)
{
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(label.gobj(), attributes);
    // The label holds a reference of its own; this gives up the one from pango_attr_list_new.
    pango_attr_list_unref(attributes);
}

} // namespace quillet
