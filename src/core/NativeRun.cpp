/*
 * Finds out how the process was started and answers questions about its flags. The list comes from
 * the kernel unless a test has set its own, which arguments() prefers and launchArguments()
 * ignores. Apart from the isVerification() without parameters, which asks arguments(), the flag
 * questions work on the list they are given, so the caller decides which of the two counts.
 */
#include "core/NativeRun.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quillet::NativeRun {

namespace {

std::optional<std::vector<std::string>>& overriddenArguments()
{
    static std::optional<std::vector<std::string>> arguments;
    return arguments;
}

} // namespace

std::vector<std::string> arguments()
{
    // An empty list set by a test still counts as an override; only std::nullopt falls through to
    // the kernel's.
    if (overriddenArguments()) {
        return *overriddenArguments();
    }
    return launchArguments();
}

std::vector<std::string> launchArguments()
{
    // The kernel's copy is the list the process was started with, whatever
    // option parsers later did to argv.
    std::ifstream input("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        // Each argument ends with a NUL, so "app\0--x\0" gives "app" and "--x", and an empty
        // argument is kept as an empty string. If the file can't be read, the result is empty.
        auto end = raw.find('\0', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        result.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return result;
}

bool isVerification()
{
    return isVerification(arguments());
}

bool isVerification(const std::vector<std::string>& arguments)
{
    // Whole flags only: a folder named after a check (`--repo /src/smoke-tests/x`)
    // is an ordinary run whose state must be kept.
    static const std::array<std::string_view, 5> flags{"--smoke-test", "--live-smoke-test", "--agent-smoke-test",
                                                       "--windows-smoke-test", "--screenshot"};
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return std::find(flags.begin(), flags.end(), argument) != flags.end();
    });
}

bool isCheck(const std::vector<std::string>& arguments)
{
    return isVerification(arguments) || hasFlag(arguments, "--verify-package");
}

bool hasFlag(const std::vector<std::string>& arguments, const std::string& flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, const std::string& flag)
{
    auto found = std::find(arguments.begin(), arguments.end(), flag);
    // A flag in last place has no value. Whatever follows is returned as it is, even another flag.
    if (found == arguments.end() || std::next(found) == arguments.end()) {
        return std::nullopt;
    }
    return *std::next(found);
}

void overrideArgumentsForTesting(std::optional<std::vector<std::string>> arguments)
{
    overriddenArguments() = std::move(arguments);
}

} // namespace quillet::NativeRun
