#pragma once

// An immutable text whose copies share one buffer. A pull request's diff
// text is megabytes: the review's snapshot holds it, and so do the displayed
// variants built from it, the copy in file-tree order and the worker that
// encodes it for the diff page, none of them paying for a copy. Reads as a
// const std::string; changing it makes a new buffer, never touching one
// that others may be reading on another thread.

#include "core/JsonDecode.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace quillet {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : m_text(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const noexcept { return m_text ? *m_text : none(); }
    operator const std::string&() const noexcept { return str(); }
    // The buffer itself, for a reader that keeps it without a copy; none
    // for the empty text.
    std::shared_ptr<const std::string> shared() const noexcept { return m_text; }
    std::size_t size() const noexcept { return str().size(); }
    bool empty() const noexcept { return str().empty(); }
    const char* data() const noexcept { return str().data(); }
    std::size_t find(std::string_view needle, std::size_t from = 0) const noexcept { return str().find(needle, from); }

    // Appends into a new buffer.
    SharedText& operator+=(std::string_view more)
    {
        std::string joined;
        joined.reserve(size() + more.size());
        joined.append(str()).append(more);
        return *this = SharedText(std::move(joined));
    }
    void clear() noexcept { m_text.reset(); }
    // Takes the text out and leaves this one empty: the buffer itself when
    // nobody else holds it, a copy when others do.
    std::string release()
    {
        std::shared_ptr<std::string> text = std::move(m_text);
        if (!text)
            return {};
        if (text.use_count() == 1)
            return std::move(*text);
        return *text;
    }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept
    {
        return a.m_text == b.m_text || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    static const std::string& none() noexcept
    {
        static const std::string text;
        return text;
    }

    // None for the empty text. Never changed once made, as copies share
    // it; only release() takes it, from its last holder.
    std::shared_ptr<std::string> m_text;
};

inline void to_json(nlohmann::json& json, const SharedText& text)
{
    json = text.str();
}

template <>
struct JsonCodec<SharedText> {
    static SharedText decode(const nlohmann::json& value) { return SharedText(JsonCodec<std::string>::decode(value)); }
    static nlohmann::json encode(const SharedText& value) { return value.str(); }
};

} // namespace quillet
