/*
 * Ends the process through _exit, which flushes nothing by itself, so each way out writes its
 * buffers first; fail prints its line and then leaves by the same exit.
 */
#include "app/ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <iostream>

#include <unistd.h>

namespace quillet::ProcessExit {

void exit(int status)
{
    const char* testProcess = std::getenv(kTestProcessVariable);
    // The id is compared as text, so a child that merely inherits the variable has another id and
    // ends normally.
    if (testProcess != nullptr && std::to_string(::getpid()) == testProcess) {
        const std::string line = "The test process was ended from inside with status " + std::to_string(status) + ".\n";
        std::fflush(stdout);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        ::_exit(kEndedTestStatus);
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void fail(const std::string& line)
{
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    exit(1);
}

void makeStandardOutputUnbuffered()
{
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

} // namespace quillet::ProcessExit
