#pragma once

// Pipes of 1 MiB instead of the default 64 KiB: a large answer or a whole
// patch then crosses in far fewer hand-offs between the writer and the
// reader's loop. Where the system refuses, the pipe works the same, only
// slower.

#include <glib-object.h>

#include <fcntl.h>

namespace quillet {

inline constexpr int kWidePipeBytes = 1024 * 1024;

inline void widenPipe(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETPIPE_SZ, kWidePipeBytes);
}

// The pipe under a GIO stream, when it is one.
inline void widenPipe(GObject* stream)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(stream), "fd")) {
        int fd = -1;
        g_object_get(stream, "fd", &fd, nullptr);
        widenPipe(fd);
    }
}

} // namespace quillet
