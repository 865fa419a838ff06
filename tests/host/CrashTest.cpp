// Nothing acknowledged is lost: the engine is killed (SIGKILL) at random
// moments during a stream of draft (and, where the engine has them, note)
// writes; after each restart every acknowledged write is there and the
// database is intact.

#include "HostClient.h"
#include "ScopeFixture.h"

#include "store/Statement.h"
#include "store/Store.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace quillet::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

enum class Op { CreateDraft, UpdateDraft, DeleteDraft, CreateNote };

// A write as it was sent, kept until its answer comes. A create has no draftId here, because the
// id is first known from the answer.
struct Sent {
    Op op;
    std::string draftId; // update/delete
    int64_t version = 0; // body "v<version>"
};

// Keeps a model of what the engine has promised. sendOne() files each write under its request id,
// handle() moves it to the acknowledged sets once it is answered, and verifyAfterRestart()
// compares those sets with what the restarted engine lists. The model lives on across rounds, so a
// write acknowledged in the first round is still checked in the last.
class CrashStream {
public:
    CrashStream(SeededEngine& seed, unsigned rngSeed) : m_seed(seed), m_rng(rngSeed) {}

    // Notes are written only when the engine serves "create_note".
    void probeNotes()
    {
        // The probe is itself a stored note, so it joins the notes to be verified, though it does
        // not count in m_acknowledged.
        const json response = engine().call("create_note", noteParams());
        m_notes = response.contains("result");
        if (m_notes) {
            m_ackedNotes.insert(response["result"]["id"].get<std::string>());
        }
    }

    // Streams writes, several in flight, until `acks` more have been
    // acknowledged and then for `extra` longer; then kills the engine and
    // collects every answer it had already written. Counting answers rather
    // than time keeps the kills inside the stream on a slow machine too.
    void runUntilKill(size_t acks, std::chrono::milliseconds extra)
    {
        // The target counts from the total so far: with 50 acknowledged and acks at 7, the kill is
        // planned at 57. With acks at 0 it is planned on the first pass.
        const size_t target = m_acknowledged + acks;
        const auto giveUp = Clock::now() + 120s;
        std::optional<Clock::time_point> killAt;
        while (!killAt || Clock::now() < *killAt) {
            if (!killAt && m_acknowledged >= target) {
                killAt = Clock::now() + extra;
            }
            ASSERT_LT(Clock::now(), giveUp) << "the engine stopped answering; stderr: " << engine().stderrText();
            // Up to eight writes stay unanswered at a time, so the kill can land while several are
            // under way.
            if (m_pending.size() < 8) {
                sendOne();
            }
            // Before the kill is planned, a wait of 1 ms keeps the loop from spinning. Afterwards
            // it does not wait, so that killAt is not overshot.
            while (auto message = engine().nextMessage(killAt ? 0ms : 1ms)) {
                handle(*message);
            }
        }
        engine().kill(SIGKILL);
        // Answers the engine wrote before it died can still be read, and each is a promise that
        // the restart must keep.
        while (auto message = engine().nextMessage(2s)) {
            handle(*message);
        }
        const auto status = engine().waitExit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 128 + SIGKILL);
        // A write without an answer may or may not have been stored, so nothing is expected of it.
        m_pending.clear();
    }

    void verifyAfterRestart()
    {
        engine().start();
        const json drafts = engine().result("list_drafts", {{"scopeKey", m_seed.fixture.scopeKey}});
        std::map<std::string, int64_t> stored;
        for (const auto& d : drafts) {
            // The body carries the version: "v17" gives 17.
            stored[d["id"].get<std::string>()] = std::stoll(d["body"].get<std::string>().substr(1));
        }
        for (const auto& [id, version] : m_ackedDrafts) {
            // A delete was sent for this draft, so its absence is no loss. If that delete was
            // acknowledged, the next loop checks it.
            if (m_doomed.count(id) != 0) {
                continue;
            }
            ASSERT_EQ(stored.count(id), 1u) << "acknowledged draft " << id << " is missing";
            // The stored version may be newer than the acknowledged one: if v12 was answered and
            // the engine died after storing v15 but before answering, 15 is correct too.
            EXPECT_GE(stored[id], version) << "acknowledged update of " << id << " is lost";
        }
        for (const auto& id : m_ackedDeletes) {
            EXPECT_EQ(stored.count(id), 0u) << "acknowledged delete of " << id << " is undone";
        }
        if (m_notes) {
            const json notes = engine().result("list_notes", {{"scopeKey", m_seed.fixture.scopeKey}});
            std::set<std::string> ids;
            for (const auto& n : notes) {
                ids.insert(n["id"].get<std::string>());
            }
            for (const auto& id : m_ackedNotes) {
                EXPECT_EQ(ids.count(id), 1u) << "acknowledged note " << id << " is missing";
            }
        }
        // Read while the engine runs: WAL readers see the committed state.
        host::Store store(engine().dataDir() + "/engine.sqlite3");
        ASSERT_TRUE(store.isOpen()) << store.openError();
        host::Statement check(store.handle(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.columnText(0), "ok");
    }

    size_t acknowledged() const { return m_acknowledged; }
    bool notes() const { return m_notes; }

private:
    HostClient& engine() { return *m_seed.engine; }

    json noteParams() const
    {
        return {{"scopeKey", m_seed.fixture.scopeKey},
                {"path", "src/app.txt"},
                {"line", 5},
                {"side", "RIGHT"},
                {"body", "note"}};
    }

    void sendOne()
    {
        // Updates and deletes pick only among acknowledged drafts with no delete sent. Writing to
        // a doomed draft could bring an error answer, which handle() counts as a failure.
        std::vector<std::string> live;
        for (const auto& [id, version] : m_ackedDrafts) {
            if (m_doomed.count(id) == 0) {
                live.push_back(id);
            }
        }
        // With live drafts, a roll of 0 to 44 creates, 45 to 84 updates and 85 to 99 deletes.
        // Where notes are served, 0 to 9 creates a note instead of a draft. Without live drafts, a
        // roll of 90 creates a draft.
        const int roll = std::uniform_int_distribution<int>(0, 99)(m_rng);
        Sent sent;
        if (live.empty() || roll < 45) {
            sent.op = (m_notes && roll < 10) ? Op::CreateNote : Op::CreateDraft;
        } else {
            sent.draftId = live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(m_rng)];
            sent.op = roll < 85 ? Op::UpdateDraft : Op::DeleteDraft;
        }
        sent.version = ++m_version;
        const std::string body = "v" + std::to_string(sent.version);
        int64_t id = 0;
        switch (sent.op) {
        case Op::CreateDraft:
            id = engine().send("create_draft",
                               {{"scopeKey", m_seed.fixture.scopeKey},
                                {"path", "src/app.txt"},
                                {"line", 1 + sent.version % 40},
                                {"side", "RIGHT"},
                                {"body", body}});
            break;
        case Op::CreateNote:
            id = engine().send("create_note", noteParams());
            break;
        case Op::UpdateDraft:
            id = engine().send("update_draft", {{"id", sent.draftId}, {"body", body}});
            break;
        case Op::DeleteDraft:
            // From now on the draft may or may not exist.
            m_doomed.insert(sent.draftId);
            id = engine().send("delete_draft", {{"id", sent.draftId}});
            break;
        }
        // Filing the write after sending it is early enough, since answers are looked up only in
        // handle(), which runs after this returns.
        m_pending[id] = sent;
    }

    void handle(const json& message)
    {
        if (!message.contains("id")) {
            return; // events
        }
        const auto it = m_pending.find(message["id"].get<int64_t>());
        if (it == m_pending.end()) {
            return;
        }
        const Sent sent = it->second;
        m_pending.erase(it);
        // Each write sent is expected to succeed, so an error answer fails the test. The assertion
        // leaves only this method; the test notices it through HasFatalFailure().
        ASSERT_TRUE(message.contains("result")) << message.dump();
        ++m_acknowledged;
        switch (sent.op) {
        case Op::CreateDraft:
            m_ackedDrafts[message["result"]["id"].get<std::string>()] = sent.version;
            break;
        case Op::CreateNote:
            m_ackedNotes.insert(message["result"]["id"].get<std::string>());
            break;
        case Op::UpdateDraft:
            // Several updates of one draft can be in flight, and the highest version answered is
            // kept whatever the order of the answers: 15 and then 12 leaves 15.
            m_ackedDrafts[sent.draftId] = std::max(m_ackedDrafts[sent.draftId], sent.version);
            break;
        case Op::DeleteDraft:
            m_ackedDeletes.insert(sent.draftId);
            break;
        }
    }

    SeededEngine& m_seed;
    std::mt19937 m_rng;
    bool m_notes = false;
    // One counter serves all drafts and is not reset by a restart, so of two versions of a draft
    // the higher was sent later.
    int64_t m_version = 0;
    std::map<int64_t, Sent> m_pending;            // request id -> write
    std::map<std::string, int64_t> m_ackedDrafts; // draft id -> last acknowledged version
    std::set<std::string> m_doomed;               // drafts a delete was sent for
    std::set<std::string> m_ackedDeletes;
    std::set<std::string> m_ackedNotes;
    size_t m_acknowledged = 0;
};

