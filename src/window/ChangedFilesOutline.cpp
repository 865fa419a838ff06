/*
 * Shows a review's changed files as a GTK tree list and keeps it in step with the ReviewModel in
 * both directions. Model signals lead to update(), which rebuilds the tree when its id changes,
 * then applies collapsed folders, selection and row contents, in that order. Clicks and folder
 * toggles go the other way, through selectionChanged() and reportExpansion() into the model. Both
 * directions share m_updating: while it is set, signals raised by the outline's own changes are
 * ignored instead of being reported back as user actions. The list reads the tree through a slice
 * starting at row 0, so a position means the same row in both, though a large tree's later rows
 * join the slice over several frames.
 */
#include "window/ChangedFilesOutline.h"

#include "review/ReviewModel.h"
#include "window/AccessibleLabel.h"
#include "window/FileOutlineItem.h"
#include "window/FileTreeCell.h"
#include "window/PaintProbe.h"

#include <gtkmm/listitem.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/treeexpander.h>
#include <gtkmm/treelistrow.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>

namespace quillet {

namespace {

// Called by the tree model for each row it may open. An empty result marks the row as a leaf, so
// files can't be expanded. A folder's store keeps the order of `children`, which the indexes in
// m_siblingIndex rely on.
Glib::RefPtr<Gio::ListModel> childrenOf(const Glib::RefPtr<Glib::ObjectBase>& object)
{
    const auto item = std::dynamic_pointer_cast<FileOutlineItem>(object);
    if (!item || !item->node()->isFolder()) {
        return {};
    }
    auto store = Gio::ListStore<FileOutlineItem>::create();
    for (const auto& child : item->node()->children) {
        store->append(FileOutlineItem::create(child));
    }
    return store;
}

// The rows of a large tree the list shows on its first frame, and the rows
// added on each frame after. GTK's list view keeps at most 200 rows built
// (GTK_LIST_VIEW_MAX_LIST_ITEMS); past those, adding rows builds none, and
// the rest come in at once.
constexpr guint kFirstRows = 50;
constexpr guint kRowsPerFrame = 50;
constexpr guint kRowsBuiltAtOnce = 200;

// The prefix keeps a file and a folder of the same path apart: "file:lib" and "folder:lib" can
// both be in the index, as when a change replaces one with the other.
std::string siblingKey(bool folder, std::string_view path)
{
    std::string key(folder ? "folder:" : "file:");
    key += path;
    return key;
}

// Holds a flag for the length of a scope, also when the scope is entered
// again from a signal raised inside it.
class Guard {
public:
    // Restores the earlier value, not false: when guards nest, the inner one ends with the flag
    // still true, and the outer scope stays protected.
    explicit Guard(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~Guard() { m_flag = m_previous; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

} // namespace

// Registering with the model takes a shared pointer to the outline, which doesn't exist until the
// constructor has returned, so that step and the first update() happen here. With no tree yet,
// that update() builds one.
std::shared_ptr<ChangedFilesOutline> ChangedFilesOutline::create(std::shared_ptr<ReviewModel> model)
{
    std::shared_ptr<ChangedFilesOutline> outline(new ChangedFilesOutline(std::move(model)));
    outline->m_model->setFileBrowser(outline);
    outline->update();
    return outline;
}

ChangedFilesOutline::ChangedFilesOutline(std::shared_ptr<ReviewModel> model)
    : m_model(std::move(model))
    , m_factory(Gtk::SignalListItemFactory::create())
    , m_selection(Gtk::SingleSelection::create())
{
    // With autoselect on, the selection model would pick a row by itself whenever none is
    // selected, and the cleared selection that stands for the overview could not last.
    m_selection->set_autoselect(false);
    m_selection->set_can_unselect(true);

    m_connections.push_back(m_factory->signal_setup().connect(sigc::mem_fun(*this, &ChangedFilesOutline::setup)));
    m_connections.push_back(m_factory->signal_bind().connect(sigc::mem_fun(*this, &ChangedFilesOutline::bind)));
    m_connections.push_back(m_factory->signal_unbind().connect(sigc::mem_fun(*this, &ChangedFilesOutline::unbind)));
    m_connections.push_back(
        m_selection->signal_selection_changed().connect([this](guint, guint) { selectionChanged(); }));

    m_list = Gtk::make_managed<Gtk::ListView>(m_selection, m_factory);
    m_list->add_css_class("navigation-sidebar");
    m_list->add_css_class("changed-files");
    setAccessibleLabel(*m_list, "Changed files");
    m_connections.push_back(m_list->signal_activate().connect(sigc::mem_fun(*this, &ChangedFilesOutline::activated)));

    m_scroller.set_child(*m_list);
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_vexpand(true);

    const auto update = sigc::mem_fun(*this, &ChangedFilesOutline::update);
    // One handler serves every kind of change: update() compares the model with what it last
    // applied and works out for itself what to redo.
    m_connections.push_back(
        m_model->observe(ReviewConcern::snapshot | ReviewConcern::selection | ReviewConcern::viewed, *this, update));
    // The overview's row stands selected in place of a file while it shows.
    m_connections.push_back(m_model->overview()->signalChanged().connect(update));
    m_connections.push_back(
        m_model->details()->signalChanged().connect(sigc::mem_fun(*this, &ChangedFilesOutline::update)));
}

ChangedFilesOutline::~ChangedFilesOutline()
{
    // The handlers hold a plain `this`, so they go first; clearing the selection's model below
    // would otherwise call back into an object being destroyed.
    for (auto& connection : m_connections) {
        connection.disconnect();
    }
    for (auto& [cell, bound] : m_bound) {
        bound.expandedChanged.disconnect();
    }
    m_bound.clear();
    // The tick's data points at this object too. Removing the callback also runs its destroy
    // function, which frees the Fill.
    if (m_fillTick != 0) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(m_list->gobj()), m_fillTick);
        m_fillTick = 0;
    }
    // Rows are torn down while this object is still whole.
    m_selection->set_model({});
}

// Builds the widgets of a list item once. The list reuses them for different rows, so everything
// that depends on the row is set in bind().
void ChangedFilesOutline::setup(const Glib::RefPtr<Gtk::ListItem>& listItem)
{
    auto* expander = Gtk::make_managed<Gtk::TreeExpander>();
    expander->set_child(*Gtk::make_managed<FileTreeCell>());
    listItem->set_child(*expander);
}

void ChangedFilesOutline::bind(const Glib::RefPtr<Gtk::ListItem>& listItem)
{
    auto* expander = dynamic_cast<Gtk::TreeExpander*>(listItem->get_child());
    const auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(listItem->get_item());
    if (expander == nullptr || !row) {
        return;
    }
    expander->set_list_row(row);
    auto* cell = dynamic_cast<FileTreeCell*>(expander->get_child());
    const auto item = std::dynamic_pointer_cast<FileOutlineItem>(row->get_item());
    if (cell == nullptr || !item) {
        return;
    }
    configure(*cell, *item);
    // The handler captures a plain pointer because a counted one, stored in the row's own signal,
    // would keep the row alive through itself. The reference in `bound.row` keeps the pointer
    // valid until the handler is disconnected.
    Gtk::TreeListRow* raw = row.get();
    auto& bound = m_bound[cell];
    bound.expandedChanged.disconnect();
    bound.row = row;
    bound.expandedChanged = row->property_expanded().signal_changed().connect([this, raw] { reportExpansion(*raw); });
}

// Undoes bind() before the widgets are reused: the cell leaves m_bound, so configureBoundCells()
// no longer fills it, and the expander lets go of its row.
void ChangedFilesOutline::unbind(const Glib::RefPtr<Gtk::ListItem>& listItem)
{
    auto* expander = dynamic_cast<Gtk::TreeExpander*>(listItem->get_child());
    if (expander == nullptr) {
        return;
    }
    auto* cell = dynamic_cast<FileTreeCell*>(expander->get_child());
    if (const auto found = m_bound.find(cell); found != m_bound.end()) {
        found->second.expandedChanged.disconnect();
        m_bound.erase(found);
    }
    expander->set_list_row({});
}

// Reads m_noteCounts as update() last left it; a path without an entry there has no open notes and
// shows 0.
void ChangedFilesOutline::configure(FileTreeCell& cell, const FileOutlineItem& item) const
{
    const auto& node = *item.node();
    const auto notes = m_noteCounts.find(node.path);
    cell.configure(node, m_model->viewedPaths().contains(node.path), m_model->changedSinceViewed().contains(node.path),
                   notes == m_noteCounts.end() ? 0 : notes->second);
}

// Looks in the whole tree, not in the slice the list shows, so a row can be found before the list
// has been given it. Empty before the first reload() and for a position past the end.
Glib::RefPtr<Gtk::TreeListRow> ChangedFilesOutline::row(guint position) const
{
    return m_tree ? m_tree->get_row(position) : Glib::RefPtr<Gtk::TreeListRow>();
}

Glib::RefPtr<FileOutlineItem> ChangedFilesOutline::itemAt(guint position) const
{
    const auto found = row(position);
    return found ? std::dynamic_pointer_cast<FileOutlineItem>(found->get_item()) : Glib::RefPtr<FileOutlineItem>();
}

// Replaces the whole tree. It runs inside update() with m_updating set, so the expansions and the
// selection change it causes are not reported to the model.
void ChangedFilesOutline::reload()
{
    const auto& tree = m_model->fileTree();
    m_siblingIndex.clear();
    m_siblingIndex.reserve(tree.files.size() + tree.folders.size());
    // Records each node's place among its siblings, files and folders counted together. Roots
    // "src" (a folder) and "README.md" give "folder:src" 0 and "file:README.md" 1. rowByWalk()
    // passes these numbers to get_child_row().
    const auto index = [this](const std::vector<ChangedFileTree::NodePtr>& nodes) {
        for (guint i = 0; i < nodes.size(); ++i) {
            m_siblingIndex.emplace(siblingKey(nodes[i]->isFolder(), nodes[i]->path), i);
        }
    };
    index(tree.roots);
    for (const auto& [path, folder] : tree.folders) {
        index(folder->children);
    }

    auto roots = Gio::ListStore<FileOutlineItem>::create();
    for (const auto& node : tree.roots) {
        roots->append(FileOutlineItem::create(node));
    }
    // Every folder opens as the model is made, and the closed ones close
    // after, before the list sees the model: each one opened under a shown
    // list makes it rebuild its rows. Folders opened later start closed, and
    // applyExpansion opens them as the model has them.
    m_tree = Gtk::TreeListModel::create(roots, &childrenOf, false, true);
    m_tree->set_autoexpand(false);
    // All folders are open at this point, so the record of closed ones must be empty:
    // applyCollapsed() works from the difference, and a stale entry would leave its folder open.
    m_collapsed.clear();
    applyCollapsed(m_model->collapsedFolders());
    // Counted after the closed folders have closed, so a big tree that is mostly collapsed may
    // still be shown whole at once.
    const bool large = m_tree->get_n_items() > kFirstRows;
    m_shown = Gtk::SliceListModel::create(m_tree, 0, large ? kFirstRows : G_MAXUINT);
    m_selection->set_model(m_shown);
    if (large) {
        startFilling();
    } else {
        showEveryRow();
    }
    if (roots->get_n_items() > 0) {
        PaintProbe::afterNextPaint(GTK_WIDGET(m_list->gobj()), "tree-filled");
    }
}

void ChangedFilesOutline::startFilling()
{
    // A tick left from an earlier tree carries on with the new one, because it reads m_shown
    // afresh on every frame; a second tick would add rows at twice the pace.
    if (m_fillTick != 0) {
        return;
    }
    GtkWidget* list = GTK_WIDGET(m_list->gobj());
    GdkFrameClock* clock = gtk_widget_get_frame_clock(list);
    struct Fill {
        ChangedFilesOutline* outline;
        gint64 startFrame;
    };
    // Without a frame clock the start frame is unknown. The -1 makes the first tick record its own
    // frame and wait for the next.
    auto* fill = new Fill{this, clock != nullptr ? gdk_frame_clock_get_frame_counter(clock) : -1};
    // Ticks come ahead of each frame's layout: the rows added here are
    // built on the frame that follows, never on the one already due.
    m_fillTick = gtk_widget_add_tick_callback(
        list,
        [](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
            auto* fill = static_cast<Fill*>(data);
            const gint64 frame = gdk_frame_clock_get_frame_counter(clock);
            if (fill->startFrame < 0) {
                fill->startFrame = frame;
            }
            if (frame <= fill->startFrame) {
                return G_SOURCE_CONTINUE;
            }
            auto* self = fill->outline;
            const guint shown = self->m_shown ? self->m_shown->get_size() : G_MAXUINT;
            // From 50 rows the slice grows to 100 and then 150. At 150 the test fails, since
            // another 50 would reach the 200 the list builds at most, and the remaining rows come
            // in together.
            if (shown < kRowsBuiltAtOnce - kRowsPerFrame) {
                self->m_shown->set_size(shown + kRowsPerFrame);
                return G_SOURCE_CONTINUE;
            }
            // Cleared first, so that showEveryRow() doesn't remove the callback that is still
            // running; returning G_SOURCE_REMOVE ends it.
            self->m_fillTick = 0;
            self->showEveryRow();
            return G_SOURCE_REMOVE;
        },
        fill, [](gpointer data) { delete static_cast<Fill*>(data); });
}

void ChangedFilesOutline::showEveryRow()
{
    if (m_fillTick != 0) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(m_list->gobj()), m_fillTick);
        m_fillTick = 0;
    }
    if (m_shown && m_shown->get_size() != G_MAXUINT) {
        m_shown->set_size(G_MAXUINT);
    }
}

