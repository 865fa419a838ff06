#pragma once

#include "browser/PRCatalog.h"

#include <glibmm/object.h>
#include <sigc++/sigc++.h>

namespace quillet {

// One catalogue row inside the list model. The list keeps the item of a key
// while it stays visible and updates it in place; a bound row widget redraws
// on `signalChanged`.
class CatalogItem : public Glib::Object {
public:
    static Glib::RefPtr<CatalogItem> create(PRCatalogRow row, bool windowOpen);

    const PRCatalogRow& row() const noexcept { return m_row; }
    bool windowOpen() const noexcept { return m_windowOpen; }
    ReviewWindowKey key() const { return m_row.id(); }
    // True when something shown changed; listeners hear it then.
    bool update(const PRCatalogRow& row, bool windowOpen);
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

protected:
    CatalogItem(PRCatalogRow row, bool windowOpen);

private:
    PRCatalogRow m_row;
    bool m_windowOpen;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
