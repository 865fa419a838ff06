// The SQLite store on its own: schema, persistence, cascades, file modes,
// and a database that cannot be opened.

#include "HostClient.h"

#include "core/Errors.h"
#include "store/Statement.h"
#include "store/Store.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace quillet::test {
namespace {

using host::DraftRow;
using host::NoteRow;
using host::ScopeRow;
using host::Store;

// Gives each test an empty folder and a path for the database in it. No Store is opened here, so a
// test can prepare the path first, or close one Store and open another on the same file.
class StoreTest : public testing::Test {
protected:
    void SetUp() override { m_dir = HostClient::makeTempDir(); }
    // Stores are locals of the test bodies, so they are closed by the time the folder is removed.
    void TearDown() override { HostClient::removeTree(m_dir); }
    std::string dbPath() const { return m_dir + "/engine.sqlite3"; }

    // Builds a draft on one line of the right side. The id, author type, state and creation time
    // are left for insertDraft, whose returned row carries the id. The scope must already be
    // stored under scopeKey, or the insert is refused.
    static DraftRow draft(const std::string& scopeKey, const std::string& repoId, int64_t pr, const std::string& body)
    {
        DraftRow d;
        d.scopeKey = scopeKey;
        d.repoId = repoId;
        d.prNumber = pr;
        d.path = "src/app.txt";
        d.line = 3;
        d.side = "RIGHT";
        d.body = body;
        return d;
    }

    // Builds a note on pull request 7 that is not done. Its id comes from insertNote, so tests use
    // the returned row to address it later.
    static NoteRow noteRow(const std::string& repoId, int64_t line, const std::string& side)
    {
        NoteRow n;
        n.repoId = repoId;
        n.prNumber = 7;
        n.path = "a";
        n.line = line;
        n.side = side;
        n.body = "n";
        n.commitSha = "h";
        n.mergeBaseSha = "m";
        return n;
    }

    std::string m_dir;
};

TEST_F(StoreTest, RowsSurviveReopeningAndKeepInsertionOrder)
{
    std::string repoA, repoB, draftId;
    {
        // The inner block closes the first Store, so what is read afterwards comes from the file.
        Store store(dbPath());
        ASSERT_TRUE(store.isOpen()) << store.openError();
        repoA = store.addRepo("/tmp/b-clone", "acme", "b").id;
        // The second clone sorts before the first by both path and name, so a list sorted by
        // either would fail the order check below.
        repoB = store.addRepo("/tmp/a-clone", "acme", "a").id;
        store.upsertScope({"k1", repoA, 7, "base", "head", "mb", ""});
        // A quote and a statement separator in the body would break the insert, or drop the table,
        // if the text were spliced into the SQL instead of bound.
        DraftRow d = draft("k1", repoA, 7, "body with 'quotes'; DROP TABLE drafts; --");
        d.startLine = 2;
        draftId = store.insertDraft(d).id;
    }
    Store store(dbPath());
    ASSERT_TRUE(store.isOpen());
    const auto repos = store.listRepos();
    ASSERT_EQ(repos.size(), 2u);
    EXPECT_EQ(repos[0].id, repoA);
    EXPECT_EQ(repos[1].id, repoB);
    const auto drafts = store.listDrafts("k1");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].id, draftId);
    EXPECT_EQ(drafts[0].body, "body with 'quotes'; DROP TABLE drafts; --");
    EXPECT_EQ(drafts[0].startLine, 2);
    // The draft was inserted without setting an author type or state, so these two values are the
    // defaults.
    EXPECT_EQ(drafts[0].authorType, "reviewer");
    EXPECT_EQ(drafts[0].state, "local_draft");
    EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$", drafts[0].createdAt.c_str(),
                                     GRegexCompileFlags(0), GRegexMatchFlags(0)))
        << drafts[0].createdAt;
}

TEST_F(StoreTest, AddingAKnownPathReturnsTheExistingRepo)
{
    Store store(dbPath());
    const auto first = store.addRepo("/tmp/clone", "acme", "widgets");
    const auto again = store.addRepo("/tmp/clone", "acme", "widgets");
    EXPECT_EQ(first.id, again.id);
    EXPECT_EQ(store.listRepos().size(), 1u);
}

