#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// The blocks of the Markdown view, in pages of at most `PageSize`, or fewer
// where the owner opens the next page sooner (push with `opensPage`): a
// page with
// widgets holds each block's `Shown`, one without holds its blocks' packed
// records (see PackedBlocks) one after another in one string, each after
// its length. An answer of millions of one-character list items is millions
// of blocks nearly all without widgets: a slot of its own per block (a
// string and a pointer, 40 bytes) would cost several times the record it
// holds, where here a block costs its record and a byte or two.
template <class Shown, std::size_t PageSize>
class KeptSlots {
public:
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

    std::size_t pageCount() const noexcept { return m_pages.size(); }
    // The page a block is on.
    std::size_t pageOf(std::size_t index) const
    {
        // Blocks are mostly read in order: the page last found, or the one
        // after it, before a search.
        for (const std::size_t page : {m_lastPage, m_lastPage + 1}) {
            if (page < m_pages.size() && m_starts[page] <= index && index < pageEnd(page)) {
                return m_lastPage = page;
            }
        }
        const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), index);
        return m_lastPage = static_cast<std::size_t>(after - m_starts.begin()) - 1;
    }
    // A page's first block, and the block after its last.
    std::size_t pageStart(std::size_t page) const noexcept { return m_starts[page]; }
    std::size_t pageEnd(std::size_t page) const noexcept
    {
        return page + 1 < m_starts.size() ? m_starts[page + 1] : m_size;
    }
    // Whether the next block pushed starts a page of its own in any case.
    bool lastPageFull() const noexcept { return m_starts.empty() || m_size - m_starts.back() >= PageSize; }

    // The widgets of a block, nullptr when its page has none.
    Shown* shown(std::size_t index) const
    {
        const std::size_t number = pageOf(index);
        const Page& page = m_pages[number];
        const std::size_t at = index - m_starts[number];
        return at < page.shown.size() ? page.shown[at].get() : nullptr;
    }
    // The record of a block whose page has no widgets. Blocks read in order
    // (a new parse drawn over them) are each found from the one before.
    std::string_view record(std::size_t index) const
    {
        const std::string& records = m_pages[pageOf(index)].records;
        std::string_view rest = std::string_view(records).substr(find(index));
        return next(rest);
    }
    void setRecord(std::size_t index, std::string_view record)
    {
        std::string& records = m_pages[pageOf(index)].records;
        const std::size_t start = find(index);
        std::string_view rest = std::string_view(records).substr(start);
        const std::string_view old = next(rest);
        if (old == record) {
            return;
        }
        std::string prefixed;
        append(prefixed, record);
        // The records after it move; where it starts stays.
        records.replace(start, records.size() - rest.size() - start, prefixed);
    }

    // A new last block, with widgets (its page has them) or as a record
    // (its page has none); on a page of its own when `opensPage` or when
    // the last page is full.
    void push(std::unique_ptr<Shown> shown, bool opensPage = false)
    {
        lastPageFor(opensPage).shown.push_back(std::move(shown));
        ++m_size;
    }
    void push(std::string_view record, bool opensPage = false)
    {
        append(lastPageFor(opensPage).records, record);
        ++m_size;
    }
    void popBack()
    {
        m_found = kNotFound;
        Page& page = m_pages.back();
        if (!page.shown.empty()) {
            page.shown.pop_back();
        } else {
            std::string_view rest = page.records;
            for (std::size_t at = 0; at + 1 < m_size - m_starts.back(); ++at) {
                next(rest);
            }
            page.records.resize(page.records.size() - rest.size());
        }
        if (--m_size == m_starts.back()) {
            m_pages.pop_back();
            m_starts.pop_back();
            m_lastPage = 0;
        }
    }

    // The records of a page about to get its widgets; its blocks are then
    // given them one by one (`setShown`), in order.
    std::string takeRecords(std::size_t page)
    {
        m_found = kNotFound;
        Page& kept = m_pages[page];
        kept.shown.clear();
        kept.shown.reserve(blocksIn(page));
        std::string records = std::move(kept.records);
        std::string().swap(kept.records);
        return records;
    }
    void setShown(std::size_t index, std::unique_ptr<Shown> shown)
    {
        const std::size_t number = pageOf(index);
        Page& page = m_pages[number];
        const std::size_t at = index - m_starts[number];
        page.shown.resize(std::max(page.shown.size(), at + 1));
        page.shown[at] = std::move(shown);
    }
    // The page's widgets go: its blocks are kept as `records` (see append).
    void setRecords(std::size_t page, std::string records)
    {
        m_found = kNotFound;
        Page& kept = m_pages[page];
        std::vector<std::unique_ptr<Shown>>().swap(kept.shown);
        records.shrink_to_fit();
        kept.records = std::move(records);
    }

    // Calls `visit(index, shown, record)` for each block in order: a walk
    // through the records of a page, not a search for each.
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        for (std::size_t page = 0; page < m_pages.size(); ++page) {
            const Page& kept = m_pages[page];
            const std::size_t count = blocksIn(page);
            std::string_view rest = kept.records;
            for (std::size_t at = 0; at < count; ++at) {
                const Shown* shown = at < kept.shown.size() ? kept.shown[at].get() : nullptr;
                visit(m_starts[page] + at, shown, shown == nullptr ? next(rest) : std::string_view());
            }
        }
    }

    // The bytes the slots take, widgets aside.
    std::size_t bytesUsed() const noexcept
    {
        std::size_t bytes = m_starts.capacity() * sizeof(std::uint32_t);
        for (const Page& page : m_pages) {
            bytes += sizeof(Page) + page.shown.capacity() * sizeof(std::unique_ptr<Shown>)
                + (page.records.capacity() > 15 ? page.records.capacity() + 1 : 0);
        }
        return bytes;
    }

    // Appends `record` after its length, as a page keeps it.
    static void append(std::string& records, std::string_view record)
    {
        for (std::uint64_t value = record.size(); true; value >>= 7) {
            if (value < 0x80) {
                records += static_cast<char>(value);
                break;
            }
            records += static_cast<char>((value & 0x7F) | 0x80);
        }
        records += record;
    }
    // The record at the start of `rest`, which moves past it.
    static std::string_view next(std::string_view& rest)
    {
        std::size_t size = 0;
        std::size_t at = 0;
        for (int shift = 0; at < rest.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(rest[at++]);
            size |= std::size_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        const std::string_view record = rest.substr(at, size);
        rest.remove_prefix(std::min(rest.size(), at + size));
        return record;
    }

private:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    // Where the record of `index` starts in its page's records, from the
    // last one found when that is before it on the same page.
    std::size_t find(std::size_t index) const
    {
        const std::size_t page = pageOf(index);
        const std::size_t first = m_starts[page];
        const std::string& records = m_pages[page].records;
        const bool after = m_found != kNotFound && first <= m_found && m_found <= index;
        std::size_t at = after ? m_found - first : 0;
        std::string_view rest = std::string_view(records).substr(after ? m_foundAt : 0);
        for (; at < index - first; ++at) {
            next(rest);
        }
        m_found = index;
        m_foundAt = records.size() - rest.size();
        return m_foundAt;
    }

    struct Page {
        std::string records;
        std::vector<std::unique_ptr<Shown>> shown;
    };

    std::size_t blocksIn(std::size_t page) const noexcept { return pageEnd(page) - m_starts[page]; }
    Page& lastPageFor(bool opensPage)
    {
        if (opensPage || lastPageFull()) {
            m_pages.emplace_back();
            m_starts.push_back(static_cast<std::uint32_t>(m_size));
        }
        return m_pages.back();
    }

    // A deque: the pages stay where they are as an answer grows, where a
    // vector would move tens of thousands of them at once as it doubles.
    std::deque<Page> m_pages;
    // Each page's first block: a page ends at the next one's.
    std::vector<std::uint32_t> m_starts;
    std::size_t m_size = 0;
    // The block last found by `find`, and where its record starts; records
    // appended after it leave that in place.
    mutable std::size_t m_found = kNotFound;
    mutable std::size_t m_foundAt = 0;
    // The page `pageOf` found last.
    mutable std::size_t m_lastPage = 0;
};

} // namespace quillet
