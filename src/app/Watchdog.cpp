/*
 * Arms a one-shot timer on the main loop that ends an overlong self-check through
 * ProcessExit::fail.
 */
#include "app/Watchdog.h"

#include "app/ProcessExit.h"

#include <glibmm/main.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace quillet {

std::string Watchdog::failLine(double limitSeconds)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "FAIL: Quillet App smoke test exceeded " << limitSeconds << " seconds.";
    return text.str();
}

void Watchdog::start(double limitSeconds)
{
    // Rounding up keeps a tiny limit from becoming zero: 0.0004 seconds is 0.4, then 1
    // millisecond. The clamp keeps the value within a 32-bit unsigned int.
    const double milliseconds = std::clamp(std::ceil(limitSeconds * 1000.0), 0.0, 4294967295.0);
    Glib::signal_timeout().connect_once([limitSeconds] { ProcessExit::fail(failLine(limitSeconds)); },
                                        static_cast<unsigned int>(milliseconds));
}

} // namespace quillet
