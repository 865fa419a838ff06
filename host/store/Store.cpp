#include "store/Store.h"

#include "core/Errors.h"
#include "core/UtcTimestamp.h"
#include "store/Statement.h"

#include <glib.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace quillet::host {

namespace {

// Schema versions, applied in order; each runs in one transaction together
// with the bump of user_version.
const char* const kMigrations[] = {
    // 1: first schema.
    R"sql(
    CREATE TABLE repos (
        id TEXT PRIMARY KEY,
        path TEXT NOT NULL UNIQUE,
        owner TEXT NOT NULL,
        name TEXT NOT NULL,
        added_at TEXT NOT NULL
    );
    CREATE TABLE scopes (
        key TEXT PRIMARY KEY,
        repo_id TEXT NOT NULL REFERENCES repos(id) ON DELETE CASCADE,
        pr_number INTEGER NOT NULL,
        base TEXT NOT NULL,
        head TEXT NOT NULL,
        merge_base TEXT NOT NULL,
        opened_at TEXT NOT NULL,
        opened_order INTEGER NOT NULL
    );
    CREATE INDEX scopes_by_pr ON scopes(repo_id, pr_number, opened_order);
    CREATE TABLE drafts (
        id TEXT PRIMARY KEY,
        scope_key TEXT NOT NULL REFERENCES scopes(key) ON DELETE CASCADE,
        repo_id TEXT NOT NULL REFERENCES repos(id) ON DELETE CASCADE,
        pr_number INTEGER NOT NULL,
        path TEXT NOT NULL,
        line INTEGER NOT NULL,
        start_line INTEGER,
        side TEXT NOT NULL CHECK (side IN ('LEFT', 'RIGHT')),
        body TEXT NOT NULL,
        author_type TEXT NOT NULL,
        state TEXT NOT NULL,
        reply_to TEXT,
        created_at TEXT NOT NULL
    );
    CREATE INDEX drafts_by_scope ON drafts(scope_key);
    CREATE INDEX drafts_by_pr ON drafts(repo_id, pr_number);
    CREATE TABLE notes (
        id TEXT PRIMARY KEY,
        repo_id TEXT NOT NULL REFERENCES repos(id) ON DELETE CASCADE,
        pr_number INTEGER NOT NULL,
        path TEXT NOT NULL,
        line INTEGER NOT NULL,
        start_line INTEGER,
        side TEXT NOT NULL CHECK (side IN ('LEFT', 'RIGHT')),
        body TEXT NOT NULL,
        commit_sha TEXT NOT NULL,
        merge_base TEXT NOT NULL,
        done INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL,
        done_at TEXT
    );
    CREATE INDEX notes_by_pr ON notes(repo_id, pr_number);
    CREATE TABLE viewed (
        repo_id TEXT NOT NULL REFERENCES repos(id) ON DELETE CASCADE,
        pr_number INTEGER NOT NULL,
        path TEXT NOT NULL,
        blob TEXT NOT NULL,
        marked_in_scope TEXT NOT NULL,
        PRIMARY KEY (repo_id, pr_number, path)
    );
    CREATE TABLE overviews (
        id TEXT PRIMARY KEY,
        repo_id TEXT NOT NULL REFERENCES repos(id) ON DELETE CASCADE,
        pr_number INTEGER NOT NULL,
        head_sha TEXT NOT NULL,
        agent TEXT NOT NULL,
        created_at TEXT NOT NULL,
        json TEXT NOT NULL
    );
    CREATE INDEX overviews_by_pr ON overviews(repo_id, pr_number);
    CREATE TABLE outbox (
        id TEXT PRIMARY KEY,
        kind TEXT NOT NULL,
        scope_key TEXT NOT NULL,
        started_at TEXT NOT NULL,
        finished_at TEXT,
        result TEXT
    );
    )sql",
};

constexpr int kSchemaVersion = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));

// Columns in the order the row readers below expect.
constexpr const char* kRepoColumns = "id, path, owner, name, added_at";
constexpr const char* kScopeColumns = "key, repo_id, pr_number, base, head, merge_base, opened_at";
constexpr const char* kDraftColumns =
    "id, scope_key, repo_id, pr_number, path, line, start_line, side, body, author_type, state, reply_to, created_at";
constexpr const char* kNoteColumns =
    "id, repo_id, pr_number, path, line, start_line, side, body, commit_sha, merge_base, done, created_at, done_at";
