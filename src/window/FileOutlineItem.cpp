/*
 * Wraps a changed-file tree node as a GObject for list models; create passes the new instance's
 * reference to the RefPtr.
 */
#include "window/FileOutlineItem.h"

namespace quillet {

FileOutlineItem::FileOutlineItem(ChangedFileTree::NodePtr node)
    : Glib::ObjectBase(typeid(FileOutlineItem))
    , m_node(std::move(node))
{
}

Glib::RefPtr<FileOutlineItem> FileOutlineItem::create(ChangedFileTree::NodePtr node)
{
    return Glib::make_refptr_for_instance<FileOutlineItem>(new FileOutlineItem(std::move(node)));
}

} // namespace quillet
