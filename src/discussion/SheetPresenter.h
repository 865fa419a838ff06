#pragma once

#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <gtkmm/windowgroup.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <string>

namespace quillet {

// Makes `sheet` modal to `parent` alone. The parent gets a window group of
// its own (once; a review window's group never changes under a sheet it
// already shows), so the modality holds that window only: the pull-request
// browser, with "Reconnect to Engine", and other review windows stay
// usable while a post hangs.
inline void attachSheet(Gtk::Window& sheet, Gtk::Window& parent)
{
    if (!parent.has_group()) {
        Gtk::WindowGroup::create()->add_window(parent);
    }
    parent.get_group()->add_window(sheet);
    sheet.set_transient_for(parent);
    sheet.set_destroy_with_parent(true);
    sheet.set_modal(true);
}

// Presents a write sheet for its model's preview: a present preview opens
// the sheet as a modal window transient for the review window, a new preview
// id opens it afresh, and no preview closes it; see attachSheet for its
// modality.
//
// `Model` offers preview() (optional, with `id`) and signalChanged();
// `Sheet` is a Gtk::Window built from the model and the preview.
template <class Model, class Sheet>
class SheetPresenter : public sigc::trackable {
public:
    using Parent = std::function<Gtk::Window*()>;

    SheetPresenter(std::shared_ptr<Model> model, Parent parent) : m_model(std::move(model)), m_parent(std::move(parent))
    {
        m_model->signalChanged().connect(sigc::mem_fun(*this, &SheetPresenter::refresh));
        refresh();
    }
    ~SheetPresenter() { dismiss(); }
    SheetPresenter(const SheetPresenter&) = delete;
    SheetPresenter& operator=(const SheetPresenter&) = delete;

    // The sheet on screen, if any.
    Sheet* sheet() const { return m_sheet.get(); }

    // Looks at the model again; the review window calls it once it is shown,
    // since a preview opened before that had no window to attach to.
    void refresh()
    {
        const auto& preview = m_model->preview();
        if (!preview) {
            dismiss();
            return;
        }
        if (m_sheet && m_shownID == preview->id) {
            return;
        }
        Gtk::Window* parent = m_parent ? m_parent() : nullptr;
        if (!parent) {
            return;
        }
        dismiss();
        m_shownID = preview->id;
        m_sheet = std::make_shared<Sheet>(m_model, *preview);
        attachSheet(*m_sheet, *parent);
        m_sheet->present();
    }

private:
    void dismiss()
    {
        m_shownID.clear();
        if (!m_sheet) {
            return;
        }
        std::shared_ptr<Sheet> closing = std::move(m_sheet);
        closing->set_visible(false);
        // Not deleted inside one of its own signal handlers.
        Glib::signal_idle().connect_once([closing] {});
    }

    std::shared_ptr<Model> m_model;
    Parent m_parent;
    std::shared_ptr<Sheet> m_sheet;
    // The preview the sheet on screen was built for.
    std::string m_shownID;
};

} // namespace quillet