TEST_F(StoreTest, SchemaIsVersionedAndSettingsApplied)
{
    Store store(dbPath());
    // Reads the first column of the first row as text, which is why numeric settings are compared
    // with strings. It goes through the store's own handle because synchronous and foreign_keys
    // belong to a connection, not to the file.
    auto pragma = [&](const char* sql) {
        host::Statement s(store.handle(), sql);
        s.step();
        return s.columnText(0);
    };
    EXPECT_EQ(pragma("PRAGMA user_version"), "1");
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA synchronous"), "2"); // FULL
    EXPECT_EQ(pragma("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(pragma("PRAGMA integrity_check"), "ok");

    struct stat info {};
    ASSERT_EQ(::stat(dbPath().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The first Store only creates the file. Widening its mode between the two openings shows that the
// mode is also set on a database that already exists, not just on creation.
TEST_F(StoreTest, WideFileModeIsTightened)
{
    {
        Store store(dbPath());
    }
    ::chmod(dbPath().c_str(), 0644);
    Store store(dbPath());
    struct stat info {};
    ASSERT_EQ(::stat(dbPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, RemovingARepoTakesEverythingOfIt)
{
    Store store(dbPath());
    const auto repo = store.addRepo("/tmp/clone", "acme", "widgets");
    const auto other = store.addRepo("/tmp/other", "acme", "other");
    store.upsertScope({"k1", repo.id, 7, "b", "h", "m", ""});
    // The other repository uses the same pull request number, so a removal that went by number
    // alone would take its draft too.
    store.upsertScope({"k2", other.id, 7, "b", "h", "m", ""});
    store.insertDraft(draft("k1", repo.id, 7, "mine"));
    store.insertDraft(draft("k2", other.id, 7, "theirs"));
    const NoteRow note = noteRow(repo.id, 1, "LEFT");
    store.insertNote(note);
    store.upsertViewed({repo.id, 7, "a", "blob", "k1"});
    host::OverviewRow overview;
    overview.repoId = repo.id;
    overview.prNumber = 7;
    overview.headSha = "h";
    overview.agent = "codex";
    overview.overview = {{"summary", "s"}};
    store.insertOverview(overview);

    EXPECT_TRUE(store.removeRepo(repo.id));
    // Removing an unknown repository reports false rather than throwing.
    EXPECT_FALSE(store.removeRepo(repo.id));
    EXPECT_FALSE(store.findScope("k1"));
    EXPECT_TRUE(store.listDrafts("k1").empty());
    EXPECT_TRUE(store.listNotes(repo.id, 7).empty());
    EXPECT_TRUE(store.listViewed(repo.id, 7).empty());
    EXPECT_FALSE(store.latestOverview(repo.id, 7));
    // The other repository is untouched.
    EXPECT_EQ(store.listDrafts("k2").size(), 1u);
}

// The database is a file anyone with the user's rights may have written:
// a stored overview nested past the bound reads as none, whole.
TEST_F(StoreTest, AStoredOverviewNestedPastTheBoundReadsAsNone)
{
    Store store(dbPath());
    const auto repo = store.addRepo("/tmp/clone", "acme", "widgets");
    host::OverviewRow overview;
    overview.repoId = repo.id;
    overview.prNumber = 7;
    overview.headSha = "h";
    overview.agent = "codex";
    overview.overview = {{"summary", "s"}};
    store.insertOverview(overview);
    // The same row reads back whole first, so the null below can only come from the replaced text.
    EXPECT_EQ(store.latestOverview(repo.id, 7)->overview, overview.overview);

    // The brackets are balanced, so the text is well-formed JSON and only its depth, 200000 arrays
    // inside one object, can make it unreadable.
    constexpr std::size_t kLevels = 200000;
    // The column is written directly, past insertOverview. The update needs no condition because
    // the table holds a single row.
    host::Statement(store.handle(), "UPDATE overviews SET json = ?")
        .text(1, "{\"summary\":" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}")
        .run();
    const auto read = store.latestOverview(repo.id, 7);
    // The row itself is still found: only its overview becomes null, while the other columns keep
    // their values.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->overview, nullptr);
    EXPECT_EQ(read->agent, "codex");
}

TEST_F(StoreTest, OutdatedDraftsCountsAndSubmission)
{
    Store store(dbPath());
    const auto repo = store.addRepo("/tmp/clone", "acme", "widgets");
    store.upsertScope({"old", repo.id, 7, "b", "h1", "m", ""});
    store.upsertScope({"new", repo.id, 7, "b", "h2", "m", ""});
    store.upsertScope({"pr8", repo.id, 8, "b", "h3", "m", ""});
    const auto a = store.insertDraft(draft("old", repo.id, 7, "a"));
    const auto b = store.insertDraft(draft("new", repo.id, 7, "b"));
    const auto c = store.insertDraft(draft("pr8", repo.id, 8, "c"));

    // Outdated drafts are those of the same pull request under another scope. For "new" that is
    // just a: b belongs to "new" itself and c to pull request 8.
    const auto outdated = store.listOutdatedDrafts("new");
    ASSERT_EQ(outdated.size(), 1u);
    EXPECT_EQ(outdated[0].id, a.id);
    EXPECT_TRUE(store.listOutdatedDrafts("pr8").empty());
    EXPECT_EQ(store.latestScope(repo.id, 7)->key, "new");
    // Reopening the old scope makes it the latest again.
    store.upsertScope({"old", repo.id, 7, "b", "h1", "m", ""});
    // Storing a known key again counts as its latest use, so the order of first insertion does not
    // decide which scope is the latest.
    EXPECT_EQ(store.latestScope(repo.id, 7)->key, "old");

    using Counts = std::vector<std::pair<int64_t, int64_t>>;
    // Each pair is a pull request number and its count: a and b make 2 for number 7 although their
    // scopes differ.
    EXPECT_EQ(store.draftCounts(repo.id), (Counts{{7, 2}, {8, 1}}));
    store.markDraftsSubmitted({a.id, b.id});
    // With both of its drafts submitted, pull request 7 leaves the list instead of staying with a
    // count of zero.
    EXPECT_EQ(store.draftCounts(repo.id), (Counts{{8, 1}}));
    EXPECT_TRUE(store.listDrafts("new").empty());
    // A submitted draft can no longer be edited.
    EXPECT_FALSE(store.updateDraftBody(b.id, "late"));
    EXPECT_TRUE(store.updateDraftBody(c.id, "edited"));
}

TEST_F(StoreTest, FailedTransactionChangesNothing)
{
    Store store(dbPath());
    const auto repo = store.addRepo("/tmp/clone", "acme", "widgets");
    store.upsertScope({"k", repo.id, 7, "b", "h", "m", ""});
    // The insert succeeds before the exception, so an empty list afterwards shows a rollback. The
    // exception also has to reach the caller unchanged in type.
    EXPECT_THROW(store.transaction([&] {
        store.insertDraft(draft("k", repo.id, 7, "one"));
        throw EngineFailure("stop");
    }),
                 EngineFailure);
    EXPECT_TRUE(store.listDrafts("k").empty());
    // A draft of an unknown scope breaks a foreign key and is refused.
    EXPECT_THROW(store.insertDraft(draft("missing", repo.id, 7, "x")), EngineFailure);
}

TEST_F(StoreTest, NotesDoneAndBody)
{
    Store store(dbPath());
    const auto repo = store.addRepo("/tmp/clone", "acme", "widgets");
    const NoteRow note = noteRow(repo.id, 4, "RIGHT");
    const auto saved = store.insertNote(note);
    const auto done = store.setNoteDone(saved.id, true);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->done);
    // The caller passes only the flag; the store fills in the time, and clears it again when the
    // note is reopened below.
    EXPECT_TRUE(done->doneAt);
    const auto open = store.setNoteDone(saved.id, false);
    EXPECT_FALSE(open->done);
    EXPECT_FALSE(open->doneAt);
    EXPECT_EQ(store.updateNoteBody(saved.id, "new")->body, "new");
    // An unknown id gives an empty result, not an exception.
    EXPECT_FALSE(store.setNoteDone("nope", true));
    EXPECT_TRUE(store.deleteNote(saved.id));
    EXPECT_FALSE(store.deleteNote(saved.id));
}

TEST_F(StoreTest, UnopenableDatabaseGivesAReadableErrorEverywhere)
{
    // A folder where the database file should be.
    g_mkdir(dbPath().c_str(), 0700);
    // The constructor does not throw when opening fails. It keeps the reason, and a later method
    // call throws it as an EngineFailure with the same text.
    Store store(dbPath());
    EXPECT_FALSE(store.isOpen());
    EXPECT_NE(store.openError().find("could not be opened"), std::string::npos) << store.openError();
    try {
        store.listRepos();
        // Without this line a listRepos that returned normally would let the test pass.
        FAIL() << "no error";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure.message(), store.openError());
    }
}

TEST_F(StoreTest, NewerSchemaIsRefused)
{
    {
        Store store(dbPath());
        // The version is raised through the store's own handle and the Store is then closed, so
        // the next opening meets a file whose schema number, 99, is above the 1 this code writes.
        host::Statement(store.handle(), "PRAGMA user_version = 99").run();
    }
    Store store(dbPath());
    EXPECT_FALSE(store.isOpen());
    EXPECT_NE(store.openError().find("newer version"), std::string::npos) << store.openError();
}

// The engine keeps answering hello when its database cannot open, and the
// store methods fail with the readable message.
TEST(StoreEngineTest, HelloWorksWithoutADatabase)
{
    const std::string root = HostClient::makeTempDir();
    // This creates the data folder and, inside it, a folder with the database's name, so the
    // engine can use its data folder but cannot open the file.
    g_mkdir_with_parents((root + "/data/engine.sqlite3").c_str(), 0700);
    HostClient::Options options;
    options.dataDir = root + "/data";
    HostClient engine(options);
    EXPECT_EQ(engine.result("hello", {{"protocolVersion", 1}})["protocolVersion"], 1);
    const auto response = engine.call("list_repos");
    ASSERT_TRUE(response.contains("error")) << response.dump();
    // The failure reaches the client as an error response that mentions the database, and the
    // engine's error output carries the fuller reason.
    EXPECT_NE(response["error"]["message"].get<std::string>().find("database"), std::string::npos);
    EXPECT_NE(engine.stderrText().find("could not be opened"), std::string::npos);
    HostClient::removeTree(root);
}

} // namespace
} // namespace quillet::test
