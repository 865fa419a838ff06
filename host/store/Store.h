#pragma once

#include "store/Rows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace quillet::host {

// The engine's durable state in one SQLite database (WAL, synchronous=FULL,
// foreign keys on). Every write method is one transaction, committed before
// it returns, so a request answered after a write never loses it. Methods run
// synchronously on the main thread; several engines may share the file
// (busy_timeout covers short lock waits).
//
// A database that cannot be opened does not stop the engine: the Store stays
// usable as an object and every method throws EngineFailure with
// `openError()`, a message ready to show.
//
// All statements bind their values; nothing from outside is ever spliced
// into SQL.
class Store {
public:
    // Opens (creating it when needed, mode 0600) and migrates the database.
    explicit Store(std::string databasePath);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    const std::string& openError() const { return m_openError; }
    const std::string& path() const { return m_path; }
    void close();

    // Runs `work` in one transaction (BEGIN IMMEDIATE ... COMMIT); rolls back
    // and rethrows when it throws. Write methods called inside join it.
    void transaction(const std::function<void()>& work);

    // The raw handle, for store additions that live in other files. Throws
    // when the database is not open.
    sqlite3* handle();

    // Repositories, in insertion order. `addRepo` returns the existing row
    // when the path is already known.
    RepoRow addRepo(const std::string& path, const std::string& owner, const std::string& name);
    std::optional<RepoRow> findRepo(const std::string& id);
    std::optional<RepoRow> findRepoByPath(const std::string& path);
    std::vector<RepoRow> listRepos();
    // Deletes the repo with its scopes, drafts, notes, marks and overviews.
    // False when the id is unknown.
    bool removeRepo(const std::string& id);

    // Scopes. `upsertScope` inserts, or refreshes `openedAt` of the known key.
    ScopeRow upsertScope(const ScopeRow& scope);
    std::optional<ScopeRow> findScope(const std::string& key);
    // The most recently opened scope of a pull request.
    std::optional<ScopeRow> latestScope(const std::string& repoId, int64_t prNumber);

    // Drafts. `insertDraft` fills in id and createdAt when they are empty.
    DraftRow insertDraft(DraftRow draft);
    std::optional<DraftRow> findDraft(const std::string& id);
    // None when the id is unknown or the draft is no longer local.
    std::optional<DraftRow> updateDraftBody(const std::string& id, const std::string& body);
    // False when there was nothing to delete.
    bool deleteDraft(const std::string& id);
    // Local drafts of one scope, oldest first.
    std::vector<DraftRow> listDrafts(const std::string& scopeKey);
    // Local drafts of one scope written by agents.
    int64_t agentDraftCount(const std::string& scopeKey);
    // Local drafts of the same pull request written under other scope keys.
    std::vector<DraftRow> listOutdatedDrafts(const std::string& scopeKey);
    // Marks all of `ids` submitted in one transaction.
    void markDraftsSubmitted(const std::vector<std::string>& ids);
    // Local drafts per pull request of a repo (all scopes), by number.
    std::vector<std::pair<int64_t, int64_t>> draftCounts(const std::string& repoId);

    // Private notes. `insertNote` fills in id and createdAt when empty.
    NoteRow insertNote(NoteRow note);
    std::optional<NoteRow> updateNoteBody(const std::string& id, const std::string& body);
    // Sets done with doneAt = now, or clears both.
    std::optional<NoteRow> setNoteDone(const std::string& id, bool done);
    bool deleteNote(const std::string& id);
    std::vector<NoteRow> listNotes(const std::string& repoId, int64_t prNumber);

    // Viewed marks, keyed by (repo, pull request, path).
    void upsertViewed(const ViewedRow& mark);
    void deleteViewed(const std::string& repoId, int64_t prNumber, const std::string& path);
    std::vector<ViewedRow> listViewed(const std::string& repoId, int64_t prNumber);

    // Overviews. `insertOverview` fills in id and createdAt when empty.
    OverviewRow insertOverview(OverviewRow overview);
    std::optional<OverviewRow> latestOverview(const std::string& repoId, int64_t prNumber);

    // Outbox of hosting writes ("reply", "review"): recorded before the
    // write starts and finished after it ends, so an interrupted one can be
    // diagnosed after a crash. `beginOutbox` returns the new row's id.
    std::string beginOutbox(const std::string& kind, const std::string& scopeKey);
    void finishOutbox(const std::string& id, const std::string& result);

private:
    static std::string newId(); // random UUID
    void open();
    void migrate();
    sqlite3* db();
    void exec(const char* sql);

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::string m_openError;
    int m_transactionDepth = 0;
};

} // namespace quillet::host
