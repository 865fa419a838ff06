// The live engine self-check's restart step: the viewed mark, the draft and
// the note survive a real restart of the engine process, and the draft's
// deletion removes it from the engine and the page.

#include "core/EngineProtocol.h"
#include "core/Errors.h"
#include "engine/EngineClient.h"
#include "engine/EngineMethods.h"
#include "review/ReviewModel.h"
#include "selfcheck/InlineInteraction.h"
#include "selfcheck/LiveEngineRun.h"
#include "selfcheck/SelfCheckOutput.h"

#include <algorithm>

namespace quillet {

namespace {

// Gives this step's direct engine calls the limit for the self-check's request path; the result
// may be empty.
std::optional<std::chrono::milliseconds> timeoutOf(std::string_view method)
{
    return engineTimeout(EngineRequestPath::selfCheck, method);
}

} // namespace

// The process id of the engine that answers "hello" now.
Task<std::int64_t> LiveEngineRun::engineIdentity()
{
    // Connects first, so the same method serves before and after the engine is stopped.
    auto connecting = engine().connect();
    co_await std::move(connecting);
    auto hello = engine().call<JSONValue>(EngineMethod::hello, {{"protocolVersion", engineProtocolVersion}},
                                          timeoutOf(EngineMethod::hello));
    const JSONValue answer = co_await std::move(hello);
    // value() throws on anything but an object, hence the test before it. A missing "pid" becomes
    // null and fails the integer check below, as do a text such as "123" and a fraction.
    const auto& pid = answer.json().is_object() ? answer.json().value("pid", nlohmann::json()) : nlohmann::json();
    if (!pid.is_number_integer()) {
        throw DecodingError("The engine's hello has no integer \"pid\".");
    }
    co_return pid.get<std::int64_t>();
}

// Flips the viewed mark, replaces the engine process, then looks for the mark, the note and the
// draft in the new one. At the end the draft is deleted and the viewed mark is put back, while the
// note stays for deleteNote().
Task<void> LiveEngineRun::restartEngine()
{
    // Kept in the object because commitRanges() compares against it later.
    m_liveScopeKey = m_model->snapshot().scope.key;
    const std::string path = m_contextFile.path;
    m_earlierViewed = m_model->viewedPaths().contains(path);
    // Clicks to the opposite of the present state, so the check works from either start. If the
    // file was not viewed, the click marks it, the restarted engine must list it, and the last
    // click clears it again.
    auto toggling = InlineInteraction::clickViewedSmoke(*m_coordinator, path, !m_earlierViewed);
    co_await std::move(toggling);
    if (m_model->viewedPaths().contains(path) == m_earlierViewed) {
        throw EngineFailure("Viewed state did not change.");
    }

    // The old process id has to be read before stop(), as it is the only proof later that another
    // process answers.
    auto earlier = engineIdentity();
    const std::int64_t earlierPid = co_await std::move(earlier);
    // Told to nobody: the window keeps its state and shows no disconnect.
    engine().stop(false);
    auto later = engineIdentity();
    const std::int64_t laterPid = co_await std::move(later);
    auto connecting = engine().connect();
    co_await std::move(connecting);
    // Asks the engine itself: the model kept its viewed paths through the restart and would show
    // the mark even if the engine had lost it.
    auto listing = engine().call<std::vector<std::string>>(EngineMethod::listViewed, {{"scopeKey", m_liveScopeKey}},
                                                           timeoutOf(EngineMethod::listViewed));
    const auto viewed = co_await std::move(listing);
    const bool listed = std::find(viewed.begin(), viewed.end(), path) != viewed.end();
    // Equal ids mean that the process was not replaced. With an earlier state of not viewed,
    // listed must now be true; false would equal m_earlierViewed and fail.
    if (laterPid == earlierPid || listed == m_earlierViewed) {
        throw EngineFailure("Viewed state did not survive a real engine restart.");
    }

    // Both lists are refreshed before they are read, because the copies the window kept would
    // prove nothing about the new engine.
    auto drafts = details().refresh(ReviewDataModel::Resource::drafts);
    co_await std::move(drafts);
    auto notes = details().refresh(ReviewDataModel::Resource::notes);
    co_await std::move(notes);
    const auto& allNotes = details().privateNotes();
    // The body must be the edited one, so a note that came back with its first text fails too.
    if (std::none_of(allNotes.begin(), allNotes.end(), [this](const PrivateReviewNote& note) {
            return note.id == m_createdNote.id && note.body == kEditedNoteBody;
        })) {
        throw EngineFailure("Private note did not survive engine restart");
    }
    SelfCheckOutput::pass("private note survived a real engine restart");

    const auto& allDrafts = details().drafts();
    const auto draft = std::find_if(allDrafts.begin(), allDrafts.end(),
                                    [this](const ReviewDraft& candidate) { return candidate.id == m_createdDraft.id; });
    if (draft == allDrafts.end() || draft->body != kEditedDraftBody) {
        throw EngineFailure("Local draft did not survive engine restart");
    }
    auto deleting = details().deleteButtonTapped(*draft);
    co_await std::move(deleting);
    // Read after the deletion has finished. An error recorded for drafts fails the step even when
    // the draft is gone from the list.
    const auto& remaining = details().drafts();
    if (std::any_of(remaining.begin(), remaining.end(),
                    [this](const ReviewDraft& candidate) { return candidate.id == m_createdDraft.id; })
        || details().errors().contains(ReviewDataModel::Resource::drafts)) {
        throw EngineFailure("Local draft deletion failed");
    }
    auto gone = waitForReviewCard(m_createdDraft.id, "draft", std::nullopt);
    co_await std::move(gone);
    SelfCheckOutput::pass("local draft persisted across engine restart and deletion removed its inline card");

    details().setTab(ReviewDataModel::Tab::notes);
    // Returns the file to the viewed state it had before this step.
    auto restoring = InlineInteraction::clickViewedSmoke(*m_coordinator, path, m_earlierViewed);
    co_await std::move(restoring);
    if (const auto& error = m_model->error()) {
        throw EngineFailure(*error);
    }
    SelfCheckOutput::pass("viewed state persisted across engine restart (" + std::to_string(earlierPid) + " \u2192 "
                          + std::to_string(laterPid) + ")");
}

} // namespace quillet
