/*
 * Creates, edits, lists, deletes and ticks off review notes, and works out where each returned
 * note now sits in the code. A note is stored with the lines, side and commits it was written
 * against, and those stay as they were: its current position is worked out anew for each answer by
 * mapping the stored lines to a scope's commits. The handlers read what they need from params
 * before their first co_await, and those that write wait for a write turn before they touch the
 * store. Refused input therefore never takes a turn.
 */
#include "EngineContext.h"
#include "git/Git.h"
#include "git/LineMapper.h"
#include "methods/PullRequestScope.h"
#include "records/WireRecords.h"
#include "rpc/MethodRegistry.h"
#include "rpc/Params.h"
#include "rpc/WriteTurns.h"
#include "store/Store.h"

#include <algorithm>

namespace quillet::host {

namespace {

using nlohmann::json;

// The note's lines on the scope's head (or merge base for the old side):
// unchanged on the same commit, shifted through the diff since, none when
// a change touched them.
Task<std::optional<LineMapper::Range>> anchorOf(Git& git, std::string repoPath, NoteRow note, ScopeRow scope)
{
    LineMapper::Range lines{note.startLine.value_or(note.line), note.line};
    const bool left = note.side == "LEFT";
    // Line numbers on the LEFT side count in the merge base's copy of the file, the others in the
    // head's, so the two sides are mapped between different pairs of commits. A push that leaves
    // the merge base alone leaves LEFT notes unmoved.
    std::string from = left ? note.mergeBaseSha : note.commitSha;
    std::string to = left ? scope.mergeBaseSha : scope.headSha;
    // On the same commit the stored lines still hold, which saves a git run for each such note in
    // a listing.
    if (from == to)
        co_return lines;
    auto mapped = co_await LineMapper::mapThroughGit(git, std::move(repoPath), std::move(from), std::move(to),
                                                     note.path, lines);
    co_return mapped;
}

// The record's anchor: its last line, and its first when it spans more.
std::optional<PrivateReviewNote::Anchor> anchorRecord(const std::optional<LineMapper::Range>& lines)
{
    // A note that lost its lines is still sent, just without an anchor.
    if (!lines) {
        return std::nullopt;
    }
    PrivateReviewNote::Anchor anchor{lines->end, std::nullopt};
    if (lines->start != lines->end) {
        anchor.startLine = lines->start;
    }
    return anchor;
}

json noteJson(const NoteRow& note, const std::optional<LineMapper::Range>& anchor)
{
    return encodeNote(note, anchorRecord(anchor));
}

// The note as seen from its pull request's latest opened scope.
Task<json> noteForLatestScope(EngineContext& context, NoteRow note)
{
    // Edits name only a note id, not a scope, so the scope to map to is looked up from the note's
    // own repository and pull request. If either lookup finds nothing, the note goes out without
    // an anchor rather than failing an edit that is already stored.
    auto scope = context.store.latestScope(note.repoId, note.prNumber);
    auto repo = context.store.findRepo(note.repoId);
    std::optional<LineMapper::Range> anchor;
    if (scope && repo)
        anchor = co_await anchorOf(context.git, repo->path, note, *scope);
    co_return noteJson(note, anchor);
}

Task<json> createNote(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    const std::string path = requireString(params, "path");
    LineRange lines = requireLines(params);
    const std::string side = requireSide(params);
    const std::string body = requireNonBlankString(params, "body", "Write a note before saving it.");
    {
        // Not kept while the write waits its turn: each of a burst of
        // writes would hold its own copy of the range's paths.
        std::vector<std::string> paths
            = co_await context.git.diffPaths(scope.repo.path, scope.scope.mergeBaseSha, scope.scope.headSha);
        // The path must be among those changed between merge base and head, the same two commits
        // that are stored with the note below.
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            refuse("The file " + path + " is not part of this pull request's changes.");
    }
    NoteRow note;
    note.repoId = scope.repo.id;
    note.prNumber = scope.scope.prNumber;
    note.path = path;
    note.line = lines.line;
    note.startLine = lines.startLine;
    note.side = side;
    note.body = body;
    // Both commits are kept whatever the side, since anchorOf later picks one of them as the
    // starting point of its mapping.
    note.commitSha = scope.scope.headSha;
    note.mergeBaseSha = scope.scope.mergeBaseSha;
    co_await takeWriteTurn(context);
    // The row the store hands back replaces the local one, so the answer describes the note as
    // stored.
    note = context.store.insertNote(note);
    // The note was written against this very scope, so its own lines are its anchor and no mapping
    // is needed.
    co_return noteJson(note, LineMapper::Range{note.startLine.value_or(note.line), note.line});
}

Task<json> updateNote(EngineContext& context, const json& params)
{
    const std::string id = requireString(params, "id");
    const std::string body = requireNonBlankString(params, "body", "Write a note before saving it.");
    co_await takeWriteTurn(context);
    auto note = context.store.updateNoteBody(id, body);
    // The note may have been deleted before this request got its turn, so its existence is judged
    // by the update itself and not checked beforehand.
    if (!note)
        refuse("This note no longer exists.");
    json result = co_await noteForLatestScope(context, *note);
    co_return result;
}

Task<json> listNotes(EngineContext& context, const json& params)
{
    PullRequestScope scope = PullRequestScope::require(context, params);
    json result = json::array();
    for (const auto& note : context.store.listNotes(scope.repo.id, scope.scope.prNumber)) {
        // Notes are mapped one after another, so the answer keeps the store's order.
        auto anchor = co_await anchorOf(context.git, scope.repo.path, note, scope.scope);
        result.push_back(noteJson(note, anchor));
    }
    co_return result;
}

Task<json> deleteNote(EngineContext& context, const json& params)
{
    const std::string id = requireString(params, "id");
    co_await takeWriteTurn(context);
    context.store.deleteNote(id); // a note already gone is what was asked for
    co_return true;
}

Task<json> setNoteDone(EngineContext& context, const json& params)
{
    const std::string id = requireString(params, "id");
    const bool done = requireBool(params, "done");
    co_await takeWriteTurn(context);
    auto note = context.store.setNoteDone(id, done);
    if (!note)
        refuse("This note no longer exists.");
    json result = co_await noteForLatestScope(context, *note);
    co_return result;
}

const MethodRegistrar registerCreateNote(EngineMethod::createNote, &createNote);
const MethodRegistrar registerUpdateNote(EngineMethod::updateNote, &updateNote);
const MethodRegistrar registerListNotes(EngineMethod::listNotes, &listNotes);
const MethodRegistrar registerDeleteNote(EngineMethod::deleteNote, &deleteNote);
const MethodRegistrar registerSetNoteDone(EngineMethod::setNoteDone, &setNoteDone);

} // namespace

} // namespace quillet::host
