/*
 * Builds the parameters of the requests about a review's threads, checks, drafts and notes, and
 * reads the answers into the type the caller asks for. Drafts and notes share their parameter
 * builders: a new one is placed by scope and selection, a later edit or deletion needs only the
 * record's id. The submission sends the drafts the caller expects along with the review, each
 * reduced to its fields and a digest of its text. Nothing is kept between calls.
 */
#include "engine/DiscussionRequests.h"

#include "engine/RequestParams.h"

#include <glib.h>

namespace quillet::engine {

namespace {

using nlohmann::json;

// Threads and checks are asked for by repository and pull request number, where the lists of
// drafts and notes go by scope key.
json prParams(const std::string& repoId, std::int64_t prNumber)
{
    return json{{"repoId", repoId}, {"prNumber", prNumber}};
}

json idParams(const std::string& id)
{
    return json{{"id", id}};
}

json bodyParams(const std::string& id, const std::string& body)
{
    return json{{"id", id}, {"body", body}};
}

// The parameters of "create_draft" and "create_note".
json createParams(const std::string& scopeKey, const LineSelection& selection, const std::string& body)
{
    json params = {
        {"scopeKey", scopeKey},
        {"path", selection.path},
        {"line", selection.endLine},
        {"side", LineSelection::sideName(selection.side)},
        {"body", body},
    };
    if (selection.startLine != selection.endLine) {
        params["startLine"] = selection.startLine;
    }
    return params;
}

// The draft's own JSON with the text swapped for its digest, so an entry's size does not grow with
// the text while a changed text still shows as a different digest. The other fields stay as
// toJson() writes them.
json expectedDraft(const ReviewDraft& draft)
{
    json item = draft.toJson();
    item.erase("body");
    // The digest is taken over the raw bytes with an explicit length, so an embedded NUL does not
    // cut the text short. An empty text has a digest too. GLib returns it as 64 lowercase
    // hexadecimal digits in a new string.
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(draft.body.data()),
                                                draft.body.size());
    item["bodySha256"] = digest;
    // The assignment above copied the digits into the JSON value, so GLib's string can be released
    // here; it is the caller's to free.
    g_free(digest);
    return item;
}

} // namespace

Task<std::vector<ReviewThread>> getThreads(const EngineRequest& request, const std::string& repoId,
                                           std::int64_t prNumber)
{
    return decodedAnswer<std::vector<ReviewThread>>(request(EngineMethod::getThreads, prParams(repoId, prNumber)));
}

Task<std::vector<ReviewCheck>> getChecks(const EngineRequest& request, const std::string& repoId, std::int64_t prNumber)
{
    return decodedAnswer<std::vector<ReviewCheck>>(request(EngineMethod::getChecks, prParams(repoId, prNumber)));
}

Task<std::vector<ReviewDraft>> listDrafts(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<std::vector<ReviewDraft>>(request(EngineMethod::listDrafts, scopeParams(scopeKey)));
}

Task<std::vector<ReviewDraft>> listOutdatedDrafts(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<std::vector<ReviewDraft>>(request(EngineMethod::listOutdatedDrafts, scopeParams(scopeKey)));
}

// The body of this template is visible in this source file only, so other sources link against the
// instantiations below. A further `Answer` type needs its own line there, or its callers fail to
// link. The same holds for updateDraft, createNote, updateNote and setNoteDone.
template <class Answer>
Task<Answer> createDraft(const EngineRequest& request, const std::string& scopeKey, const LineSelection& selection,
                         const std::string& body)
{
    return decodedAnswer<Answer>(request(EngineMethod::createDraft, createParams(scopeKey, selection, body)));
}
template Task<ReviewDraft> createDraft<ReviewDraft>(const EngineRequest&, const std::string&, const LineSelection&,
                                                    const std::string&);
// With void the answer's content is not read into a draft, so the caller gets no id for the new
// draft from this call.
template Task<void> createDraft<void>(const EngineRequest&, const std::string&, const LineSelection&,
                                      const std::string&);

