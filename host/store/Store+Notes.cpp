/*
 * Stores notes, which belong to a pull request rather than to a scope, so listNotes also returns
 * those written on earlier heads, done or not. Inserting and reading share the column list in
 * kNotes. Both updates address a note by id and hand their own SQL and bindings to
 * updateAndReadBack.
 */
#include "store/Store.h"

#include "core/UtcTimestamp.h"
#include "store/StoreQueries.h"

namespace quillet::host {

namespace {

NoteRow readNote(const Statement& s)
{
    NoteRow n;
    n.id = s.columnText(0);
    n.repoId = s.columnText(1);
    n.prNumber = s.columnInteger(2);
    n.path = s.columnText(3);
    n.line = s.columnInteger(4);
    n.startLine = s.columnOptionalInteger(5);
    n.side = s.columnText(6);
    n.body = s.columnText(7);
    n.commitSha = s.columnText(8);
    n.mergeBaseSha = s.columnText(9);
    n.done = s.columnInteger(10) != 0;
    n.createdAt = s.columnText(11);
    n.doneAt = s.columnOptionalText(12);
    return n;
}

// The thirteen columns must match the positions in readNote and the placeholders in insertNote:
// done is column 10 when read and parameter 11 when bound.
constexpr TableReader<NoteRow> kNotes{
    "notes",
    "id, repo_id, pr_number, path, line, start_line, side, body, commit_sha, merge_base, done, created_at, done_at",
    &readNote};

} // namespace

NoteRow Store::insertNote(NoteRow note)
{
    if (note.id.empty()) {
        note.id = newId();
    }
    if (note.createdAt.empty()) {
        note.createdAt = utcTimestampNow();
    }
    transaction([&] {
        const std::string insert
            = std::string("INSERT INTO notes (") + kNotes.columns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        Statement(db(), insert.c_str())
            .text(1, note.id)
            .text(2, note.repoId)
            .integer(3, note.prNumber)
            .text(4, note.path)
            .integer(5, note.line)
            .optionalInteger(6, note.startLine)
            .text(7, note.side)
            .text(8, note.body)
            .text(9, note.commitSha)
            .text(10, note.mergeBaseSha)
            .integer(11, note.done ? 1 : 0)
            .text(12, note.createdAt)
            .optionalText(13, note.doneAt)
            .run();
    });
    return note;
}

std::optional<NoteRow> Store::updateNoteBody(const std::string& id, const std::string& body)
{
    return updateAndReadBack(*this, kNotes, id, "UPDATE notes SET body = ? WHERE id = ?",
                             [&](Statement& s) { s.text(1, body).text(2, id); });
}

std::optional<NoteRow> Store::setNoteDone(const std::string& id, bool done)
{
    // done and done_at change in one statement so that they agree. Reopening a note writes NULL,
    // and marking a done note as done again gives it a new time.
    const std::optional<std::string> doneAt = done ? std::optional<std::string>(utcTimestampNow()) : std::nullopt;
    return updateAndReadBack(*this, kNotes, id, "UPDATE notes SET done = ?, done_at = ? WHERE id = ?",
                             [&](Statement& s) { s.integer(1, done ? 1 : 0).optionalText(2, doneAt).text(3, id); });
}

bool Store::deleteNote(const std::string& id)
{
    bool removed = false;
    transaction([&] {
        Statement s(db(), "DELETE FROM notes WHERE id = ?");
        s.text(1, id).run();
        // Zero when no note has this id, so deleting the same note twice returns true and then
        // false.
        removed = s.changes() > 0;
    });
    return removed;
}

std::vector<NoteRow> Store::listNotes(const std::string& repoId, int64_t prNumber)
{
    // rowid keeps the notes in the order they were inserted; editing a body or the done flag does
    // not move them.
    Statement s(db(), kNotes.select(" WHERE repo_id = ? AND pr_number = ? ORDER BY rowid").c_str());
    s.text(1, repoId).integer(2, prNumber);
    return readRows(s, kNotes);
}

} // namespace quillet::host
