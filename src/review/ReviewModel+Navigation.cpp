// The changed-file list: its filter, rebuilding it with a sensible selection,
// moving between files, and telling the engine what the reviewer looks at.

#include "review/ReviewModel.h"

#include "core/BenchTrace.h"
#include "engine/DiffRequests.h"

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

Task<void> sendReport(Task<void> report)
{
    try {
        co_await std::move(report);
    } catch (...) {
        // Nobody waits for a report; a failed one is simply lost.
    }
}

} // namespace

const std::vector<DiffFile>& ReviewModel::explorerSource() const
{
    if (const auto& active = m_ranges->active()) {
        return active->result.diff.files;
    }
    return m_whitespaceDiff ? m_whitespaceDiff->files : m_snapshot.diff.files;
}

bool ReviewModel::listedInExplorer(const DiffFile& file) const
{
    return m_fileFilter == FileReviewFilter::all || !m_viewedPaths.count(file.path);
}

std::vector<DiffFile> ReviewModel::explorerFiles() const
{
    std::vector<DiffFile> files;
    for (const auto& file : explorerSource()) {
        if (listedInExplorer(file)) {
            files.push_back(file);
        }
    }
    return files;
}

bool ReviewModel::fileOfDisplayedDiff(const std::string& path) const
{
    const auto& active = m_ranges->active();
    const auto& files
        = active ? active->result.diff.files : (m_whitespaceDiff ? m_whitespaceDiff->files : m_snapshot.diff.files);
    return std::any_of(files.begin(), files.end(), [&](const DiffFile& f) { return f.path == path; });
}

void ReviewModel::rebuildExplorer()
{
    // A tree of the same files is kept: the sidebar keeps its rows and
    // where it stands.
    // Each caller names its own change; only a new tree is one of the
    // snapshot's.
    ChangedFileTree::FileFilter listed;
    if (m_fileFilter != FileReviewFilter::all) {
        listed = [this](const DiffFile& file) {
            return listedInExplorer(file);
        };
    }
    // The tree a new one replaces, for the files that followed the selection.
    std::optional<ChangedFileTree> previous;
    if (!m_fileTree.builtFrom(explorerSource(), listed)) {
        const auto collapsed = m_collapsedFolders;
        previous = std::exchange(m_fileTree, ChangedFileTree(explorerFiles()));
        m_collapsedFolders = collapsed;
        notify(ReviewConcern::snapshot);
    }
    if (m_selectedPath && m_fileTree.files.count(*m_selectedPath)) {
        return;
    }
    const auto& oldOrder = previous ? previous->orderedPaths() : m_fileTree.orderedPaths();
    std::size_t position = 0;
    if (m_selectedPath) {
        auto it = std::find(oldOrder.begin(), oldOrder.end(), *m_selectedPath);
        if (it != oldOrder.end()) {
            position = static_cast<std::size_t>(it - oldOrder.begin());
        }
    }
    std::optional<std::string> choice;
    for (std::size_t i = position; i < oldOrder.size(); ++i) {
        if (m_fileTree.files.count(oldOrder[i])) {
            choice = oldOrder[i];
            break;
        }
    }
    if (!choice) {
        const auto& newOrder = m_fileTree.orderedPaths();
        if (!newOrder.empty()) {
            choice = newOrder.back();
        }
    }
    setSelectedPath(choice);
}

void ReviewModel::setFileFilter(FileReviewFilter filter)
{
    const bool changed = m_fileFilter != filter;
    m_fileFilter = filter;
    if (changed) {
        rebuildExplorer();
        notify(ReviewConcern::selection);
    }
}

void ReviewModel::setSelectedPath(std::optional<std::string> path)
{
    m_selectedPath = std::move(path);
    if (m_selectedPath) {
        // A viewed file chosen from elsewhere must be listed.
        if (m_fileFilter == FileReviewFilter::unviewed && m_viewedPaths.count(*m_selectedPath)
            && fileOfDisplayedDiff(*m_selectedPath)) {
            setFileFilter(FileReviewFilter::all);
        }
        for (const auto& folder : m_fileTree.ancestors(*m_selectedPath)) {
            m_collapsedFolders.erase(folder);
        }
    }
    ++m_fileNavigationSequence;
    notify(ReviewConcern::selection);
}

std::optional<std::string> ReviewModel::adjacentFile(int offset) const
{
    const auto& order = m_fileTree.orderedPaths();
    if (order.empty()) {
        return std::nullopt;
    }
    if (m_selectedPath) {
        auto it = std::find(order.begin(), order.end(), *m_selectedPath);
        if (it != order.end()) {
            const auto target = static_cast<long long>(it - order.begin()) + offset;
            if (target < 0 || target >= static_cast<long long>(order.size())) {
                return std::nullopt;
            }
            return order[static_cast<std::size_t>(target)];
        }
    }
    return offset < 1 ? order.back() : order.front();
}

void ReviewModel::navigateFile(int offset)
{
    if (m_windowIsClosing || m_displayLoading || m_ranges->loading()) {
        return;
    }
    const auto next = adjacentFile(offset);
    if (!next) {
        return;
    }
    // The longest main-loop stall of the benchmark's trace counts from here.
    BenchTrace::request(offset < 0 ? "previous-file" : "next-file");
    m_overview->setVisible(false);
    m_selection.reset();
    reportView();
    setSelectedPath(next);
}

void ReviewModel::reportView()
{
    if (!m_live) {
        return;
    }
    std::optional<std::string> recentFile;
    if (commentMode() != "none" && m_selectedPath) {
        const auto& files = m_snapshot.diff.files;
        if (std::any_of(files.begin(), files.end(), [&](const DiffFile& f) { return f.path == *m_selectedPath; })) {
            recentFile = m_selectedPath;
        }
    }
    spawn(sendReport(engine::reportViewState(engineRequest(), m_snapshot.scope.key, recentFile, m_selection)));
}

} // namespace quillet
