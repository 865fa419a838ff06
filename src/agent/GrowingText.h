#pragma once

#include "core/HugePages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace quillet {

// A text that grows at its end, whose copies share its bytes: a copy costs a
// pointer, so a streamed answer of megabytes goes from the model to its views
// at every chunk without being copied. A copy keeps the text as it was when
// copied. Appending writes past every copy's end, into the same buffer while
// it has room and no other copy appended there first, else into a new buffer
// twice as large; the old one stays with the copies that read it. The bytes a
// copy reads never change, so a copy handed to a worker thread may be read
// there while the main loop appends to the original. Only the thread that
// appends to a buffer's texts appends to them.
class GrowingText {
public:
    GrowingText() = default;
    // A text given whole takes no more room than its bytes: an answer of
    // 10 MB given at once would keep as much again spare. It grows as any.
    explicit GrowingText(std::string_view text) { append(text, text.size()); }
    // Reads the bytes of `text`, which nobody changes, without copying them:
    // a comment of megabytes held by the review goes to its view so. The
    // first append copies them into a buffer of its own.
    explicit GrowingText(std::shared_ptr<const std::string> text)
    {
        if (!text || text->empty()) {
            return;
        }
        auto buffer = std::make_shared<Buffer>();
        buffer->bytes = text->data();
        buffer->capacity = buffer->used = m_size = text->size();
        buffer->shared = std::move(text);
        m_buffer = std::move(buffer);
    }

    void append(std::string_view more) { append(more, 2 * (m_size + more.size())); }

    std::string_view view() const noexcept
    {
        return m_buffer ? std::string_view(m_buffer->bytes, m_size) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }
    // A copy of the bytes, for those who keep a text of their own.
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::size_t find(std::string_view needle, std::size_t from = 0) const noexcept { return view().find(needle, from); }

    // Whether this text is `earlier` with nothing or more at its end: at no
    // cost when it grew from `earlier` by appending.
    bool extends(const GrowingText& earlier) const noexcept
    {
        if (earlier.m_size > m_size) {
            return false;
        }
        return (earlier.m_buffer == m_buffer && m_buffer) || view().starts_with(earlier.view());
    }
    bool extends(std::string_view earlier) const noexcept { return view().starts_with(earlier); }

    // Whether both are the same copy: then they are equal, at no cost.
    bool sameCopy(const GrowingText& other) const noexcept
    {
        return m_size == other.m_size && (m_buffer == other.m_buffer || m_size == 0);
    }

    friend bool operator==(const GrowingText& a, const GrowingText& b) noexcept
    {
        return a.sameCopy(b) || a.view() == b.view();
    }
    friend bool operator==(const GrowingText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const GrowingText& text) { return out << text.view(); }

private:
    // Appends into a new buffer of `room` bytes (64 at least) when the text
    // does not fit where it is.
    void append(std::string_view more, std::size_t room)
    {
        if (more.empty()) {
            return;
        }
        const std::size_t size = m_size + more.size();
        if (!m_buffer || m_buffer->shared || m_buffer->used != m_size || size > m_buffer->capacity) {
            auto buffer = std::make_shared<Buffer>();
            buffer->capacity = std::max<std::size_t>({room, size, 64});
            buffer->owned = std::make_unique_for_overwrite<char[]>(buffer->capacity);
            buffer->bytes = buffer->owned.get();
            // A text of megabytes (an answer given whole to its view) is
            // copied in on the main loop: on 4 KiB pages, each a fault.
            adviseHugePages(buffer->owned.get(), buffer->capacity);
            if (m_size > 0) {
                std::memcpy(buffer->owned.get(), m_buffer->bytes, m_size);
            }
            buffer->used = m_size;
            m_buffer = std::move(buffer);
        }
        std::memcpy(m_buffer->owned.get() + m_size, more.data(), more.size());
        m_buffer->used = m_size = size;
    }

    struct Buffer {
        // Its own bytes, or none when it reads those of `shared`.
        std::unique_ptr<char[]> owned;
        std::shared_ptr<const std::string> shared;
        const char* bytes = nullptr;
        std::size_t capacity = 0;
        // The end of the longest text in it; appends go there.
        std::size_t used = 0;
    };

    std::shared_ptr<Buffer> m_buffer;
    std::size_t m_size = 0;
};

} // namespace quillet
