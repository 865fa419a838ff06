#pragma once

// The coordinator's pushes on their way to the view, in the order they were
// made. A message still being encoded on a worker thread (a large snapshot)
// holds a place: everything pushed after it waits behind it, so a later push
// never overtakes it. A new snapshot carries the page's whole state, so it
// drops every state message still waiting, an older snapshot being encoded
// included; replies to the page's requests keep their places. These are
// the delivery rules of web/messages.md.
//
// Main thread only; the encoding itself is the caller's.

#include "window/EncodedPush.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace quillet {

class PageOutbox {
public:
    using Deliver = std::function<void(EncodedPush message)>;

    explicit PageOutbox(Deliver deliver) : m_deliver(std::move(deliver)) {}

    // Sends the message now when nothing waits ahead of it.
    void push(EncodedPush message);
    // Holds a place for a message of `type` being encoded; returns its ticket.
    std::uint64_t reserve(std::string type);
    // The encoded message for a ticket; dropped when its place was dropped.
    void fill(std::uint64_t ticket, EncodedPush message);
    // The encoding failed: the place goes, and what waited behind it moves.
    void withdraw(std::uint64_t ticket);
    // Drops everything waiting (the page went away; its next "ready" brings
    // the whole state).
    void clear();

    bool empty() const noexcept { return m_entries.empty(); }

private:
    struct Entry {
        std::uint64_t ticket = 0;
        std::string type;
        // None while the message is being encoded.
        std::optional<EncodedPush> message;
    };

    void add(Entry entry);
    void flush();

    Deliver m_deliver;
    // Waiting messages, oldest first; the first one is always still being
    // encoded.
    std::deque<Entry> m_entries;
    std::uint64_t m_lastTicket = 0;
};

} // namespace quillet
