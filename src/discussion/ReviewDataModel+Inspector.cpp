/*
 * Groups private notes by file for display and keeps editor text that was left unsaved. Notes are
 * gathered under their current path and the groups sorted in natural file name order. Text typed
 * in the sheet reaches the model through editorBodyChanged; keepUnsavedBody stores it when the
 * editor is replaced or the review changes, and takeUnsavedBody hands it back once when an editor
 * opens on the same place.
 */
#include "discussion/ReviewDataModel.h"

#include "core/UnicodeText.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace quillet {

namespace {

// Keys of kept editor texts; a window rarely collects more than a few.
constexpr std::size_t kUnsavedBodiesKept = 32;

// GLib strings must be released with g_free, so unique_ptr needs this deleter.
struct GFree {
    void operator()(gchar* text) const noexcept { g_free(text); }
};

// The file manager's order: digit runs compare by value, case folded.
std::string naturalKey(const std::string& path)
{
    // The collation function needs valid UTF-8, which a file path need not be; invalid bytes are
    // replaced first. With the resulting keys "file2" sorts before "file10".
    std::unique_ptr<gchar, GFree> valid(g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size())));
    std::unique_ptr<gchar, GFree> key(g_utf8_collate_key_for_filename(valid.get(), -1));
    return key.get();
}

// A new draft or note on the same lines, or the same record, is the place
// where the kept text belongs.
std::string unsavedKey(const CommentEditor& editor)
{
    // The parts are joined by the control character 0x1f, which is unlikely in a path. A hex
    // escape takes in all hex digits that follow, so a word placed right after \x1f must not start
    // with a digit or a to f.
    std::string key = CommentEditor::kindName(editor.kind);
    if (editor.recordID) {
        return key + "\x1frecord\x1f" + *editor.recordID;
    }
    const LineSelection& lines = editor.selection;
    return key + "\x1flines\x1f" + lines.path + "\x1f" + std::to_string(lines.startLine) + "\x1f"
        + std::to_string(lines.endLine) + "\x1f" + LineSelection::sideName(lines.side);
}

} // namespace

std::vector<ReviewDataModel::NoteGroup> ReviewDataModel::noteGroups(const std::vector<PrivateReviewNote>& notes,
                                                                    const ReviewSnapshot& snapshot)
{
    std::vector<NoteGroup> groups;
    for (const auto& note : notes) {
        // The path in the shown snapshot wins, so notes on a renamed file join its group; the
        // recorded path is the fallback.
        const std::string path = note.filePath(snapshot).value_or(note.path);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const NoteGroup& g) { return g.path == path; });
        if (group == groups.end()) {
            groups.push_back(NoteGroup{path, {}});
            group = std::prev(groups.end());
        }
        group->notes.push_back(note);
    }
    std::vector<std::pair<std::string, NoteGroup>> keyed;
    keyed.reserve(groups.size());
    for (auto& group : groups) {
        // Keys are built once per group, not again for each comparison during the sort.
        keyed.emplace_back(naturalKey(group.path), std::move(group));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    groups.clear();
    for (auto& [key, group] : keyed) {
        groups.push_back(std::move(group));
    }
    return groups;
}

void ReviewDataModel::editorBodyChanged(const std::string& editorID, std::string body)
{
    // Nothing shows the model's copy while the sheet is open: no notify.
    if (m_editor && m_editor->id == editorID) {
        m_editor->body = std::move(body);
    }
}

void ReviewDataModel::keepUnsavedBody()
{
    m_editorRestored = false;
    // Text that is unchanged or blank is not worth keeping.
    if (!m_editor || m_editor->body == m_editorOpenedBody
        || unicode::trimWhitespaceAndNewlines(m_editor->body).empty()) {
        return;
    }
    const std::string key = unsavedKey(*m_editor);
    // With 32 texts kept, a new key first drops the container's first entry. Replacing the text
    // under a known key needs no room and drops nothing.
    if (!m_unsavedBodies.count(key) && m_unsavedBodies.size() >= kUnsavedBodiesKept) {
        m_unsavedBodies.erase(m_unsavedBodies.begin());
    }
    m_unsavedBodies[key] = m_editor->body;
}

std::optional<std::string> ReviewDataModel::takeUnsavedBody(const CommentEditor& editor)
{
    const auto found = m_unsavedBodies.find(unsavedKey(editor));
    if (found == m_unsavedBodies.end()) {
        return std::nullopt;
    }
    std::string body = std::move(found->second);
    m_unsavedBodies.erase(found);
    return body;
}

} // namespace quillet
