#pragma once

#include "core/DiffRecords.h"
#include "core/ReviewThread.h"
#include "core/PrivateReviewNote.h"
#include "core/ReviewDraft.h"
#include "core/SharedText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// A card's record of its kind, held by a reference shared between the
// card's copies: a card list is built again on every change of the review,
// and ten thousand cards each with room for all three records inline took
// ten megabytes of fresh memory per build. Reads like a std::optional;
// equality compares the records.
template <class Record>
class CardRecord {
public:
    CardRecord() = default;
    CardRecord(const Record& record) : m_record(std::make_shared<const Record>(record)) {}

    bool has_value() const noexcept { return m_record != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const Record& operator*() const noexcept { return *m_record; }
    const Record* operator->() const noexcept { return m_record.get(); }
    void reset() noexcept { m_record.reset(); }

    bool operator==(const CardRecord& other) const
    {
        return m_record == other.m_record || (m_record && other.m_record && *m_record == *other.m_record);
    }

private:
    std::shared_ptr<const Record> m_record;
};

// One thread, local draft or private note as the diff page draws it beside
// its lines. Built from the loaded lists, sent to the page, never received.
// Equality covers every field, the embedded record included, so an unchanged
// card list can be recognised and not sent again.
struct ReviewCommentCard {
    std::string id;
    // "thread", "draft" or "note".
    std::string kind;
    // Where the card sits on the pull request's current diff.
    LineSelection selection;
    // Markdown from the hosting service or the reviewer: the page renders it
    // as text, never as markup. A thread card shares its first comment's
    // text, which may be megabytes, instead of copying it at every build.
    SharedText body;
    std::string author;
    std::string status;
    std::int64_t commentCount = 1;
    // Exactly one of these is set, the one matching `kind`.
    CardRecord<ReviewThread> thread;
    CardRecord<ReviewDraft> draft;
    CardRecord<PrivateReviewNote> note;

    // A card for a thread with at least one comment, at `anchor`.
    static ReviewCommentCard forThread(const ReviewThread& thread, const LineSelection& anchor);
    static ReviewCommentCard forDraft(const ReviewDraft& draft, const LineSelection& selection);
    static ReviewCommentCard forNote(const PrivateReviewNote& note, const LineSelection& selection);

    nlohmann::json toJson() const;
    // The bytes of its texts, its record's included: at least what
    // encoding it writes of them, read without encoding.
    std::size_t textBytes() const;
    // The card's kind and id, as the page tells its cards apart ("thread:T1").
    std::string key() const { return kind + ":" + id; }
    bool operator==(const ReviewCommentCard&) const = default;
};

} // namespace quillet