// The selection and the list know just the rows in the slice. A position past its end can't be
// selected or scrolled to until the slice is opened up, so callers do this first.
void ChangedFilesOutline::showRow(guint position)
{
    if (m_shown && position >= m_shown->get_n_items()) {
        showEveryRow();
    }
}

// Brings the outline up to date with the model. Calls that arrive while it runs, from signals
// raised by its own steps, return at once.
void ChangedFilesOutline::update()
{
    if (m_updating) {
        return;
    }
    Guard guard(m_updating);

    // Taken before any row is built or refreshed, as configure() reads the counts from here.
    m_noteCounts = m_model->details()->openNoteCounts(*m_model->displayedSnapshot());

    const bool treeChanged = !m_tree || m_treeID != m_model->fileTree().id;
    if (treeChanged) {
        m_treeID = m_model->fileTree().id;
        reload();
    }

    const bool sequenceChanged = m_navigationSequence != m_model->fileNavigationSequence();
    // Has no work right after reload(), which has already applied the same set. It comes before
    // the selection because a file has no row to select until the folders around it are open.
    if (m_collapsed != m_model->collapsedFolders()) {
        applyCollapsed(m_model->collapsedFolders());
    }

    const bool overviewVisible = m_model->overview()->visible();
    const bool overviewChanged = overviewVisible != m_showingOverview;
    m_showingOverview = overviewVisible;
    applySelection(treeChanged, sequenceChanged, overviewChanged);

    // Rows already on screen are not bound again when just their viewed mark or note count
    // changes, so they are refilled here.
    configureBoundCells();
}