TEST(CrashTest, AcknowledgedWritesSurviveSigkill)
{
    SeededEngine seed;
    const unsigned rngSeed = std::random_device{}();
    // The printed seed lets a failed run's random draws be repeated, though how they fall against
    // the engine's work still varies.
    std::printf("crash test seed %u\n", rngSeed);
    CrashStream stream(seed, rngSeed);
    stream.probeNotes();

    // Kill times have a generator of their own, because the number of draws the stream makes
    // depends on how fast the engine answers.
    std::mt19937 timing(rngSeed ^ 0x5bd1e995u);
    constexpr int kRounds = 30;
    int survived = 0;
    for (int round = 0; round < kRounds; ++round) {
        const size_t acks = std::uniform_int_distribution<size_t>(0, 20)(timing);
        const auto extra = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(timing));
        stream.runUntilKill(acks, extra);
        // A fatal assertion in a helper returns only from that helper, so the test has to stop
        // itself.
        if (HasFatalFailure()) {
            return;
        }
        stream.verifyAfterRestart();
        if (HasFatalFailure() || HasNonfatalFailure()) {
            // Leaving the loop instead of the test still prints and records the count. A failure
            // in the thirteenth round leaves survived at 12.
            break;
        }
        ++survived;
    }
    std::printf("survived %d SIGKILLs with %zu acknowledged writes (notes %s)\n", survived, stream.acknowledged(),
                stream.notes() ? "included" : "not served");
    RecordProperty("kills_survived", survived);
    EXPECT_EQ(survived, kRounds);
    // Rounds may ask for no acknowledgements at all, so this makes sure that the run had something
    // to verify.
    EXPECT_GT(stream.acknowledged(), 0u);
}

} // namespace
} // namespace quillet::test
