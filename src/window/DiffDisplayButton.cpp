/*
 * Puts the diff display settings in a popover under a menu button. The form is built at its first
 * use, and two tables of field names and member pointers drive most of its rows. Values flow both
 * ways: refresh() copies the model's settings into the controls, and a control's handler passes
 * its new value back to the model. Drop-downs work with positions, not text, so the order of the
 * value lists ties label, selection and stored value together.
 */
#include "window/DiffDisplayButton.h"

#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"

#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/stringlist.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace quillet {

namespace {

// A string setting picked from a list. The member pointer lets one loop and one handler serve all
// of these settings; `field` must also be a key of valueTable(), or building the form throws.
struct TextOptionRow {
    const char* field;
    const char* title;
    std::string NativeDiffDisplay::*member;
};

const TextOptionRow kTextOptions[] = {
    {"syntaxTheme", "Syntax theme", &NativeDiffDisplay::syntaxTheme},
    {"font", "Font", &NativeDiffDisplay::font},
    // The font size sits here in the form; it is built separately.
    {"lineSpacing", "Line spacing", &NativeDiffDisplay::lineSpacing},
    {"indicators", "Indicators", &NativeDiffDisplay::indicators},
    {"inlineDiff", "Inline highlights", &NativeDiffDisplay::inlineDiff},
};

// An on/off setting. It needs no value list, so `field` only serves to find the switch again in
// toggle().
struct FlagOptionRow {
    const char* field;
    const char* title;
    bool NativeDiffDisplay::*member;
};

const FlagOptionRow kFlagOptions[] = {
    {"backgrounds", "Change backgrounds", &NativeDiffDisplay::backgrounds},
    {"wrap", "Wrap lines", &NativeDiffDisplay::wrap},
    {"lineNumbers", "Line numbers", &NativeDiffDisplay::lineNumbers},
    {"ligatures", "Ligatures", &NativeDiffDisplay::ligatures},
    {"minimizeComments", "Minimize comments", &NativeDiffDisplay::minimizeComments},
};

// The values offered for each field, in drop-down order. A selected position is used directly as
// an index into these lists, so labels and values must come from the same order.
const std::map<std::string, std::vector<std::string>>& valueTable()
{
    static const std::map<std::string, std::vector<std::string>> table = {
        {"syntaxTheme", {"pierre", "github", "minimal"}},
        {"font", {"system", "menlo", "monaco"}},
        {"fontSize", {"10", "11", "12", "13", "14", "15", "16"}},
        {"lineSpacing", {"compact", "normal", "spacious"}},
        {"indicators", {"classic", "bars", "none"}},
        {"inlineDiff", {"word", "word-alt", "char", "none"}},
    };
    return table;
}

// Each word upper-cased at its first letter, words split at "-".
std::string capitalised(const std::string& value)
{
    std::string result = value;
    bool wordStart = true;
    // Only ASCII lower-case letters change and the hyphen stays: "word-alt" becomes "Word-Alt".
    for (char& c : result) {
        if (wordStart && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        wordStart = c == '-';
    }
    return result;
}

// Position of `value` among the offered ones; a value set outside them (kept
// as set at run time) selects nothing.
guint positionOf(const std::vector<std::string>& values, const std::string& value)
{
    const auto found = std::find(values.begin(), values.end(), value);
    return found == values.end() ? GTK_INVALID_LIST_POSITION : static_cast<guint>(found - values.begin());
}

Gtk::Label* formLabel(const char* text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_hexpand(true);
    return label;
}

} // namespace

DiffDisplayButton::DiffDisplayButton(std::shared_ptr<ReviewModel> review) : m_review(std::move(review))
{
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    content->append(*iconImage("preferences-desktop-appearance-symbolic"));
    content->append(*Gtk::make_managed<Gtk::Label>("Display"));
    gtk_menu_button_set_child(gobj(), GTK_WIDGET(content->gobj()));
    set_tooltip_text("Change diff display, fonts, and whitespace settings");
    setAccessibleLabel(*this, "Display");

    set_popover(m_popover);
    set_create_popup_func([this] { ensureForm(); });
    // A popover opened by other means than the button still gets its form.
    m_popover.signal_show().connect([this] { ensureForm(); }, false);

    // One slot serves the model's changes and those of the commit ranges. It returns at once until
    // the form exists, so changes before the first opening cost next to nothing.
    const auto refresh = sigc::mem_fun(*this, &DiffDisplayButton::refresh);
    m_review->observe(ReviewConcern::display | ReviewConcern::status, *this, refresh);
    // The whitespace switch waits for a commit range that is loading.
    m_review->ranges()->signalChanged().connect(refresh);
}

void DiffDisplayButton::ensureForm()
{
    if (m_formBuilt) {
        return;
    }
    // Set before the closing refresh(), which returns early while this is false and would leave
    // the new controls unfilled. Later calls stop at the test above, so rows and handlers are
    // added once.
    m_formBuilt = true;
    buildForm();
    m_popover.set_child(m_form);
    refresh();
}

bool DiffDisplayButton::presented() const
{
    return m_popover.get_visible();
}

// The reference stays valid after the call because the table is static. An unknown field throws
// instead of giving an empty list.
const std::vector<std::string>& DiffDisplayButton::offeredValues(const std::string& field)
{
    const auto found = valueTable().find(field);
    if (found == valueTable().end()) {
        throw std::out_of_range("no display option " + field);
    }
    return found->second;
}

// Makes the text shown for a value, "13 pt" for "13" and "Compact" for "compact"; the model is
// given the raw value, not this label.
std::string DiffDisplayButton::optionLabel(const std::string& field, const std::string& value)
{
    return field == "fontSize" ? value + " pt" : capitalised(value);
}

void DiffDisplayButton::buildForm()
{
    m_form.add_css_class("display-options");
    m_form.set_margin(20);
    m_form.set_size_request(330, -1);

    auto* pickers = Gtk::make_managed<Gtk::Grid>();
    pickers->set_row_spacing(8);
    pickers->set_column_spacing(12);
    int row = 0;
    // Adds a labelled drop-down in the next grid row. Its labels are made in the order of
    // offeredValues(), so position n in the list stands for value n.
    auto addPicker = [&](const std::string& field, const char* title) {
        std::vector<Glib::ustring> labels;
        for (const auto& value : offeredValues(field)) {
            labels.emplace_back(optionLabel(field, value));
        }
        auto* dropDown = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(labels));
        setAccessibleLabel(*dropDown, title);
        dropDown->set_size_request(150, -1);
        pickers->attach(*formLabel(title), 0, row);
        pickers->attach(*dropDown, 1, row);
        ++row;
        return dropDown;
    };
    for (const auto& option : kTextOptions) {
        m_pickers.push_back(TextPicker{option.field, option.member, addPicker(option.field, option.title)});
        // The font size is a number in the settings and cannot go through a string member pointer.
        // Its row is inserted here, right after the font's, and kept apart in m_fontSize.
        if (std::string(option.field) == "font") {
            m_fontSize = addPicker("fontSize", "Font size");
        }
    }
    m_form.append(*pickers);

