/*
 * Keeps titles in a list ordered by last update, with a map from id to list node for lookup and a
 * running byte total that must match the list.
 */
#include "agent/ToolTitles.h"

#include <glib.h>

namespace quillet::host {

std::string toolCallKey(std::string id)
{
    if (id.size() <= kToolCallIdBytes)
        return id;
    gchar* digest
        = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(id.data()), id.size());
    // SHA-256 in hex is 64 characters, so the key is always 72.
    std::string key = "long-id-" + std::string(digest);
    g_free(digest);
    return key;
}

const std::string* ToolTitles::find(const std::string& id) const
{
    const auto found = m_byId.find(id);
    // The pointer is into the list node and dies when that entry is forgotten or replaced.
    return found == m_byId.end() ? nullptr : &found->second->second;
}

void ToolTitles::forget(Calls::iterator call)
{
    m_bytes -= call->first.size() + call->second.size();
    // The key lives in the list node, so the node is erased last.
    m_byId.erase(call->first);
    m_calls.erase(call);
}

void ToolTitles::remember(const std::string& id, const std::string& title)
{
    if (const auto known = m_byId.find(id); known != m_byId.end())
        forget(known->second);
    const std::size_t bytes = id.size() + title.size();
    // By now any earlier title of this id is already gone.
    if (bytes > kMaxBytes)
        return;
    while (!m_calls.empty() && (m_calls.size() >= kMaxCalls || m_bytes + bytes > kMaxBytes))
        forget(m_calls.begin());
    m_calls.emplace_back(id, title);
    m_byId.emplace(id, std::prev(m_calls.end()));
    m_bytes += bytes;
}

void ToolTitles::clear()
{
    m_byId.clear();
    m_calls.clear();
    m_bytes = 0;
}

} // namespace quillet::host
