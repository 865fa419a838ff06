#pragma once

#include <chrono>
#include <cstddef>

namespace quillet {

// Sizes and grace periods of the engine link. The application never changes
// them; tests shrink them to reach the edges without huge payloads or waits.
struct EngineLimits {
    // A request line, newline included, may be this long.
    std::size_t requestBytes = 65536;
    // A response line (newline excluded) may be this long.
    std::size_t responseBytes = 134217728;
    // How much of the engine's standard error is kept for the exit message.
    std::size_t stderrTailBytes = 16384;
    // Lines at least this long are parsed off the main thread. Parsing the
    // JSON of a few hundred kilobytes (one large file's diff) takes the main
    // loop tens of milliseconds, more on a busy machine; a line this short
    // takes one or two, less than handing it to a worker and back.
    std::size_t backgroundParseBytes = 64 * 1024;
    // Lines read from the engine are handled for about this long in one turn
    // of the main loop (one line at least); the others wait for a later turn,
    // after a frame that has come due: a flood of events handled in one go
    // would hold the window's frames back for its whole length.
    std::chrono::microseconds linesTurn{std::chrono::milliseconds(8)};
    // After its input is closed the engine has this long to exit...
    std::chrono::milliseconds exitGrace{std::chrono::seconds(3)};
    // ...and after SIGTERM this long before it is killed.
    std::chrono::milliseconds terminateGrace{std::chrono::seconds(2)};

    // The process-wide values.
    static EngineLimits& current();
};

} // namespace quillet
