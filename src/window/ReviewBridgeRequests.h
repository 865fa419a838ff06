#pragma once

#include <deque>
#include <set>
#include <string>

namespace quillet {

// The diff page's requests in flight and the last finished ones, so that a
// request the page posts twice is carried out once. Lives as long as the
// web view: a page reload does not clear it.
class ReviewBridgeRequests {
public:
    // How many finished ids are remembered.
    static constexpr std::size_t kCompletedLimit = 256;
    // Ids this long or longer are refused.
    static constexpr std::size_t kRefusedIdLength = 200;

    // Whether to carry out the request: refuses an empty or too long id, one
    // in flight and one among the last finished; otherwise marks it in
    // flight.
    bool begin(const std::string& requestId);

    // Moves the id from in flight to the finished ones, forgetting the
    // oldest beyond the limit.
    void finish(const std::string& requestId);

    const std::set<std::string>& active() const { return m_active; }
    const std::deque<std::string>& completed() const { return m_completed; }

private:
    std::set<std::string> m_active;
    // Oldest first.
    std::deque<std::string> m_completed;
};

} // namespace quillet
