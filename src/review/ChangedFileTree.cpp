#include "review/ChangedFileTree.h"

#include "core/GLibPointers.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quillet {

namespace {

// The file manager's natural-order key of a name; invalid UTF-8 is made
// valid first, since the collation needs valid text.
std::string collationKey(const std::string& name)
{
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        std::unique_ptr<gchar, GFreeDeleter> valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
        std::unique_ptr<gchar, GFreeDeleter> key(g_utf8_collate_key_for_filename(valid.get(), -1));
        return key.get();
    }
    std::unique_ptr<gchar, GFreeDeleter> key(
        g_utf8_collate_key_for_filename(name.data(), static_cast<gssize>(name.size())));
    return key.get();
}

std::string kindAndPath(const ChangedFileTree::Node& node)
{
    return (node.isFolder() ? "folder:" : "file:") + node.path;
}

// A node under construction; children are keyed "folder:" or "file:" and
// the name, so a folder and a file of the same name stay apart.
struct Builder {
    std::string path;
    std::string name;
    std::optional<DiffFile> file;
    std::map<std::string, std::unique_ptr<Builder>> children;
    // The node made of it, once frozen.
    const ChangedFileTree::Node* node = nullptr;
};

struct Sortable {
    std::string collation;
    std::string kindPath;
    std::shared_ptr<ChangedFileTree::Node> node;
};

// Calls `visit` with each file node in tree order: depth first; children are
// pushed in reverse so they come off in order.
template <typename Visit>
void forEachFileInOrder(const std::vector<ChangedFileTree::NodePtr>& roots, Visit visit)
{
    std::vector<const ChangedFileTree::Node*> pending;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        pending.push_back(it->get());
    }
    while (!pending.empty()) {
        const ChangedFileTree::Node* node = pending.back();
        pending.pop_back();
        if (node->file) {
            visit(*node);
            continue;
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            pending.push_back(it->get());
        }
    }
}

// Sibling order: folders first, then natural name order, then the kind and
// path in code-point order.
bool sortsBefore(const Sortable& a, const Sortable& b)
{
    if (a.node->isFolder() != b.node->isFolder()) {
        return a.node->isFolder();
    }
    const int order = a.collation.compare(b.collation);
    if (order != 0) {
        return order < 0;
    }
    return a.kindPath < b.kindPath;
}

} // namespace

ChangedFileTree::ChangedFileTree(const std::vector<DiffFile>& diffFiles)
{
    std::unique_ptr<gchar, GFreeDeleter> uuid(g_uuid_string_random());
    id = uuid.get();

    Builder root;
    std::vector<const Builder*> givenOrder;
    givenOrder.reserve(diffFiles.size());
    for (const auto& diffFile : diffFiles) {
        const std::string& path = diffFile.path;
        Builder* current = &root;
        std::size_t begin = 0;
        while (true) {
            const auto slash = path.find('/', begin);
            const bool last = slash == std::string::npos;
            const std::size_t end = last ? path.size() : slash;
            std::string name = path.substr(begin, end - begin);
            const std::string key = (last ? "file:" : "folder:") + name;
            auto& child = current->children[key];
            if (!child) {
                child = std::make_unique<Builder>();
                child->path = path.substr(0, end);
                child->name = std::move(name);
                if (last) {
                    child->file = diffFile;
                    givenOrder.push_back(child.get());
                }
            }
            current = child.get();
            if (last) {
                break;
            }
            begin = end + 1;
        }
    }

    // Freeze bottom-up without recursion: paths may be arbitrarily deep.
    struct Frame {
        Builder* builder;
        std::vector<Sortable> frozen;
        std::map<std::string, std::unique_ptr<Builder>>::iterator next;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, {}, root.children.begin()});
    std::vector<NodePtr> rootNodes;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next != frame.builder->children.end()) {
            Builder* child = frame.next->second.get();
            ++frame.next;
            stack.push_back(Frame{child, {}, child->children.begin()});
            continue;
        }
        std::stable_sort(frame.frozen.begin(), frame.frozen.end(), sortsBefore);
        std::vector<NodePtr> children;
        children.reserve(frame.frozen.size());
        for (auto& sortable : frame.frozen) {
            children.push_back(std::move(sortable.node));
        }
        Builder* builder = frame.builder;
        stack.pop_back();
        if (builder == &root) {
            rootNodes = std::move(children);
            break;
        }
        auto node = std::make_shared<Node>();
        node->path = builder->path;
        node->name = builder->name;
        node->file = builder->file;
        node->children = std::move(children);
        builder->node = node.get();
        if (node->file) {
            files.emplace(node->path, node);
        } else {
            folders.emplace(node->path, node);
        }
        stack.back().frozen.push_back(Sortable{collationKey(node->name), kindAndPath(*node), std::move(node)});
    }
    roots = std::move(rootNodes);

    m_givenOrder.reserve(givenOrder.size());
    for (const Builder* builder : givenOrder) {
        m_givenOrder.push_back(builder->node);
    }

    m_orderedPaths.reserve(files.size());
    forEachFileInOrder(roots, [this](const Node& node) { m_orderedPaths.push_back(node.path); });
}

