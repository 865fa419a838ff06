#pragma once

#include "core/Errors.h"
#include "core/Task.h"
#include "engine/EngineClient.h"
#include "selfcheck/SelfCheckOutput.h"

#include <exception>
#include <memory>
#include <string>

namespace quillet::SelfCheckEnding {

// Runs a mode's steps against the engine and ends the process: the engine
// stops first, told to nobody, whatever the verdict; then comes the run's one
// FAIL line, or its last PASS line and status 0. `run` stays alive throughout
// and offers `run()` and `engine()`.
template <class Run>
Task<void> runThenStopEngine(std::shared_ptr<Run> run, std::string failPrefix, std::string lastPass)
{
    std::exception_ptr failure;
    try {
        co_await run->run();
    } catch (...) {
        failure = std::current_exception();
    }
    run->engine().stop(false);
    auto stopped = run->engine().whenStopped();
    co_await std::move(stopped);
    if (failure) {
        SelfCheckOutput::fail(failPrefix, describeError(failure));
    }
    SelfCheckOutput::pass(lastPass);
    SelfCheckOutput::finish();
}

} // namespace quillet::SelfCheckEnding
