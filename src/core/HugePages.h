#pragma once

// Text of many megabytes (a whole patch, a diff's answer) on 2 MiB pages.
// Each 4 KiB page a process touches first is a fault into the kernel, and
// on a virtual machine a fault costs several microseconds: filling 28 MB of
// fresh memory took 130-300 ms there, most of what building a large answer
// cost, against about 12 ms on huge pages. The kernel backs only memory it
// was told may use them (transparent huge pages in "madvise" mode, the
// usual default); elsewhere this changes nothing.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet {

// Below this a buffer keeps ordinary pages: most of a huge page would be
// memory it does not use.
inline constexpr std::size_t kHugePageWorthBytes = std::size_t(4) << 20;

// Lets the kernel back the whole pages inside `bytes` at `data` with huge
// pages, when there are enough of them to be worth it.
inline void adviseHugePages(void* data, std::size_t bytes)
{
    if (bytes < kHugePageWorthBytes)
        return;
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Gives the kernel back the whole pages inside `bytes` at `data`, which the
// caller keeps allocated but never reads or writes again: a large buffer
// read from its start can shrink as it is read, where freeing it waits for
// its end. A page read after reads as zeros.
inline void releaseWholePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Makes room in `text` for `bytes` in all, its new memory on huge pages
// when large. The advice counts only for pages not touched yet, so it is
// given before the text is copied over.
inline void reserveOnHugePages(std::string& text, std::size_t bytes)
{
    if (text.capacity() >= bytes)
        return;
    std::string grown;
    grown.reserve(bytes);
    adviseHugePages(grown.data(), grown.capacity() + 1);
    grown.append(text);
    text.swap(grown);
}

// Makes room in `text` for `more` bytes after its end, doubling it at
// least, so that output of unknown length is copied a few times and not
// once per piece. An eighth stays free beyond what is asked, room that is
// never touched unless used: a patch read this way becomes its JSON answer
// in place (JsonLineEncoder::wrapString), a few percent longer.
inline void growOnHugePages(std::string& text, std::size_t more)
{
    const std::size_t needed = text.size() + more;
    if (text.capacity() >= needed + needed / 8)
        return;
    reserveOnHugePages(text, std::max(needed + needed / 8, text.capacity() * 2));
}

} // namespace quillet
