#pragma once

#include "review/ChangedFileTree.h"

#include <glibmm/object.h>
#include <glibmm/refptr.h>

namespace quillet {

// One node of the changed-file tree as an item of the sidebar's list
// models; the node itself is shared with the review model's tree.
class FileOutlineItem : public Glib::Object {
public:
    static Glib::RefPtr<FileOutlineItem> create(ChangedFileTree::NodePtr node);

    const ChangedFileTree::NodePtr& node() const noexcept { return m_node; }

protected:
    explicit FileOutlineItem(ChangedFileTree::NodePtr node);

private:
    ChangedFileTree::NodePtr m_node;
};

} // namespace quillet
