/*
 * Guards against repeated requests: begin admits an id, and finish must follow once the work ends,
 * or the id stays in flight and is refused from then on.
 */
#include "window/ReviewBridgeRequests.h"

#include <glib.h>

#include <algorithm>

namespace quillet {

bool ReviewBridgeRequests::begin(const std::string& requestId)
{
    if (requestId.empty()) {
        return false;
    }
    // Counted in characters, not bytes: 199 two-byte characters pass although they take 398 bytes.
    const auto length
        = static_cast<std::size_t>(g_utf8_strlen(requestId.c_str(), static_cast<gssize>(requestId.size())));
    if (length >= kRefusedIdLength) {
        return false;
    }
    if (m_active.contains(requestId)
        || std::find(m_completed.begin(), m_completed.end(), requestId) != m_completed.end()) {
        return false;
    }
    m_active.insert(requestId);
    return true;
}

void ReviewBridgeRequests::finish(const std::string& requestId)
{
    m_active.erase(requestId);
    m_completed.push_back(requestId);
    while (m_completed.size() > kCompletedLimit) {
        m_completed.pop_front();
    }
}

} // namespace quillet
