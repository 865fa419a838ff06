#pragma once

// Starting a program from a large process. posix_spawn shares the parent's
// memory with the child until it execs, where a fork (what g_spawn does
// when it closes the parent's descriptors) copies the page tables only for
// exec to drop them again, and leaves every page of the parent marked
// copy-on-write: each page any thread of the parent writes next is a fault
// into the kernel. On a virtual machine the copy was most of what starting
// a git run cost, and the faults after starting the Markdown helper from
// an application of hundreds of megabytes stalled its main loop for tens
// of milliseconds, frame after frame.

#include <glib.h>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Starts `program` with `argv` (its first left out: the program is
// argv[0]), its standard streams on the given pipes' child ends (a stream
// without a pipe stays the parent's), no other descriptor of the parent's,
// no signal blocked and a broken pipe ending it. Returns 0 or an errno
// value.
inline int spawnChild(const std::string& program, const std::vector<std::string>& argv,
                      const std::optional<std::string>& cwd, gchar** envp, const int in[2], const int out[2],
                      const int err[2], GPid* pid)
{
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < argv.size(); ++i)
        args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != nullptr)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (out != nullptr)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (err != nullptr)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    // Whatever the parent's threads have set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int failed
        = posix_spawn(&child, program.c_str(), &actions, &attributes, args.data(), envp != nullptr ? envp : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    *pid = child;
    return failed;
}

} // namespace quillet