    auto* switches = Gtk::make_managed<Gtk::Grid>();
    switches->set_row_spacing(8);
    switches->set_column_spacing(12);
    // The switches have a grid of their own, so the count starts over; addSwitch advances this
    // same variable by reference.
    row = 0;
    auto addSwitch = [&](const char* title, Gtk::Switch& control) {
        control.set_halign(Gtk::Align::END);
        control.set_valign(Gtk::Align::CENTER);
        setAccessibleLabel(control, title);
        switches->attach(*formLabel(title), 0, row);
        switches->attach(control, 1, row);
        ++row;
    };
    for (const auto& option : kFlagOptions) {
        auto* control = Gtk::make_managed<Gtk::Switch>();
        addSwitch(option.title, *control);
        m_switches.push_back(FlagSwitch{option.field, option.member, control});
    }
    addSwitch("Hide whitespace changes", m_hideWhitespace);
    m_form.append(*switches);

    m_whitespaceNote.add_css_class("caption");
    m_whitespaceNote.add_css_class("dim-label");
    m_whitespaceNote.set_wrap(true);
    m_whitespaceNote.set_xalign(0);
    m_whitespaceNote.set_max_width_chars(40);
    m_form.append(m_whitespaceNote);

    m_reset.set_halign(Gtk::Align::START);
    m_form.append(m_reset);

    // Every handler ignores the changes refresh() makes itself.
    for (const auto& picker : m_pickers) {
        // The lambda holds a copy of the entry, so it depends neither on the loop's reference nor
        // on where m_pickers keeps its elements.
        picker.dropDown->property_selected().signal_changed().connect([this, picker] { pickerChanged(picker); });
    }
    m_fontSize->property_selected().signal_changed().connect([this] { fontSizeChanged(); });
    for (const auto& flag : m_switches) {
        flag.control->property_active().signal_changed().connect([this, flag] { switchChanged(flag); });
    }
    m_hideWhitespace.property_active().signal_changed().connect([this] { hideWhitespaceChanged(); });
    m_reset.signal_clicked().connect([this] { resetButtonTapped(); });
}

