#include "agent/ToolTitles.h"

namespace quillet::host {

const std::string* ToolTitles::find(const std::string& id) const
{
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? nullptr : &found->second->second;
}

void ToolTitles::forget(Calls::iterator call)
{
    m_bytes -= call->first.size() + call->second.size();
    m_byId.erase(call->first);
    m_calls.erase(call);
}

void ToolTitles::remember(const std::string& id, const std::string& title)
{
    if (const auto known = m_byId.find(id); known != m_byId.end())
        forget(known->second);
    const std::size_t bytes = id.size() + title.size();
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
