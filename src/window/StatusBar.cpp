/*
 * Builds a two-row strip, then redraws it from the model through a single path, refresh(), run
 * once on construction and again on the status and snapshot changes it observes. No review state
 * is kept here; the labels hold only the text last drawn.
 */
#include "window/StatusBar.h"

#include "review/ReviewModel.h"
#include "window/IconImage.h"
#include "window/ReviewLoading.h"

#include <gtkmm/image.h>

namespace quillet {

StatusBar::StatusBar(std::shared_ptr<ReviewModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 4)
    , m_model(std::move(model))
{
    add_css_class("status-bar");
    add_css_class("caption");
    set_vexpand(false);

    auto* icon = iconImage("dialog-warning-symbolic");
    icon->add_css_class("error-icon");
    icon->set_valign(Gtk::Align::START);
    m_errorRow.append(*icon);
    m_error.add_css_class("error-text");
    m_error.set_selectable(true);
    m_error.set_wrap(true);
    m_error.set_xalign(0);
    m_error.set_hexpand(true);
    m_errorRow.append(m_error);
    m_dismiss.add_css_class("flat");
    m_dismiss.set_valign(Gtk::Align::CENTER);
    // The click only clears the model's error; the row's visibility is set in refresh() alone.
    m_dismiss.signal_clicked().connect([this] { m_model->setError(std::nullopt); });
    m_errorRow.append(m_dismiss);
    append(m_errorRow);

    m_status.set_xalign(0);
    m_status.set_hexpand(true);
    m_status.set_ellipsize(Pango::EllipsizeMode::END);
    m_connection.add_css_class("dim-label");
    m_statusRow.append(m_status);
    m_statusRow.append(m_connection);
    append(m_statusRow);

    m_model->observe(ReviewConcern::status | ReviewConcern::snapshot, *this, sigc::mem_fun(*this, &StatusBar::refresh));
    // Fills the labels from the state the model already has, without waiting for a change.
    refresh();
}

void StatusBar::refresh()
{
    const auto& error = m_model->error();
    m_errorRow.set_visible(error.has_value());
    // Setting equal text again would drop a selection being copied.
    if (std::string(m_error.get_text()) != error.value_or("")) {
        m_error.set_text(error.value_or(""));
    }
    // The label cuts long text at its end, so the tooltip carries the whole of it and must change
    // with it.
    if (std::string(m_status.get_text()) != m_model->status()) {
        m_status.set_text(m_model->status());
        m_status.set_tooltip_text(m_model->status());
    }
    // Loading outranks the connection states below, and a model that isn't live reads "Offline
    // preview" even if engineDisconnected() is true.
    if (awaitsPullRequest(*m_model)) {
        m_connection.set_text("Loading\u2026");
    } else {
        m_connection.set_text(!m_model->live()                    ? "Offline preview"
                                  : m_model->engineDisconnected() ? "Disconnected"
                                                                  : "Connected");
    }
}

} // namespace quillet
