/*
 * Chooses how long a request may run from its path and, on three of the paths, from its method
 * name too. The durations are read from one shared table at each lookup, so a changed entry
 * applies to later requests, not to those already sent.
 */
#include "engine/EngineMethods.h"

namespace quillet {

EngineTimeouts& EngineTimeouts::current()
{
    static EngineTimeouts table;
    return table;
}

std::optional<std::chrono::milliseconds> engineTimeout(EngineRequestPath path, std::string_view method)
{
    const EngineTimeouts& t = EngineTimeouts::current();
    switch (path) {
    case EngineRequestPath::handshake:
        return t.handshake;
    case EngineRequestPath::reviewModel:
        // The path counts as much as the method: openPR sent on the browser path gets the standard
        // time, 45 seconds by default, not 360.
        if (method == EngineMethod::openPR || method == EngineMethod::syncViewed) {
            return t.longRunning;
        }
        if (method == EngineMethod::setViewed) {
            return std::nullopt;
        }
        return t.standard;
    case EngineRequestPath::reviewData:
        if (method == EngineMethod::replyToThread) {
            return std::nullopt;
        }
        return t.standard;
    case EngineRequestPath::submission:
        return std::nullopt;
    case EngineRequestPath::feedback:
        return t.feedback;
    case EngineRequestPath::commitRange:
        return t.longRunning;
    case EngineRequestPath::agent:
        if (method == EngineMethod::startAgentSession) {
            return t.agentSession;
        }
        if (method == EngineMethod::installAgent) {
            return t.longRunning;
        }
        return t.standard;
    case EngineRequestPath::overview:
    case EngineRequestPath::browser:
    case EngineRequestPath::pendingLinks:
    case EngineRequestPath::selfCheck:
        return t.standard;
    }
    // Reached only by a value outside the enumerators.
    return t.standard;
}

} // namespace quillet
