#include "app/ProcessExit.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace quillet::ProcessExit {

void exit(int status)
{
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
