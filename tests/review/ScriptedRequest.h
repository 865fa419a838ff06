#pragma once

// A request function for sub-model tests: every call is recorded and waits
// until the test answers it, so tests decide the order in which answers
// arrive (late answers, overlapping loads) without an engine.

#include "core/JSONValue.h"
#include "core/Task.h"
#include "engine/EngineRequest.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

class ScriptedRequest {
public:
    struct Call {
        std::string method;
        nlohmann::json params;
        std::shared_ptr<OneShot<JSONValue>> answer = std::make_shared<OneShot<JSONValue>>();
    };

    EngineRequest function()
    {
        auto calls = m_calls;
        return [calls](std::string method, nlohmann::json params) -> Task<JSONValue> {
            auto call = std::make_shared<Call>(Call{std::move(method), std::move(params)});
            calls->push_back(call);
            return wait(call->answer);
        };
    }

    const std::vector<std::shared_ptr<Call>>& calls() const { return *m_calls; }
    std::size_t count() const { return m_calls->size(); }
    Call& at(std::size_t index) { return *m_calls->at(index); }

    // Answers call `index` and lets the main loop deliver it.
    void succeed(std::size_t index, nlohmann::json result)
    {
        at(index).answer->setValue(JSONValue(std::move(result)));
        settle();
    }
    void fail(std::size_t index, std::exception_ptr error)
    {
        at(index).answer->setException(std::move(error));
        settle();
    }

    // Runs the main loop until nothing is left to dispatch at once.
    static void settle()
    {
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    }

private:
    static Task<JSONValue> wait(std::shared_ptr<OneShot<JSONValue>> answer)
    {
        JSONValue value = co_await answer->wait();
        co_return value;
    }

    std::shared_ptr<std::vector<std::shared_ptr<Call>>> m_calls
        = std::make_shared<std::vector<std::shared_ptr<Call>>>();
};

// Starts `task` and runs the loop until nothing more happens at once; the
// task may still be waiting for an answer afterwards.
inline void start(Task<void> task)
{
    spawn(std::move(task));
    ScriptedRequest::settle();
}

} // namespace quillet::test
