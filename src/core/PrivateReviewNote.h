#pragma once

#include "core/DiffRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

struct ReviewSnapshot;

// A private note of the reviewer on a pull request; never posted, it survives
// new pushes. Identity: `id`; equality covers every field.
struct PrivateReviewNote {
    // The note's lines mapped by the engine onto the current head.
    struct Anchor {
        std::int64_t line = 0;
        std::optional<std::int64_t> startLine;

        static Anchor fromJson(const nlohmann::json& json);
        nlohmann::json toJson() const;
        bool operator==(const Anchor&) const = default;
    };

    std::string id;
    std::string repoId;
    std::int64_t prNumber = 0;
    // Where the note was written.
    std::string path;
    std::int64_t line = 0;
    std::optional<std::int64_t> startLine;
    LineSelection::Side side = LineSelection::Side::right;
    // Markdown.
    std::string body;
    std::string commitSha;
    bool done = false;
    std::string createdAt;
    std::optional<std::string> doneAt;
    // None means the note is outdated.
    std::optional<Anchor> anchor;

    static PrivateReviewNote fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const PrivateReviewNote&) const = default;

    // Defined with the review model (discussion/PrivateReviewNote+Snapshot.cpp):
    // the engine, which shares this record, has no snapshot.
    //
    // The current diff path of the note's file: nothing for another pull
    // request; the file with the note's path, else the one whose old path it
    // is, else nothing.
    std::optional<std::string> filePath(const ReviewSnapshot& snapshot) const;
    // The anchored lines on the current diff, when the snapshot accepts them.
    std::optional<LineSelection> selection(const ReviewSnapshot& snapshot) const;
};

} // namespace quillet
