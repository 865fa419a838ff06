#pragma once

#include "core/DiffRecords.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// A diff's changed files as folders and files. At every level folders come
// before files, then names in the file manager's natural order ("file9"
// before "file10"). Nodes are shared: the tree's lists and maps and the
// sidebar's outline hold the same node objects.
class ChangedFileTree {
public:
    struct Node {
        // The components from the top joined with "/".
        std::string path;
        // The last component of `path`.
        std::string name;
        // Set on file nodes only.
        std::optional<DiffFile> file;
        // A folder's contents in tree order; empty for a file.
        std::vector<std::shared_ptr<const Node>> children;

        bool isFolder() const noexcept { return !file.has_value(); }
    };
    using NodePtr = std::shared_ptr<const Node>;

    // A later file with the path of an earlier one is left out. Builds on
    // any thread: a large pull request's tree is built where its diff is
    // decoded, off the main loop.
    explicit ChangedFileTree(const std::vector<DiffFile>& files = {});

    // New on every build, so trees built from the same files still differ;
    // the sidebar rebuilds its outline when it changes.
    std::string id;
    std::vector<NodePtr> roots;
    // Every folder node by its path. A folder and a file may share a path
    // ("a" and "a/b"); they are different nodes, one in each map.
    std::map<std::string, NodePtr> folders;
    std::map<std::string, NodePtr> files;

    // The files in tree order: depth first, each level in its sorted order.
    std::vector<DiffFile> orderedFiles() const;
    const std::vector<std::string>& orderedPaths() const noexcept { return m_orderedPaths; }
    // Which of a list's files a tree is built from; the others are left out.
    using FileFilter = std::function<bool(const DiffFile& file)>;
    // Whether a tree built from `files` (those `listed` accepts, when given)
    // would be this one (but for its id): the same files, each with the same
    // record. Compares without copying the files or building another tree.
    bool builtFrom(const std::vector<DiffFile>& files, const FileFilter& listed = nullptr) const;
    // The paths of the folders that contain the file at `path`; empty for a
    // path that is no file of the tree.
    std::set<std::string> ancestors(std::string_view path) const;

    // `files` in tree order. With the paths in tree order of a tree built
    // from the same files (orderedPaths()), they are put in that order
    // without building another tree; otherwise as orderedFiles() of a tree
    // built from them.
    static std::vector<DiffFile> inTreeOrder(std::vector<DiffFile> files, const std::vector<std::string>& orderedPaths);

private:
    // The paths in tree order, walked once when built: navigation and
    // selection ask for them on every move.
    std::vector<std::string> m_orderedPaths;
    // The file nodes in the order their files were given. A tree is mostly
    // compared with the same files in the same order, so each file is first
    // compared with the node at its place, without a lookup. The nodes are
    // held by `files`.
    std::vector<const Node*> m_givenOrder;
};

} // namespace quillet