constexpr const char* kOverviewColumns = "id, repo_id, pr_number, head_sha, agent, created_at, json";

std::string sql(const char* head, const char* columns, const char* tail)
{
    return std::string(head) + columns + tail;
}

RepoRow readRepo(const Statement& s)
{
    return RepoRow{s.columnText(0), s.columnText(1), s.columnText(2), s.columnText(3), s.columnText(4)};
}

ScopeRow readScope(const Statement& s)
{
    return ScopeRow{s.columnText(0), s.columnText(1), s.columnInteger(2), s.columnText(3),
                    s.columnText(4), s.columnText(5), s.columnText(6)};
}

DraftRow readDraft(const Statement& s)
{
    DraftRow d;
    d.id = s.columnText(0);
    d.scopeKey = s.columnText(1);
    d.repoId = s.columnText(2);
    d.prNumber = s.columnInteger(3);
    d.path = s.columnText(4);
    d.line = s.columnInteger(5);
    d.startLine = s.columnOptionalInteger(6);
    d.side = s.columnText(7);
    d.body = s.columnText(8);
    d.authorType = s.columnText(9);
    d.state = s.columnText(10);
    d.replyToThreadId = s.columnOptionalText(11);
    d.createdAt = s.columnText(12);
    return d;
}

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

OverviewRow readOverview(const Statement& s)
{
    OverviewRow o;
    o.id = s.columnText(0);
    o.repoId = s.columnText(1);
    o.prNumber = s.columnInteger(2);
    o.headSha = s.columnText(3);
    o.agent = s.columnText(4);
    o.createdAt = s.columnText(5);
    o.overview = nlohmann::json::parse(s.columnText(6), nullptr, false);
    if (o.overview.is_discarded()) {
        o.overview = nullptr;
    }
    return o;
}

