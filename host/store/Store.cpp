#include "store/Store.h"

#include "core/Errors.h"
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

// Equals the number of entries, so appending a migration raises the version by itself. A database
// already at version 1 does not run entry 0 again, so schema changes belong in a new entry.
constexpr int kSchemaVersion = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));

// Creates the file readable and writable by the user only (SQLite's own
// -wal and -shm files copy the database file's mode), and tightens a file
// that an older run left wider.
bool prepareFile(const std::string& path, std::string& error)
{
    // The mode given here applies only when the file is created, hence the fchmod below for an
    // existing one. The descriptor is closed before SQLite opens the file, since closing one drops
    // the process's POSIX locks on that file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    if (!ok) {
        // Taken before close, which may change errno.
        error = std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

} // namespace

// A database that cannot be opened does not fail the construction; the first call that needs the
// connection throws the stored reason.
Store::Store(std::string databasePath) : m_path(std::move(databasePath))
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
    // SQLITE_OPEN_NOMUTEX turns off the connection's own locking, so two threads must not use it
    // at the same time.
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message, which
        // is copied first, and still has to be closed.
        m_openError = std::string("The review database could not be opened: ")
            + (m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    try {
        // Set first so that the statements below also wait up to five seconds for another
        // connection's lock.
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode = WAL");
        // In WAL mode this syncs the log on each commit, so a committed write survives a power
        // loss.
        exec("PRAGMA synchronous = FULL");
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it must
        // come before migrate. The ON DELETE CASCADE clauses depend on it.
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
        // A reason left by a failed open is kept; otherwise later calls report that the database
        // is closed.
        if (m_openError.empty()) {
            m_openError = "The review database is closed.";
        }
    }
}

// Runs every statement in the text, which the migrations need, as a prepared Statement compiles
// only the first. The message is allocated by SQLite, so it is copied and freed before the throw.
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
    // Takes the write lock before the version is read, so two processes starting together cannot
    // both apply the same migration.
    exec("BEGIN IMMEDIATE");
    try {
        Statement version(m_db, "PRAGMA user_version");
        version.step();
        const int64_t current = version.columnInteger(0);
        if (current > kSchemaVersion) {
            throw EngineFailure("it was written by a newer version of Quillet.");
        }
        // Entry v leads from version v to v + 1. A new file reads 0, runs entry 0 and is set to 1;
        // a file already at 1 skips both the loop and the version write. All pending entries
        // commit together or not at all.
        for (int64_t v = current; v < kSchemaVersion; ++v) {
            exec(kMigrations[v]);
        }
        if (current < kSchemaVersion) {
            exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
        exec("COMMIT");
    } catch (...) {
        // Called directly with its result ignored, so that a failing rollback cannot replace the
        // error being rethrown.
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

// Runs work with the write lock held and commits when it returns. A nested call simply joins the
// outer transaction: its writes become permanent only with the outermost commit, and an exception
// that reaches the outermost call undoes them all.
void Store::transaction(const std::function<void()>& work)
{
    // Called for its check alone, so a missing connection throws before any work starts.
    db();
    if (m_transactionDepth > 0) {
        work();
        return;
    }
    exec("BEGIN IMMEDIATE");
    ++m_transactionDepth;
    try {
        work();
        // Lowered before COMMIT, so the handler can tell the two failures apart: depth is 1 if
        // work threw and 0 if the commit did, and it ends at 0 either way.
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
    // GLib allocates this string, so it is copied and then released with g_free.
    gchar* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    return id;
}

} // namespace quillet::host
