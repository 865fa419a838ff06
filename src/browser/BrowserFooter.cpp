/*
 * Keeps the footer in step with the shared model. The constructor builds the widgets once and
 * connects the two buttons; `update` then rereads the model and writes failures, error, status and
 * button states, so a model change shows only after that call. Apart from the failures last drawn,
 * nothing of the model is kept here. Clicks go the other way, to the model or to the reconnect
 * callback.
 */
#include "browser/BrowserFooter.h"

#include "browser/BrowserStyle.h"
#include "core/CountedText.h"
#include "window/TooltipText.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr int kConnectionPopoverWidth = 300;

// The label is managed: the container it is appended to owns it, and removing it there frees it.
// Wrapping and selecting let a long message be read whole and copied.
Gtk::Label* redLine(const std::string& text, const char* size)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_hexpand(true);
    label->set_wrap(true);
    label->set_selectable(true);
    label->add_css_class("pr-error");
    label->add_css_class(size);
    return label;
}

} // namespace

BrowserFooter::BrowserFooter(std::shared_ptr<PRBrowserModel> model, std::function<void()> reconnect)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10)
    , m_model(std::move(model))
    , m_reconnectAction(std::move(reconnect))
{
    append(m_failures);
    m_error.set_xalign(0);
    m_error.set_hexpand(true);
    m_error.set_wrap(true);
    m_error.set_selectable(true);
    m_error.add_css_class("pr-error");
    append(m_error);

    auto* statusContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    m_dot.set_from_icon_name(BrowserIcons::windowOpen);
    m_dot.add_css_class("pr-status-dot");
    m_statusText.add_css_class("caption");
    m_statusText.add_css_class("dim-label");
    statusContent->append(m_dot);
    statusContent->append(m_statusText);
    m_status.set_child(*statusContent);
    m_status.add_css_class("flat");

    auto* popoverContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    popoverContent->set_margin(18);
    popoverContent->set_size_request(kConnectionPopoverWidth, -1);
    auto* heading = Gtk::make_managed<Gtk::Label>("Engine Connection");
    heading->add_css_class("heading");
    heading->set_xalign(0);
    m_message.set_xalign(0);
    m_message.set_wrap(true);
    m_message.set_selectable(true);
    m_reconnect.set_halign(Gtk::Align::START);
    m_reconnect.signal_clicked().connect([this] {
        if (m_reconnectAction) {
            m_reconnectAction();
        }
    });
    popoverContent->append(*heading);
    popoverContent->append(m_message);
    popoverContent->append(m_reconnect);
    m_popover.set_child(*popoverContent);
    m_status.set_popover(m_popover);

    auto* spacer = Gtk::make_managed<Gtk::Box>();
    // The empty box takes the spare width and so pushes "Open Review" to the far edge.
    spacer->set_hexpand(true);
    m_open.add_css_class("suggested-action");
    m_open.signal_clicked().connect([this] { m_model->openButtonTapped(); });
    m_row.append(m_status);
    m_row.append(*spacer);
    m_row.append(m_open);
    append(m_row);
    update();
}

void BrowserFooter::update()
{
    const auto& failures = m_model->failures();
    // The labels are rebuilt only when the list differs, so text a user has selected in one
    // survives an unrelated update.
    if (failures != m_shownFailures) {
        while (auto* child = m_failures.get_first_child()) {
            m_failures.remove(*child);
        }
        for (const auto& failure : failures) {
            m_failures.append(*redLine(failure, "caption"));
        }
        m_shownFailures = failures;
    }
    m_failures.set_visible(!failures.empty());
    const auto& error = m_model->error();
    m_error.set_text(error.value_or(""));
    m_error.set_visible(error.has_value());

    const auto visible = m_model->visibleRows();
    // An error replaces the count in the status line. Each branch sets or clears the dot's class,
    // so it can't outlast the error.
    if (error) {
        m_statusText.set_text("Connection needs attention");
        m_dot.add_css_class("attention");
    } else {
        m_statusText.set_text(counted(visible.size(), "pull request", "pull requests"));
        m_dot.remove_css_class("attention");
    }
    setTooltipIfChanged(m_status, m_model->environmentMessage());
    m_message.set_text(m_model->environmentMessage());
    m_reconnect.set_sensitive(!m_model->busy());

    const auto& selected = m_model->selectedKey();
    // A selection can outlive its row: with key A selected and a search leaving only B and C,
    // `shown` is false and the button is off, although the model still holds A.
    const bool shown = selected
        && std::any_of(visible.begin(), visible.end(), [&](const PRCatalogRow& row) { return row.id() == *selected; });
    m_open.set_sensitive(!m_model->busy() && shown);
}

} // namespace quillet
