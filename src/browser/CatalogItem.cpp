/*
 * Creates the list model's reference-counted items and changes them in place, signalling only when
 * the row or its window mark differs.
 */
#include "browser/CatalogItem.h"

namespace quillet {

Glib::RefPtr<CatalogItem> CatalogItem::create(PRCatalogRow row, bool windowOpen)
{
    return Glib::make_refptr_for_instance<CatalogItem>(new CatalogItem(std::move(row), windowOpen));
}

CatalogItem::CatalogItem(PRCatalogRow row, bool windowOpen)
    : Glib::ObjectBase(typeid(CatalogItem))
    , m_row(std::move(row))
    , m_windowOpen(windowOpen)
{
}

bool CatalogItem::update(const PRCatalogRow& row, bool windowOpen)
{
    if (m_row == row && m_windowOpen == windowOpen) {
        return false;
    }
    // Both fields are stored before the signal, so listeners read the new state.
    m_row = row;
    m_windowOpen = windowOpen;
    m_changed.emit();
    return true;
}

} // namespace quillet