template <class Answer>
Task<Answer> updateDraft(const EngineRequest& request, const std::string& id, const std::string& body)
{
    return decodedAnswer<Answer>(request(EngineMethod::updateDraft, bodyParams(id, body)));
}
template Task<ReviewDraft> updateDraft<ReviewDraft>(const EngineRequest&, const std::string&, const std::string&);
template Task<void> updateDraft<void>(const EngineRequest&, const std::string&, const std::string&);

Task<void> deleteDraft(const EngineRequest& request, const std::string& id)
{
    return decodedAnswer<void>(request(EngineMethod::deleteDraft, idParams(id)));
}

Task<std::vector<PrivateReviewNote>> listNotes(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<std::vector<PrivateReviewNote>>(request(EngineMethod::listNotes, scopeParams(scopeKey)));
}

template <class Answer>
Task<Answer> createNote(const EngineRequest& request, const std::string& scopeKey, const LineSelection& selection,
                        const std::string& body)
{
    // The same parameters as for a draft: the method name alone makes this a note.
    return decodedAnswer<Answer>(request(EngineMethod::createNote, createParams(scopeKey, selection, body)));
}
template Task<PrivateReviewNote> createNote<PrivateReviewNote>(const EngineRequest&, const std::string&,
                                                               const LineSelection&, const std::string&);
template Task<void> createNote<void>(const EngineRequest&, const std::string&, const LineSelection&,
                                     const std::string&);

template <class Answer>
Task<Answer> updateNote(const EngineRequest& request, const std::string& id, const std::string& body)
{
    return decodedAnswer<Answer>(request(EngineMethod::updateNote, bodyParams(id, body)));
}
template Task<PrivateReviewNote> updateNote<PrivateReviewNote>(const EngineRequest&, const std::string&,
                                                               const std::string&);
template Task<void> updateNote<void>(const EngineRequest&, const std::string&, const std::string&);

template <class Answer>
Task<Answer> setNoteDone(const EngineRequest& request, const std::string& id, bool done)
{
    // `done` is the state to set, not a toggle, so false reopens a note and sending the same value
    // again asks for the same state.
    return decodedAnswer<Answer>(request(EngineMethod::setNoteDone, json{{"id", id}, {"done", done}}));
}
template Task<PrivateReviewNote> setNoteDone<PrivateReviewNote>(const EngineRequest&, const std::string&, bool);
template Task<void> setNoteDone<void>(const EngineRequest&, const std::string&, bool);

Task<void> deleteNote(const EngineRequest& request, const std::string& id)
{
    return decodedAnswer<void>(request(EngineMethod::deleteNote, idParams(id)));
}

Task<ReviewThread> replyToThread(const EngineRequest& request, const std::string& scopeKey, const std::string& threadId,
                                 const std::string& body)
{
    // The reply names its thread by id and also carries the scope key, unlike getThreads, which
    // takes the repository and number.
    json params = {{"scopeKey", scopeKey}, {"threadId", threadId}, {"body", body}};
    return decodedAnswer<ReviewThread>(request(EngineMethod::replyToThread, std::move(params)));
}

Task<SubmissionResult> submitReview(const EngineRequest& request, const std::string& scopeKey, const std::string& event,
                                    const std::string& body, const std::vector<ReviewDraft>& expected)
{
    // An explicit array, so that a review without drafts sends [] and not null. The entries keep
    // the order of `expected`.
    json drafts = json::array();
    for (const auto& draft : expected) {
        drafts.push_back(expectedDraft(draft));
    }
    // This "body" is the text of the review itself and goes out in full; only the drafts' texts
    // are replaced by digests.
    json params = {{"scopeKey", scopeKey}, {"event", event}, {"body", body}, {"expectedDrafts", std::move(drafts)}};
    return decodedAnswer<SubmissionResult>(request(EngineMethod::submitReview, std::move(params)));
}

Task<PreviousFeedback> getReviewFeedback(const EngineRequest& request, const std::string& scopeKey)
{
    return decodedAnswer<PreviousFeedback>(request(EngineMethod::getReviewFeedback, scopeParams(scopeKey)));
}

} // namespace quillet::engine
