// The coordinator's outbox: a message encoded off the main loop keeps its
// place, and a new snapshot replaces the state still waiting.

#include "window/PageOutbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillet;

namespace {

// The type is what a later snapshot goes by when it drops waiting state, while the tag only lets a
// test tell one delivered message from another.
EncodedPush message(const std::string& type, const std::string& tag)
{
    return EncodedPush::encode({{"version", 1}, {"type", type}, {"tag", tag}});
}

struct Recorder {
    std::vector<std::string> delivered;
    // The callback keeps this Recorder's address, so a Recorder must stay where it was made. It
    // writes to `delivered`, which is declared before the outbox and therefore exists first and is
    // destroyed last.
    PageOutbox outbox{[this](EncodedPush push) {
        delivered.push_back(nlohmann::json::parse(*push.text).value("tag", ""));
    }};
};

using Tags = std::vector<std::string>;

} // namespace

TEST(PageOutbox, EverythingWaitsBehindAMessageStillBeingEncodedAndThenKeepsItsOrder)
{
    Recorder page;
    page.outbox.push(message("display", "before"));
    const auto ticket = page.outbox.reserve("snapshot");
    page.outbox.push(message("fileState", "after"));
    page.outbox.push(message("actionResult", "reply"));
    // Nothing was reserved when "before" was pushed, so it went straight out. The two later pushes
    // are held although they are already encoded.
    EXPECT_EQ(page.delivered, Tags{"before"});

    page.outbox.fill(ticket, message("snapshot", "snapshot"));
    EXPECT_EQ(page.delivered, (Tags{"before", "snapshot", "after", "reply"}));
    EXPECT_TRUE(page.outbox.empty());
}

TEST(PageOutbox, ANewSnapshotDropsTheWaitingStateAndAnOlderSnapshotButKeepsReplies)
{
    Recorder page;
    const auto stale = page.outbox.reserve("snapshot");
    page.outbox.push(message("fileState", "stale state"));
    page.outbox.push(message("actionResult", "reply"));
    // The second reservation makes the first ticket obsolete and discards "stale state". The reply
    // survives because it answers one request, which a snapshot cannot replace.
    const auto current = page.outbox.reserve("snapshot");
    page.outbox.push(message("focusFile", "current focus"));

    // The stale encoding finishing first or last changes nothing.
    page.outbox.fill(stale, message("snapshot", "stale snapshot"));
    // "current focus" is still held here: it was pushed after the reservation for the current
    // snapshot, so it has to follow that snapshot.
    EXPECT_EQ(page.delivered, Tags{"reply"});
    page.outbox.fill(current, message("snapshot", "current snapshot"));
    EXPECT_EQ(page.delivered, (Tags{"reply", "current snapshot", "current focus"}));
}

TEST(PageOutbox, AFailedEncodingLetsWhatWaitedBehindItGo)
{
    Recorder page;
    const auto ticket = page.outbox.reserve("snapshot");
    page.outbox.push(message("fileContents", "reply"));
    // Withdrawing gives up the reserved place without delivering anything for it. Otherwise the
    // reply would wait for an encoding that never arrives.
    page.outbox.withdraw(ticket);
    EXPECT_EQ(page.delivered, Tags{"reply"});
    EXPECT_TRUE(page.outbox.empty());
}