std::vector<DiffFile> ChangedFileTree::orderedFiles() const
{
    std::vector<DiffFile> result;
    result.reserve(files.size());
    forEachFileInOrder(roots, [&result](const Node& node) { result.push_back(*node.file); });
    return result;
}

std::vector<DiffFile> ChangedFileTree::inTreeOrder(std::vector<DiffFile> diffFiles,
                                                   const std::vector<std::string>& orderedPaths)
{
    if (orderedPaths.size() != diffFiles.size()) {
        return ChangedFileTree(diffFiles).orderedFiles();
    }
    // Each path once among the files and each ordered path among them:
    // with equal counts, the ordered paths are exactly the files' paths.
    std::unordered_map<std::string_view, std::size_t> place;
    place.reserve(diffFiles.size());
    for (std::size_t i = 0; i < diffFiles.size(); ++i) {
        if (!place.emplace(diffFiles[i].path, i).second) {
            return ChangedFileTree(diffFiles).orderedFiles();
        }
    }
    std::vector<std::size_t> order;
    order.reserve(orderedPaths.size());
    for (const auto& path : orderedPaths) {
        const auto found = place.find(path);
        if (found == place.end()) {
            return ChangedFileTree(diffFiles).orderedFiles();
        }
        order.push_back(found->second);
    }
    std::vector<DiffFile> result;
    result.reserve(order.size());
    for (const std::size_t index : order) {
        result.push_back(std::move(diffFiles[index]));
    }
    return result;
}

bool ChangedFileTree::builtFrom(const std::vector<DiffFile>& diffFiles, const FileFilter& listed) const
{
    // The same files in the order the tree was given them: each matches the
    // node at its place.
    std::size_t place = 0;
    auto next = diffFiles.begin();
    for (; next != diffFiles.end(); ++next) {
        if (listed && !listed(*next)) {
            continue;
        }
        if (place == m_givenOrder.size() || *m_givenOrder[place]->file != *next) {
            break;
        }
        ++place;
    }
    if (next == diffFiles.end()) {
        return place == m_givenOrder.size();
    }
    if (!listed && diffFiles.size() < files.size()) {
        return false;
    }
    // In another order: each file found with its record, a later one with
    // the path of an earlier one left out as when building, and as many
    // files as the tree has, make the same set.
    std::unordered_set<const Node*> matched;
    matched.reserve(files.size());
    for (const auto& file : diffFiles) {
        if (listed && !listed(file)) {
            continue;
        }
        const auto found = files.find(file.path);
        if (found == files.end()) {
            return false;
        }
        if (matched.count(found->second.get())) {
            continue;
        }
        if (*found->second->file != file) {
            return false;
        }
        matched.insert(found->second.get());
    }
    return matched.size() == files.size();
}

std::set<std::string> ChangedFileTree::ancestors(std::string_view path) const
{
    std::set<std::string> result;
    if (files.find(std::string(path)) == files.end()) {
        return result;
    }
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        result.emplace(path.substr(0, slash));
    }
    return result;
}

} // namespace quillet