// Builds the form first, so that a caller gets a switch already filled from the model and
// connected to its handler.
Gtk::Switch& DiffDisplayButton::hideWhitespaceSwitch()
{
    ensureForm();
    return m_hideWhitespace;
}

Gtk::Label& DiffDisplayButton::whitespaceNote()
{
    ensureForm();
    return m_whitespaceNote;
}

Gtk::Button& DiffDisplayButton::resetButton()
{
    ensureForm();
    return m_reset;
}

Gtk::DropDown& DiffDisplayButton::picker(const std::string& field)
{
    ensureForm();
    if (field == "fontSize") {
        return *m_fontSize;
    }
    for (const auto& picker : m_pickers) {
        if (picker.field == field) {
            return *picker.dropDown;
        }
    }
    throw std::out_of_range("no display picker " + field);
}

// Finds only the switches made from kFlagOptions; the whitespace switch is not among them and
// comes from hideWhitespaceSwitch().
Gtk::Switch& DiffDisplayButton::toggle(const std::string& field)
{
    ensureForm();
    for (const auto& flag : m_switches) {
        if (flag.field == field) {
            return *flag.control;
        }
    }
    throw std::out_of_range("no display switch " + field);
}

void DiffDisplayButton::refresh()
{
    // Nothing but the form shows the model; an unbuilt form reads it when made.
    if (!m_formBuilt) {
        return;
    }
    // Each control's handler writes the model's value back with its own
    // field set from the control, which is the model's too: the preferences
    // drop it. A value not offered selects nothing and is not written.
    const NativeDiffDisplay display = m_review->diffDisplay();
    for (const auto& picker : m_pickers) {
        picker.dropDown->set_selected(positionOf(offeredValues(picker.field), display.*picker.member));
    }
    // The size is matched as text: 13 becomes "13" and selects position 3, while 20 is not offered
    // and selects nothing.
    m_fontSize->set_selected(positionOf(offeredValues("fontSize"), std::to_string(display.fontSize)));
    for (const auto& flag : m_switches) {
        flag.control->set_active(display.*flag.member);
    }
    m_hideWhitespace.set_active(m_review->hideWhitespace());
    m_hideWhitespace.set_sensitive(!m_review->busy() && !m_review->ranges()->loading());
    // The note follows the value held in the preferences, read separately from the model's
    // hideWhitespace() that sets the switch.
    m_whitespaceNote.set_visible(m_review->preferences()->value().hideWhitespace);
}

void DiffDisplayButton::pickerChanged(const TextPicker& picker)
{
    const auto& values = offeredValues(picker.field);
    const guint position = picker.dropDown->get_selected();
    // With nothing selected the position is GTK_INVALID_LIST_POSITION, the largest guint, so this
    // one test covers that case too and the model keeps its value.
    if (position >= values.size()) {
        return;
    }
    // Starts from the model's current settings, so that writing one field back leaves the others
    // as they are.
    NativeDiffDisplay display = m_review->diffDisplay();
    display.*picker.member = values[position];
    m_review->setDiffDisplay(display);
}

void DiffDisplayButton::fontSizeChanged()
{
    const guint position = m_fontSize->get_selected();
    if (position >= offeredValues("fontSize").size()) {
        return;
    }
    NativeDiffDisplay display = m_review->diffDisplay();
    // Position 0 is size 10, so position 3 gives 13. This holds only while the list in
    // valueTable() starts at 10 and rises by one.
    display.fontSize = 10 + static_cast<int>(position);
    m_review->setDiffDisplay(display);
}

void DiffDisplayButton::switchChanged(const FlagSwitch& flag)
{
    NativeDiffDisplay display = m_review->diffDisplay();
    display.*flag.member = flag.control->get_active();
    m_review->setDiffDisplay(display);
}

void DiffDisplayButton::hideWhitespaceChanged()
{
    m_review->setHideWhitespace(m_hideWhitespace.get_active());
}

// Returns to default-constructed settings, with the diff style and the whitespace setting put back
// by calls of their own; the style has no control in this form. The controls are not touched here,
// as they follow the model through refresh().
void DiffDisplayButton::resetButtonTapped()
{
    m_review->setDiffDisplay(NativeDiffDisplay{});
    m_review->setDiffStyle(DiffStyle::split);
    m_review->setHideWhitespace(false);
}

} // namespace quillet