// Opens or closes the folders from `first` on to match m_collapsed. With a `parentDepth` it stays
// inside that folder: for a parent at depth 1 it visits rows of depth 2 and more and stops at the
// first of depth 1 or 0. The row count is read again on each round because opening a folder
// inserts rows right after it, which are then visited too.
void ChangedFilesOutline::applyExpansion(guint first, std::optional<guint> parentDepth)
{
    for (guint position = first; m_tree && position < m_tree->get_n_items(); ++position) {
        const auto current = row(position);
        if (!current) {
            break;
        }
        if (parentDepth && current->get_depth() <= *parentDepth) {
            break;
        }
        const auto item = std::dynamic_pointer_cast<FileOutlineItem>(current->get_item());
        if (!item || !item->node()->isFolder()) {
            continue;
        }
        const bool expand = !m_collapsed.contains(item->node()->path);
        if (current->get_expanded() != expand) {
            current->set_expanded(expand);
        }
    }
}

// Changes just the folders that differ. With {a, b} closed before and {b, c} wanted, "a" opens,
// "c" closes and "b" is left alone. Both sets are sorted, as set_difference requires.
void ChangedFilesOutline::applyCollapsed(const std::set<std::string>& collapsed)
{
    std::vector<std::string> opened;
    std::vector<std::string> closed;
    std::set_difference(m_collapsed.begin(), m_collapsed.end(), collapsed.begin(), collapsed.end(),
                        std::back_inserter(opened));
    std::set_difference(collapsed.begin(), collapsed.end(), m_collapsed.begin(), m_collapsed.end(),
                        std::back_inserter(closed));
    // Stored before any folder opens, because applyExpansion() consults m_collapsed to decide
    // which inner folders stay closed.
    m_collapsed = collapsed;
    // Outer folders open first, so the rows of the inner ones exist; inner
    // ones close first, while their rows still show. A folder inside a
    // closed one has no row: it is opened or closed with its parent.
    const auto shorter = [](const std::string& a, const std::string& b) {
        return a.size() < b.size();
    };
    std::stable_sort(opened.begin(), opened.end(), shorter);
    std::stable_sort(closed.begin(), closed.end(), [&](const auto& a, const auto& b) { return shorter(b, a); });
    for (const auto& path : opened) {
        const auto found = rowByWalk(path, true);
        if (found && !found->get_expanded()) {
            found->set_expanded(true);
            applyExpansion(found->get_position() + 1, found->get_depth());
        }
    }
    for (const auto& path : closed) {
        const auto found = rowByWalk(path, true);
        if (found && found->get_expanded()) {
            found->set_expanded(false);
        }
    }
}

