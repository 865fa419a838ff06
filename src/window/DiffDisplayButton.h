#pragma once

#include "review/NativeDiffDisplay.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/switch.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {

class ReviewModel;

// The toolbar's "Display" button and its popover: the diff page's display
// options, the hide-whitespace switch and a reset. Every control writes the
// stored preferences through the review model and shows the model's current
// values whenever the model changes; nothing is kept here but whether the
// popover is open.
class DiffDisplayButton : public Gtk::MenuButton {
public:
    explicit DiffDisplayButton(std::shared_ptr<ReviewModel> review);

    // Sets the options, the diff layout and the whitespace flag back to
    // their defaults; the appearance is kept and the popover stays open.
    void resetButtonTapped();

    bool presented() const;

    // The picker of a text option by its field name ("syntaxTheme", "font",
    // "lineSpacing", "indicators", "inlineDiff"), or "fontSize".
    Gtk::DropDown& picker(const std::string& field);
    // The switch of a flag by its field name ("backgrounds", "wrap",
    // "lineNumbers", "ligatures", "minimizeComments").
    Gtk::Switch& toggle(const std::string& field);
    Gtk::Switch& hideWhitespaceSwitch();
    // Shown only while the stored preference hides whitespace.
    Gtk::Label& whitespaceNote();
    Gtk::Button& resetButton();

    // Offered values of a picker, in order, and their labels.
    static const std::vector<std::string>& offeredValues(const std::string& field);
    // "Pierre", "Word-Alt", "13 pt".
    static std::string optionLabel(const std::string& field, const std::string& value);

private:
    struct TextPicker {
        std::string field;
        std::string NativeDiffDisplay::*member = nullptr;
        Gtk::DropDown* dropDown = nullptr;
    };
    struct FlagSwitch {
        std::string field;
        bool NativeDiffDisplay::*member = nullptr;
        Gtk::Switch* control = nullptr;
    };

    // Builds the form the first time it is needed: when the popover first
    // opens, or when one of its controls is asked for.
    void ensureForm();
    void buildForm();
    void refresh();
    void pickerChanged(const TextPicker& picker);
    void fontSizeChanged();
    void switchChanged(const FlagSwitch& flag);
    void hideWhitespaceChanged();

    std::shared_ptr<ReviewModel> m_review;
    Gtk::Popover m_popover;
    Gtk::Box m_form{Gtk::Orientation::VERTICAL, 10};
    std::vector<TextPicker> m_pickers;
    Gtk::DropDown* m_fontSize = nullptr;
    std::vector<FlagSwitch> m_switches;
    Gtk::Switch m_hideWhitespace;
    Gtk::Label m_whitespaceNote{"Line actions are disabled while whitespace changes are hidden."};
    Gtk::Button m_reset{"Reset display options"};
    // The form's seven pickers and switches cost a window's start a tenth
    // of its construction; they are made when the popover first opens.
    bool m_formBuilt = false;
};

} // namespace quillet
