/*
 * Builds the sidebar row once and afterwards only repaints it from the overview model. A click
 * goes to the model, whose change signal comes back to update(), so the row and other listeners
 * see the same state by the same path. update() derives text, colours, spinner, mark and
 * accessibility values afresh each time, and so may run at any moment.
 */
#include "agent/OverviewRow.h"

#include "agent/AgentStyle.h"

#include <gtk/gtk.h>

namespace quillet {

OverviewRow::OverviewRow(std::shared_ptr<ReviewModel> model, std::shared_ptr<OverviewModel> overview)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0)
    , m_model(std::move(model))
    , m_overview(std::move(overview))
{
    add_css_class("overview-row");

    m_symbol.set_from_icon_name("find-location-symbolic");
    m_symbol.set_size_request(16, -1);
    m_title.set_xalign(0);
    setWeightAndScale(m_title, Pango::Weight::MEDIUM, 0.95);
    m_status.set_xalign(0);
    setWeightAndScale(m_status, Pango::Weight::NORMAL, 0.77);
    // The texts take the spare width, which pushes the spinner and the mark to the end of the row.
    m_texts.set_hexpand(true);
    m_texts.set_halign(Gtk::Align::FILL);
    m_texts.append(m_title);
    m_texts.append(m_status);
    m_spinner.set_size_request(12, 12);
    m_staleMark.set_from_icon_name("emblem-important-symbolic");

    m_content.set_valign(Gtk::Align::CENTER);
    m_content.set_margin_start(8);
    m_content.set_margin_end(8);
    m_content.set_margin_top(5);
    m_content.set_margin_bottom(5);
    m_content.append(m_symbol);
    m_content.append(m_texts);
    m_content.append(m_spinner);
    m_content.append(m_staleMark);

    m_button.set_child(m_content);
    m_button.set_halign(Gtk::Align::FILL);
    m_button.set_margin_start(8);
    m_button.set_margin_end(8);
    m_button.set_margin_bottom(6);
    append(m_button);

    m_button.signal_clicked().connect(sigc::mem_fun(*this, &OverviewRow::clicked));
    // A connection made with mem_fun on a trackable widget ends with it.
    m_overview->signalChanged().connect(sigc::mem_fun(*this, &OverviewRow::update));
    // The signal tells only of later changes, so the first state is painted here.
    update();
}

OverviewRow::~OverviewRow() = default;

// Staleness alters the text only for a ready overview: ready and stale gives "New commits since",
// while failed and stale stays "Failed".
std::string OverviewRow::statusText(OverviewModel::Status status, bool stale)
{
    switch (status) {
    case OverviewModel::Status::none:
        return "Not generated";
    case OverviewModel::Status::generating:
        return "Generating…";
    case OverviewModel::Status::ready:
        return stale ? "New commits since" : "Ready";
    case OverviewModel::Status::failed:
        return "Failed";
    }
    return "Not generated";
}

void OverviewRow::update()
{
    const bool visible = m_overview->visible();
    const bool generating = m_overview->generating();
    const bool stale = m_overview->stale();
    const std::string text = statusText(m_overview->status(), stale);

    m_status.set_text(text);
    // While the overview is shown the row is filled with the accent colour
    // and its texts turn light; otherwise it is a plain row.
    if (visible) {
        m_button.remove_css_class("flat");
        m_button.add_css_class("suggested-action");
        m_status.remove_css_class("dim-label");
        m_staleMark.remove_css_class("warning");
    } else {
        m_button.remove_css_class("suggested-action");
        m_button.add_css_class("flat");
        m_status.add_css_class("dim-label");
        m_staleMark.add_css_class("warning");
    }
    // Hidden as well as stopped, so that an idle spinner takes no room in the row.
    m_spinner.set_visible(generating);
    m_spinner.set_spinning(generating);
    // The mark follows the record and not the status text: a failed run beside an outdated record
    // shows "Failed" with the mark, while a run in progress hides it.
    m_staleMark.set_visible(!generating && stale);

    m_button.set_tooltip_text(visible ? "Return to the diff"
                                      : "Show the agent\u2019s overview of this PR: where the change fits, how it "
                                        "works, and where to start");
    // The button holds a box of several widgets, so it gets one spoken name, such as "Overview,
    // Ready". The -1 ends each variable argument list below.
    const std::string label = "Overview, " + text;
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_button.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    gtk_accessible_update_state(GTK_ACCESSIBLE(m_button.gobj()), GTK_ACCESSIBLE_STATE_SELECTED, visible ? TRUE : FALSE,
                                -1);
}

// No repaint here: setVisible() emits the change signal, which calls update().
void OverviewRow::clicked()
{
    m_overview->setVisible(!m_overview->visible());
}

} // namespace quillet