// Moves the selection when the tree, the navigation sequence or the overview's visibility has
// changed. A new selected path without one of these leaves the list as it is.
void ChangedFilesOutline::applySelection(bool treeChanged, bool sequenceChanged, bool overviewChanged)
{
    const std::int64_t sequence = m_model->fileNavigationSequence();
    const guint selected = m_selection->get_selected();
    if (m_showingOverview) {
        if (selected != GTK_INVALID_LIST_POSITION) {
            m_selection->set_selected(GTK_INVALID_LIST_POSITION);
        }
        if (treeChanged || sequenceChanged) {
            m_navigationSequence = sequence;
        }
        return;
    }
    if (!treeChanged && !sequenceChanged && !overviewChanged) {
        return;
    }
    // The sequence counts as handled even if no row is found below, so opening a folder later
    // doesn't by itself move the selection to the file inside it.
    m_navigationSequence = sequence;
    const auto& path = m_model->selectedPath();
    if (!path || !m_model->fileTree().files.contains(*path)) {
        if (selected != GTK_INVALID_LIST_POSITION) {
            m_selection->set_selected(GTK_INVALID_LIST_POSITION);
        }
        return;
    }
    const auto position = rowOf(*path, false);
    if (!position) {
        // Hidden inside a collapsed folder: the selection stays as it is.
        return;
    }
    showRow(static_cast<guint>(*position));
    if (selected != static_cast<guint>(*position)) {
        m_selection->set_selected(static_cast<guint>(*position));
    }
    // Runs even when the row was selected already, so navigating again to the same file brings it
    // back into view.
    gtk_widget_activate_action(GTK_WIDGET(m_list->gobj()), "list.scroll-to-item", "u", static_cast<guint>(*position));
    m_lastRevealed = *path;
}