// Creates the file readable and writable by the user only (SQLite's own
// -wal and -shm files copy the database file's mode), and tightens a file
// that an older run left wider.
bool prepareFile(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    if (!ok) {
        error = std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

} // namespace

Store::Store(std::string databasePath)
    : m_path(std::move(databasePath))
{
    open();
}

Store::~Store()
{
    close();
}

void Store::open()
{
    std::string fileError;
    if (!prepareFile(m_path, fileError)) {
        m_openError = "The review database could not be opened (" + m_path + "): " + fileError;
        return;
    }
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        m_openError = std::string("The review database could not be opened: ")
            + (m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    try {
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        exec("PRAGMA foreign_keys = ON");
        migrate();
    } catch (const Error& error) {
        m_openError = "The review database could not be opened: " + error.message();
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

void Store::close()
{
    if (m_db != nullptr) {
        // Checkpoints the WAL so the database file alone is complete.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        if (m_openError.empty()) {
            m_openError = "The review database is closed.";
        }
    }
}

void Store::exec(const char* statement)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, statement, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw EngineFailure("The review database failed: " + text);
    }
}

void Store::migrate()
{
    exec("BEGIN IMMEDIATE");
    try {
        Statement version(m_db, "PRAGMA user_version");
        version.step();
        const int64_t current = version.columnInteger(0);
        if (current > kSchemaVersion) {
            throw EngineFailure("it was written by a newer version of Quillet.");
        }
        for (int64_t v = current; v < kSchemaVersion; ++v) {
            exec(kMigrations[v]);
        }
        if (current < kSchemaVersion) {
            exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3* Store::db()
{
    if (m_db == nullptr) {
        throw EngineFailure(m_openError.empty() ? std::string("The review database is not open.") : m_openError);
    }
    return m_db;
}

sqlite3* Store::handle()
{
    return db();
}

void Store::transaction(const std::function<void()>& work)
{
    db();
    if (m_transactionDepth > 0) {
        work();
        return;
    }
    exec("BEGIN IMMEDIATE");
    ++m_transactionDepth;
    try {
        work();
        --m_transactionDepth;
        exec("COMMIT");
    } catch (...) {
        if (m_transactionDepth > 0) {
            --m_transactionDepth;
        }
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string Store::newId()
{
    gchar* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    return id;
}

// Repositories

RepoRow Store::addRepo(const std::string& path, const std::string& owner, const std::string& name)
{
    RepoRow row;
    transaction([&] {
        if (auto existing = findRepoByPath(path)) {
            row = *existing;
            return;
        }
        row = RepoRow{newId(), path, owner, name, utcTimestampNow()};
        Statement(db(), "INSERT INTO repos (id, path, owner, name, added_at) VALUES (?, ?, ?, ?, ?)")
            .text(1, row.id).text(2, row.path).text(3, row.owner).text(4, row.name).text(5, row.addedAt)
            .run();
    });
    return row;
}

std::optional<RepoRow> Store::findRepo(const std::string& id)
{
    Statement s(db(), sql("SELECT ", kRepoColumns, " FROM repos WHERE id = ?").c_str());
    s.text(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return readRepo(s);
}

std::optional<RepoRow> Store::findRepoByPath(const std::string& path)
{
    Statement s(db(), sql("SELECT ", kRepoColumns, " FROM repos WHERE path = ?").c_str());
    s.text(1, path);
    if (!s.step()) {
        return std::nullopt;
    }
    return readRepo(s);
}

std::vector<RepoRow> Store::listRepos()
{
    Statement s(db(), sql("SELECT ", kRepoColumns, " FROM repos ORDER BY rowid").c_str());
    std::vector<RepoRow> rows;
    while (s.step()) {
        rows.push_back(readRepo(s));
    }
    return rows;
}

bool Store::removeRepo(const std::string& id)
{
    bool removed = false;
    // Foreign keys cascade to scopes, drafts, notes, marks and overviews.
    transaction([&] {
        Statement s(db(), "DELETE FROM repos WHERE id = ?");
        s.text(1, id).run();
        removed = s.changes() > 0;
    });
    return removed;
}

// Scopes

ScopeRow Store::upsertScope(const ScopeRow& scope)
{
    ScopeRow row = scope;
    if (row.openedAt.empty()) {
        row.openedAt = utcTimestampNow();
    }
    transaction([&] {
        Statement(db(),
                  "INSERT INTO scopes (key, repo_id, pr_number, base, head, merge_base, opened_at, opened_order) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT COALESCE(MAX(opened_order), 0) + 1 FROM scopes)) "
                  "ON CONFLICT(key) DO UPDATE SET base = excluded.base, opened_at = excluded.opened_at, "
                  "opened_order = excluded.opened_order")
            .text(1, row.key).text(2, row.repoId).integer(3, row.prNumber).text(4, row.baseSha)
            .text(5, row.headSha).text(6, row.mergeBaseSha).text(7, row.openedAt)
            .run();
    });
    return row;
}

std::optional<ScopeRow> Store::findScope(const std::string& key)
{
    Statement s(db(), sql("SELECT ", kScopeColumns, " FROM scopes WHERE key = ?").c_str());
    s.text(1, key);
    if (!s.step()) {
        return std::nullopt;
    }
    return readScope(s);
}

std::optional<ScopeRow> Store::latestScope(const std::string& repoId, int64_t prNumber)
{
    Statement s(db(), sql("SELECT ", kScopeColumns,
                          " FROM scopes WHERE repo_id = ? AND pr_number = ? ORDER BY opened_order DESC LIMIT 1")
                          .c_str());
    s.text(1, repoId).integer(2, prNumber);
    if (!s.step()) {
        return std::nullopt;
    }
    return readScope(s);
}

// Drafts

DraftRow Store::insertDraft(DraftRow draft)
{
    if (draft.id.empty()) {
        draft.id = newId();
    }
    if (draft.createdAt.empty()) {
        draft.createdAt = utcTimestampNow();
    }
    transaction([&] {
        Statement(db(), sql("INSERT INTO drafts (", kDraftColumns, ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str())
            .text(1, draft.id).text(2, draft.scopeKey).text(3, draft.repoId).integer(4, draft.prNumber)
            .text(5, draft.path).integer(6, draft.line).optionalInteger(7, draft.startLine).text(8, draft.side)
            .text(9, draft.body).text(10, draft.authorType).text(11, draft.state)
            .optionalText(12, draft.replyToThreadId).text(13, draft.createdAt)
            .run();
    });
    return draft;
}

std::optional<DraftRow> Store::findDraft(const std::string& id)
{
    Statement s(db(), sql("SELECT ", kDraftColumns, " FROM drafts WHERE id = ?").c_str());
    s.text(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return readDraft(s);
}

std::optional<DraftRow> Store::updateDraftBody(const std::string& id, const std::string& body)
{
    std::optional<DraftRow> result;
    transaction([&] {
        Statement s(db(), "UPDATE drafts SET body = ? WHERE id = ? AND state = 'local_draft'");
        s.text(1, body).text(2, id).run();
        if (s.changes() > 0) {
            result = findDraft(id);
        }
    });
    return result;
}

bool Store::deleteDraft(const std::string& id)
{
    bool removed = false;
    transaction([&] {
        Statement s(db(), "DELETE FROM drafts WHERE id = ?");
        s.text(1, id).run();
        removed = s.changes() > 0;
    });
    return removed;
}

std::vector<DraftRow> Store::listDrafts(const std::string& scopeKey)
{
    Statement s(db(), sql("SELECT ", kDraftColumns,
                          " FROM drafts WHERE scope_key = ? AND state = 'local_draft' ORDER BY rowid")
                          .c_str());
    s.text(1, scopeKey);
    std::vector<DraftRow> rows;
    while (s.step()) {
        rows.push_back(readDraft(s));
    }
    return rows;
}

std::vector<DraftRow> Store::listOutdatedDrafts(const std::string& scopeKey)
{
    Statement s(db(), sql("SELECT ", kDraftColumns,
                          " FROM drafts WHERE state = 'local_draft' AND scope_key <> ?1 AND (repo_id, pr_number) = "
                          "(SELECT repo_id, pr_number FROM scopes WHERE key = ?1) ORDER BY rowid")
                          .c_str());
    s.text(1, scopeKey);
    std::vector<DraftRow> rows;
    while (s.step()) {
        rows.push_back(readDraft(s));
    }
    return rows;
}

void Store::markDraftsSubmitted(const std::vector<std::string>& ids)
{
    transaction([&] {
        for (const auto& id : ids) {
            Statement(db(), "UPDATE drafts SET state = 'submitted' WHERE id = ?").text(1, id).run();
        }
    });
}

std::vector<std::pair<int64_t, int64_t>> Store::draftCounts(const std::string& repoId)
{
    Statement s(db(), "SELECT pr_number, COUNT(*) FROM drafts WHERE repo_id = ? AND state = 'local_draft' "
                      "GROUP BY pr_number ORDER BY pr_number");
    s.text(1, repoId);
    std::vector<std::pair<int64_t, int64_t>> counts;
    while (s.step()) {
        counts.emplace_back(s.columnInteger(0), s.columnInteger(1));
    }
    return counts;
}

// Notes

NoteRow Store::insertNote(NoteRow note)
{
    if (note.id.empty()) {
        note.id = newId();
    }
    if (note.createdAt.empty()) {
        note.createdAt = utcTimestampNow();
    }
    transaction([&] {
        Statement(db(), sql("INSERT INTO notes (", kNoteColumns, ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str())
            .text(1, note.id).text(2, note.repoId).integer(3, note.prNumber).text(4, note.path)
            .integer(5, note.line).optionalInteger(6, note.startLine).text(7, note.side).text(8, note.body)
            .text(9, note.commitSha).text(10, note.mergeBaseSha).integer(11, note.done ? 1 : 0)
            .text(12, note.createdAt).optionalText(13, note.doneAt)
            .run();
    });
    return note;
}

std::optional<NoteRow> Store::findNote(const std::string& id)
{
    Statement s(db(), sql("SELECT ", kNoteColumns, " FROM notes WHERE id = ?").c_str());
    s.text(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return readNote(s);
}

std::optional<NoteRow> Store::updateNoteBody(const std::string& id, const std::string& body)
{
    std::optional<NoteRow> result;
    transaction([&] {
        Statement s(db(), "UPDATE notes SET body = ? WHERE id = ?");
        s.text(1, body).text(2, id).run();
        if (s.changes() > 0) {
            result = findNote(id);
        }
    });
    return result;
}

std::optional<NoteRow> Store::setNoteDone(const std::string& id, bool done)
{
    std::optional<NoteRow> result;
    transaction([&] {
        Statement s(db(), "UPDATE notes SET done = ?, done_at = ? WHERE id = ?");
        s.integer(1, done ? 1 : 0).optionalText(2, done ? std::optional<std::string>(utcTimestampNow()) : std::nullopt)
            .text(3, id).run();
        if (s.changes() > 0) {
            result = findNote(id);
        }
    });
    return result;
}

bool Store::deleteNote(const std::string& id)
{
    bool removed = false;
    transaction([&] {
        Statement s(db(), "DELETE FROM notes WHERE id = ?");
        s.text(1, id).run();
        removed = s.changes() > 0;
    });
    return removed;
}

std::vector<NoteRow> Store::listNotes(const std::string& repoId, int64_t prNumber)
{
    Statement s(db(), sql("SELECT ", kNoteColumns, " FROM notes WHERE repo_id = ? AND pr_number = ? ORDER BY rowid").c_str());
    s.text(1, repoId).integer(2, prNumber);
    std::vector<NoteRow> rows;
    while (s.step()) {
        rows.push_back(readNote(s));
    }
    return rows;
}

// Viewed marks

void Store::upsertViewed(const ViewedRow& mark)
{
    transaction([&] {
        Statement(db(), "INSERT INTO viewed (repo_id, pr_number, path, blob, marked_in_scope) VALUES (?, ?, ?, ?, ?) "
                        "ON CONFLICT(repo_id, pr_number, path) DO UPDATE SET blob = excluded.blob, "
                        "marked_in_scope = excluded.marked_in_scope")
            .text(1, mark.repoId).integer(2, mark.prNumber).text(3, mark.path).text(4, mark.blob)
            .text(5, mark.markedInScope)
            .run();
    });
}

void Store::deleteViewed(const std::string& repoId, int64_t prNumber, const std::string& path)
{
    transaction([&] {
        Statement(db(), "DELETE FROM viewed WHERE repo_id = ? AND pr_number = ? AND path = ?")
            .text(1, repoId).integer(2, prNumber).text(3, path)
            .run();
    });
}

std::vector<ViewedRow> Store::listViewed(const std::string& repoId, int64_t prNumber)
{
    Statement s(db(), "SELECT repo_id, pr_number, path, blob, marked_in_scope FROM viewed "
                      "WHERE repo_id = ? AND pr_number = ? ORDER BY path");
    s.text(1, repoId).integer(2, prNumber);
    std::vector<ViewedRow> rows;
    while (s.step()) {
        rows.push_back(ViewedRow{s.columnText(0), s.columnInteger(1), s.columnText(2), s.columnText(3), s.columnText(4)});
    }
    return rows;
}

// Overviews

OverviewRow Store::insertOverview(OverviewRow overview)
{
    if (overview.id.empty()) {
        overview.id = newId();
    }
    if (overview.createdAt.empty()) {
        overview.createdAt = utcTimestampNow();
    }
    transaction([&] {
        Statement(db(), sql("INSERT INTO overviews (", kOverviewColumns, ") VALUES (?, ?, ?, ?, ?, ?, ?)").c_str())
            .text(1, overview.id).text(2, overview.repoId).integer(3, overview.prNumber).text(4, overview.headSha)
            .text(5, overview.agent).text(6, overview.createdAt).text(7, overview.overview.dump())
            .run();
    });
    return overview;
}

std::optional<OverviewRow> Store::latestOverview(const std::string& repoId, int64_t prNumber)
{
    Statement s(db(), sql("SELECT ", kOverviewColumns,
                          " FROM overviews WHERE repo_id = ? AND pr_number = ? ORDER BY rowid DESC LIMIT 1")
                          .c_str());
    s.text(1, repoId).integer(2, prNumber);
    if (!s.step()) {
        return std::nullopt;
    }
    return readOverview(s);
}

// Outbox

std::string Store::beginOutbox(const std::string& kind, const std::string& scopeKey)
{
    const std::string id = newId();
    transaction([&] {
        Statement(db(), "INSERT INTO outbox (id, kind, scope_key, started_at) VALUES (?, ?, ?, ?)")
            .text(1, id).text(2, kind).text(3, scopeKey).text(4, utcTimestampNow())
            .run();
    });
    return id;
}

void Store::finishOutbox(const std::string& id, const std::string& result)
{
    transaction([&] {
        Statement(db(), "UPDATE outbox SET finished_at = ?, result = ? WHERE id = ?")
            .text(1, utcTimestampNow()).text(2, result).text(3, id)
            .run();
    });
}

std::vector<OutboxRow> Store::unfinishedOutbox()
{
    Statement s(db(), "SELECT id, kind, scope_key, started_at, finished_at, result FROM outbox "
                      "WHERE finished_at IS NULL ORDER BY rowid");
    std::vector<OutboxRow> rows;
    while (s.step()) {
        rows.push_back(OutboxRow{s.columnText(0), s.columnText(1), s.columnText(2), s.columnText(3),
                                 s.columnOptionalText(4), s.columnOptionalText(5)});
    }
    return rows;
}

} // namespace quillet::host
