#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>

namespace quillet {

class ReviewModel;

// The strip at the bottom of a review window: the model's error with a
// "Dismiss" button while there is one, then the status text and whether the
// review is connected to the engine (or still loading its pull request).
class StatusBar : public Gtk::Box {
public:
    explicit StatusBar(std::shared_ptr<ReviewModel> model);

    bool showsError() const { return m_errorRow.get_visible(); }
    std::string errorText() const { return m_error.get_text(); }
    std::string statusText() const { return m_status.get_text(); }
    std::string connectionText() const { return m_connection.get_text(); }
    Gtk::Button& dismissButton() { return m_dismiss; }

private:
    void refresh();

    std::shared_ptr<ReviewModel> m_model;
    Gtk::Box m_errorRow{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_error;
    Gtk::Button m_dismiss{"Dismiss"};
    Gtk::Box m_statusRow{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_status;
    Gtk::Label m_connection;
};

} // namespace quillet
