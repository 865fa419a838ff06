#pragma once

#include "core/Task.h"

#include <memory>
#include <utility>

namespace quillet::test {

// Runs `task` and raises `*done` once it has ended. The flag is shared, so a
// test that gives up waiting leaves nothing behind that the task could write.
inline Task<void> tracked(Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace quillet::test