void ChangedFilesOutline::configureBoundCells()
{
    for (const auto& [cell, bound] : m_bound) {
        if (const auto item = std::dynamic_pointer_cast<FileOutlineItem>(bound.row->get_item())) {
            configure(*cell, *item);
        }
    }
}

// Passes a newly selected file on to the model and hides the overview. Selecting a folder, or
// nothing, leaves the model's selected file as it was.
void ChangedFilesOutline::selectionChanged()
{
    if (m_updating) {
        return;
    }
    const auto item = itemAt(m_selection->get_selected());
    if (!item || item->node()->isFolder()) {
        return;
    }
    const std::string path = item->node()->path;
    m_model->overview()->setVisible(false);
    m_model->setSelectedPath(path);
}

// Records a folder the user opened or closed. It may run twice for one toggle, from the row's
// signal and from a direct call; adding or removing the same path again changes nothing.
void ChangedFilesOutline::reportExpansion(Gtk::TreeListRow& changed)
{
    if (m_updating) {
        return;
    }
    // A row whose folder was closed above it loses its item and says so.
    const auto item = std::dynamic_pointer_cast<FileOutlineItem>(changed.get_item());
    if (!item || !item->node()->isFolder()) {
        return;
    }
    const std::string path = item->node()->path;
    const bool expanded = changed.get_expanded();
    auto collapsed = m_model->collapsedFolders();
    if (expanded) {
        collapsed.erase(path);
    } else {
        collapsed.insert(path);
    }
    if (expanded) {
        // The folders inside come back as the model has them.
        Guard guard(m_updating);
        m_collapsed.erase(path);
        applyExpansion(changed.get_position() + 1, changed.get_depth());
    } else {
        m_collapsed.insert(path);
    }
    // Comes last, once m_collapsed already has the change: an update() that follows finds the two
    // sets equal and has no folder to move.
    m_model->setCollapsedFolders(std::move(collapsed));
}

