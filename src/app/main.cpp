#include "app/Veltrix.h"

#include <malloc.h>

namespace {

// Blocks from this size on are mapped for themselves and unmapped when freed.
// glibc would otherwise raise its threshold to the size of the first such
// block freed and serve later ones from its heaps, where a large pull
// request's diff text, its reply and the page's message stay resident after
// use, and a worker thread's heap cannot reuse what the main thread freed.
constexpr int kMappedBlockBytes = 256 * 1024;

// Worker threads share the main thread's heaps: a heap of its own per
// thread keeps what one large decode or encode freed resident, where no
// other thread can reuse it.
constexpr int kArenas = 1;

} // namespace

int main(int argc, char* argv[])
{
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    mallopt(M_ARENA_MAX, kArenas);
    if (const auto status = quillet::Veltrix::handOver(argc, argv)) {
        return *status;
    }
    quillet::Veltrix application;
    return application.run(argc, argv);
}
