/*
 * Delivers pushes in the order their places were taken, even when some are encoded late. Each
 * change to the queue ends in flush(), which sends from the front until it meets an entry without
 * a message; clear() alone sends nothing. With ticket 1 reserved and ticket 2 pushed, nothing
 * leaves until 1 is filled or withdrawn.
 */
#include "window/PageOutbox.h"

#include "window/ReviewWebView.h"

#include <algorithm>

namespace quillet {

void PageOutbox::push(EncodedPush message)
{
    std::string type = message.type;
    add(Entry{++m_lastTicket, std::move(type), std::move(message)});
}

std::uint64_t PageOutbox::reserve(std::string type)
{
    const std::uint64_t ticket = ++m_lastTicket;
    add(Entry{ticket, std::move(type), std::nullopt});
    return ticket;
}

void PageOutbox::add(Entry entry)
{
    // Runs before the snapshot is queued, so it cannot remove itself.
    if (entry.type == "snapshot") {
        std::erase_if(m_entries, [](const Entry& waiting) { return ReviewWebView::isStateKind(waiting.type); });
    }
    m_entries.push_back(std::move(entry));
    flush();
}

void PageOutbox::fill(std::uint64_t ticket, EncodedPush message)
{
    const auto place
        = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.ticket == ticket; });
    // A newer snapshot or clear() may have removed the place meanwhile.
    if (place == m_entries.end()) {
        return;
    }
    place->message = std::move(message);
    flush();
}

void PageOutbox::withdraw(std::uint64_t ticket)
{
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.ticket == ticket; });
    flush();
}

void PageOutbox::clear()
{
    m_entries.clear();
}

void PageOutbox::flush()
{
    while (!m_entries.empty() && m_entries.front().message) {
        EncodedPush message = std::move(*m_entries.front().message);
        m_entries.pop_front();
        // Delivering may push again (a view hook); the entry is gone by then.
        m_deliver(std::move(message));
    }
}

} // namespace quillet
