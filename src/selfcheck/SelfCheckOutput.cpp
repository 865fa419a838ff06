/*
 * Writes the progress lines of a run to standard output and leaves both endings, passed and
 * failed, to ProcessExit.
 */
#include "selfcheck/SelfCheckOutput.h"

#include "app/ProcessExit.h"

#include <cstdio>

namespace quillet::SelfCheckOutput {

namespace {

void writeLine(const std::string& line)
{
    // The newline is joined on first, so the whole line goes out in one write before the flush.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

void pass(const std::string& text)
{
    writeLine("PASS: " + text);
}

void check(const std::string& text)
{
    writeLine("CHECK: " + text);
}

void announce(const std::string& text)
{
    writeLine(text);
}

void finish()
{
    ProcessExit::exit(0);
}

void fail(const std::string& prefix, const std::string& message)
{
    ProcessExit::fail(prefix + message);
}

} // namespace quillet::SelfCheckOutput
