#pragma once

#include "review/ReviewFileBrowser.h"

#include <giomm/liststore.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/slicelistmodel.h>
#include <gtkmm/treelistmodel.h>
#include <sigc++/sigc++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Gtk {
class ListItem;
class SignalListItemFactory;
class TreeListRow;
} // namespace Gtk

namespace quillet {

class FileOutlineItem;
class FileTreeCell;
class ReviewModel;

// The sidebar's folder tree of changed files and the coordinator that drives
// it: it compares what it last applied with the model (tree id, collapsed
// folders, navigation sequence, overview visibility) and changes the list
// only where they differ; a guard keeps the list's callbacks caused by its
// own changes from being written back into the model. Made through
// `create`, which registers it weakly as the model's file browser.
class ChangedFilesOutline : public ReviewFileBrowser,
                            public sigc::trackable,
                            public std::enable_shared_from_this<ChangedFilesOutline> {
public:
    static std::shared_ptr<ChangedFilesOutline> create(std::shared_ptr<ReviewModel> model);
    ~ChangedFilesOutline() override;

    ChangedFilesOutline(const ChangedFilesOutline&) = delete;
    ChangedFilesOutline& operator=(const ChangedFilesOutline&) = delete;

    // The scrolled list to place in the sidebar.
    Gtk::Widget& widget() { return m_scroller; }

    void update() override;
    int rowCount() const override;
    std::optional<Row> rowAt(int row) const override;
    std::optional<int> rowOf(const std::string& path, bool folder) const override;
    bool isRowExpanded(int row) const override;
    std::optional<int> selectedRow() const override;
    void selectRow(int row) override;
    void setRowExpanded(int row, bool expanded) override;

    // The path of the row last scrolled into view, for tests.
    const std::optional<std::string>& lastRevealed() const noexcept { return m_lastRevealed; }

private:
    explicit ChangedFilesOutline(std::shared_ptr<ReviewModel> model);

    struct Bound {
        Glib::RefPtr<Gtk::TreeListRow> row;
        sigc::connection expandedChanged;
    };

    void reload();
    // From row `first` on, expands the folders that are not in the applied
    // collapsed set and collapses the others, without descending into a
    // collapsed one; with a `parentDepth`, stops where that folder's
    // subtree ends.
    void applyExpansion(guint first, std::optional<guint> parentDepth);
    // Opens and closes the folders whose state differs between the applied
    // collapsed set and `collapsed`, and applies `collapsed`.
    void applyCollapsed(const std::set<std::string>& collapsed);
    void applySelection(bool treeChanged, bool sequenceChanged, bool overviewChanged);
    void configureBoundCells();
    void configure(FileTreeCell& cell, const FileOutlineItem& item) const;
    Glib::RefPtr<Gtk::TreeListRow> row(guint position) const;
    // The row of the node at `path` found by walking down from the top
    // through the open folders; null when a folder on the way is closed.
    Glib::RefPtr<Gtk::TreeListRow> rowByWalk(const std::string& path, bool folder) const;
    Glib::RefPtr<FileOutlineItem> itemAt(guint position) const;
    void selectionChanged();
    // A row was opened or closed by the reviewer: the model follows.
    void reportExpansion(Gtk::TreeListRow& row);
    void setup(const Glib::RefPtr<Gtk::ListItem>& listItem);
    void bind(const Glib::RefPtr<Gtk::ListItem>& listItem);
    void unbind(const Glib::RefPtr<Gtk::ListItem>& listItem);
    void activated(guint position);
    // The list shows a large tree's rows a few frames at a time: building
    // and measuring the couple of hundred rows it keeps at once stalls a
    // single frame. Rows past those shown come in on the frames after;
    // reaching a row (selecting it, scrolling to it) shows all at once.
    void startFilling();
    void showEveryRow();
    void showRow(guint position);

    std::shared_ptr<ReviewModel> m_model;
    Gtk::ScrolledWindow m_scroller;
    Gtk::ListView* m_list = nullptr;
    Glib::RefPtr<Gtk::SignalListItemFactory> m_factory;
    Glib::RefPtr<Gtk::TreeListModel> m_tree;
    Glib::RefPtr<Gtk::SliceListModel> m_shown;
    guint m_fillTick = 0;
    Glib::RefPtr<Gtk::SingleSelection> m_selection;

    // Each node's place among its siblings, by "folder:" or "file:" and its
    // path: finding a row walks down the tree instead of across every row.
    std::unordered_map<std::string, guint> m_siblingIndex;

    // What was last applied from the model.
    std::optional<std::string> m_treeID;
    std::set<std::string> m_collapsed;
    std::int64_t m_navigationSequence = -1;
    bool m_showingOverview = false;
    bool m_updating = false;
    std::map<std::string, std::int64_t> m_noteCounts;
    std::map<FileTreeCell*, Bound> m_bound;
    std::optional<std::string> m_lastRevealed;
    std::vector<sigc::connection> m_connections;
};

} // namespace quillet
