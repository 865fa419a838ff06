#pragma once

#include "core/DiffRecords.h"
#include "core/SharedText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A GitHub review thread. Identity: `id`; equality covers all fields.
struct ReviewThread {
    // One comment of a thread. Identity: `id`.
    struct Comment {
        std::string id;
        std::string author;
        // Markdown, up to 64 KiB from GitHub and more from elsewhere:
        // shared by the copies the model and the thread cards take.
        SharedText body;
        // ISO-8601 text as the engine sends it.
        std::string createdAt;

        static Comment fromJson(const nlohmann::json& json);
        nlohmann::json toJson() const;
        bool operator==(const Comment&) const = default;
    };

    std::string id;
    std::string path;
    // The thread's last line.
    std::optional<std::int64_t> line;
    // First line of a multi-line thread.
    std::optional<std::int64_t> startLine;
    LineSelection::Side side = LineSelection::Side::right;
    bool isResolved = false;
    // GitHub reports that the thread no longer applies to the current diff.
    bool isOutdated = false;
    // In the order received; the first gives a thread card its body and author.
    std::vector<Comment> comments;

    static ReviewThread fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const ReviewThread&) const = default;
    // The bytes of its comments' texts: at least what encoding it writes
    // of them, read without encoding.
    std::size_t textBytes() const;

    // Where the thread sits on a snapshot's current diff: nothing when it is
    // outdated or has no line; else the first diff file whose path (or else
    // old path) is the thread's path, at the thread's lines and side, when
    // the snapshot accepts that selection. `Snapshot` is ReviewSnapshot; the
    // template keeps this record free of the review library.
    template <class Snapshot>
    std::optional<LineSelection> anchor(const Snapshot& snapshot) const
    {
        if (isOutdated || !line) {
            return std::nullopt;
        }
        for (const auto& file : snapshot.diff.files) {
            if (file.path == path || (file.oldPath && *file.oldPath == path)) {
                LineSelection selection{file.path, startLine.value_or(*line), *line, side};
                if (snapshot.accepts(selection)) {
                    return selection;
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
};

} // namespace quillet