// Activating a folder's row toggles it; a file's row has nothing more to do here, as selecting it
// already told the model.
void ChangedFilesOutline::activated(guint position)
{
    const auto current = row(position);
    if (!current) {
        return;
    }
    const auto item = std::dynamic_pointer_cast<FileOutlineItem>(current->get_item());
    if (!item || !item->node()->isFolder()) {
        return;
    }
    current->set_expanded(!current->get_expanded());
    reportExpansion(*current);
}

// Counts the rows of the whole tree, including those the list has not been given yet, but not
// those inside closed folders.
int ChangedFilesOutline::rowCount() const
{
    return m_tree ? static_cast<int>(m_tree->get_n_items()) : 0;
}

std::optional<ReviewFileBrowser::Row> ChangedFilesOutline::rowAt(int position) const
{
    if (position < 0) {
        return std::nullopt;
    }
    const auto item = itemAt(static_cast<guint>(position));
    if (!item) {
        return std::nullopt;
    }
    return Row{item->node()->path, item->node()->isFolder()};
}

// Finds a row one path segment at a time instead of scanning them all. For the file "src/ui/a.cpp"
// it looks up "folder:src", "folder:src/ui" and "file:src/ui/a.cpp", going down one level with
// each. The result is empty when a segment isn't in the index or when a folder on the way is
// closed, since a closed folder gives no child rows.
Glib::RefPtr<Gtk::TreeListRow> ChangedFilesOutline::rowByWalk(const std::string& path, bool folder) const
{
    if (!m_tree) {
        return {};
    }
    Glib::RefPtr<Gtk::TreeListRow> current;
    std::size_t end = path.find('/');
    while (true) {
        const bool last = end == std::string::npos;
        const auto found = m_siblingIndex.find(siblingKey(!last || folder, std::string_view(path).substr(0, end)));
        if (found == m_siblingIndex.end()) {
            return {};
        }
        current = current ? current->get_child_row(found->second) : m_tree->get_child_row(found->second);
        if (!current || last) {
            return current;
        }
        end = path.find('/', end + 1);
    }
}

std::optional<int> ChangedFilesOutline::rowOf(const std::string& path, bool folder) const
{
    const auto found = rowByWalk(path, folder);
    const auto item = found ? std::dynamic_pointer_cast<FileOutlineItem>(found->get_item()) : nullptr;
    // Checks that the row found holds the node asked for, in case the index and the rows don't
    // agree.
    if (!item || item->node()->path != path || item->node()->isFolder() != folder) {
        return std::nullopt;
    }
    return static_cast<int>(found->get_position());
}

bool ChangedFilesOutline::isRowExpanded(int position) const
{
    const auto current = position < 0 ? Glib::RefPtr<Gtk::TreeListRow>() : row(static_cast<guint>(position));
    return current && current->get_expanded();
}

std::optional<int> ChangedFilesOutline::selectedRow() const
{
    const guint selected = m_selection->get_selected();
    return selected == GTK_INVALID_LIST_POSITION ? std::nullopt : std::optional<int>(static_cast<int>(selected));
}

// Leaves m_updating alone, so a changed selection reaches the model through selectionChanged()
// just as a click does. Positions out of range are ignored.
void ChangedFilesOutline::selectRow(int position)
{
    if (position >= 0 && position < rowCount()) {
        showRow(static_cast<guint>(position));
        m_selection->set_selected(static_cast<guint>(position));
    }
}

void ChangedFilesOutline::setRowExpanded(int position, bool expanded)
{
    const auto current = position < 0 ? Glib::RefPtr<Gtk::TreeListRow>() : row(static_cast<guint>(position));
    if (!current || current->get_expanded() == expanded) {
        return;
    }
    current->set_expanded(expanded);
    // Reported directly because a row that is scrolled out of view has no cell bound to it, and so
    // no handler on its expanded property.
    reportExpansion(*current);
}

} // namespace quillet
