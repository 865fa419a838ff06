// The application's own program (bin/quillet-app), which the launcher
// (main.cpp) starts when no instance of it runs in the session.

#include "app/Veltrix.h"

#include <malloc.h>

namespace {

// Worker threads share the main thread's heaps: a heap of its own per
// thread keeps what one large decode or encode freed resident, where no
// other thread can reuse it.
constexpr int kArenas = 1;

// Blocks below this size come from the heap, where a freed one is reused:
// the window's frame buffers (about 7.7 MB at 1600x1200) are then made
// once, not mapped, faulted in page by page and unmapped again every frame.
// Larger blocks (the diff text of a very large pull request) are still
// mapped for themselves and handed back whole when freed.
constexpr int kMappedBlockBytes = 8 * 1024 * 1024;

// Free memory at the top of the heap beyond this is handed back. It covers
// one frame buffer, so a buffer freed at the top is not given back only to
// be faulted in again for the next frame; a fixed value also keeps glibc
// from raising it to twice the largest block ever freed.
constexpr int kKeptFreeBytes = 8 * 1024 * 1024;

} // namespace

int main(int argc, char* argv[])
{
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    quillet::Veltrix application;
    return application.run(argc, argv);
}
