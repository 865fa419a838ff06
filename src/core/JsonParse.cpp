#include "core/JsonParse.h"

#include "core/Errors.h"
#include "core/UnicodeText.h"

#include <iterator>

namespace quillet {

namespace {

// How much of the parser's own description is kept: it quotes the input up
// to the fault, which may be the whole of a huge line.
constexpr std::size_t kParserDescriptionBytes = 256;

// nlohmann's own tree builder, stopped at the first array or object beyond
// the bound, so that no deeper value is ever built. Its event functions are
// called statically by the parser, so hiding them here is enough.
class DepthBoundedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

    explicit DepthBoundedBuilder(nlohmann::json& root) : Base(root, true) {}

    bool start_object(std::size_t size) { return enter() && Base::start_object(size); }
    bool start_array(std::size_t size) { return enter() && Base::start_array(size); }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

    bool tooDeep() const noexcept { return m_tooDeep; }

private:
    bool enter()
    {
        if (++m_depth > kMaximumJsonDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    std::size_t m_depth = 0;
    bool m_tooDeep = false;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest is what a reader needs, cut short.
std::string readableParseError(const char* what)
{
    std::string_view message = what;
    if (!message.empty() && message.front() == '[') {
        const auto end = message.find("] ");
        if (end != std::string_view::npos) {
            message.remove_prefix(end + 2);
        }
    }
    return "The data isn't valid JSON: " + unicode::boundedText(message, kParserDescriptionBytes);
}

template <class Iterator>
nlohmann::json parseBounded(Iterator first, Iterator last)
{
    nlohmann::json result;
    DepthBoundedBuilder builder(result);
    try {
        if (!nlohmann::json::sax_parse(std::move(first), std::move(last), &builder)) {
            if (builder.tooDeep()) {
                throw DecodingError("The data nests arrays and objects more than "
                                    + std::to_string(kMaximumJsonDepth) + " levels deep.");
            }
            throw DecodingError("The data isn't valid JSON.");
        }
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(readableParseError(error.what()));
    }
    return result;
}

// Walks the bytes of consecutive pieces as one text.
struct PieceIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const std::vector<std::string>* pieces = nullptr;
    std::size_t piece = 0;
    std::size_t offset = 0;

    static PieceIterator begin(const std::vector<std::string>& pieces)
    {
        PieceIterator it{&pieces, 0, 0};
        it.skipEmpty();
        return it;
    }
    static PieceIterator end(const std::vector<std::string>& pieces) { return {&pieces, pieces.size(), 0}; }

    void skipEmpty()
    {
        while (piece < pieces->size() && offset >= (*pieces)[piece].size()) {
            ++piece;
            offset = 0;
        }
    }
    reference operator*() const { return (*pieces)[piece][offset]; }
    PieceIterator& operator++()
    {
        ++offset;
        skipEmpty();
        return *this;
    }
    PieceIterator operator++(int)
    {
        PieceIterator copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const PieceIterator& other) const { return piece == other.piece && offset == other.offset; }
    bool operator!=(const PieceIterator& other) const { return !(*this == other); }
};

} // namespace

nlohmann::json parseJson(std::string_view text)
{
    return parseBounded(text.begin(), text.end());
}

nlohmann::json parseJson(const std::vector<std::string>& pieces)
{
    return parseBounded(PieceIterator::begin(pieces), PieceIterator::end(pieces));
}

} // namespace quillet
