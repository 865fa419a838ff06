#include "core/JsonParse.h"

#include "core/Errors.h"
#include "core/UnicodeText.h"

#include <iterator>

namespace quillet {

namespace {

// How much of the parser's own description is kept: it quotes the input up
// to the fault, which may be the whole of a huge line.
constexpr std::size_t kParserDescriptionBytes = 256;

// Builds the tree from the parser's events, stopped at the first array or
// object beyond the bound, so that no deeper value is ever built. Unlike
// nlohmann's own builder it moves each string out of the parser's token
// buffer instead of copying it: an engine reply is mostly one string (a
// diff of megabytes), and the copy would double it while the tree is made.
class DepthBoundedBuilder {
public:
    using Json = nlohmann::json;

    explicit DepthBoundedBuilder(Json& root) : m_root(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(value); }
    // The parser clears its buffer before the next token, so taking it is safe.
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(std::move(value)); }

    bool start_object(std::size_t)
    {
        if (!enter()) {
            return false;
        }
        m_stack.push_back(place(Json::value_t::object));
        return true;
    }
    bool key(std::string& name)
    {
        m_member = &(*m_stack.back())[std::move(name)];
        return true;
    }
    bool end_object() { return leave(); }

    bool start_array(std::size_t)
    {
        if (!enter()) {
            return false;
        }
        m_stack.push_back(place(Json::value_t::array));
        return true;
    }
    bool end_array() { return leave(); }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

    bool tooDeep() const noexcept { return m_tooDeep; }
    // How many arrays and objects are open.
    std::size_t depth() const noexcept { return m_stack.size(); }

private:
    template <class Value>
    bool put(Value&& value)
    {
        place(std::forward<Value>(value));
        return true;
    }

    // Puts a value where the parser is: the root, the next element of an
    // array, or the member whose key came last.
    template <class Value>
    Json* place(Value&& value)
    {
        if (m_stack.empty()) {
            m_root = Json(std::forward<Value>(value));
            return &m_root;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) {
            return &parent.emplace_back(std::forward<Value>(value));
        }
        *m_member = Json(std::forward<Value>(value));
        return m_member;
    }

    bool enter()
    {
        if (m_stack.size() + 1 > kMaximumJsonDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }
    bool leave()
    {
        m_stack.pop_back();
        return true;
    }

    Json& m_root;
    // The arrays and objects being filled, outermost first.
    std::vector<Json*> m_stack;
    // The member of the innermost object that the next value fills.
    Json* m_member = nullptr;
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

// The tree builder, except that the values of the outermost object's
// members that the route claims go to their readers as they are read. The
// nesting bound counts the outermost object around a routed value.
class RoutingBuilder {
public:
    using Json = nlohmann::json;

    RoutingBuilder(Json& root, const JsonMemberRoute& route) : m_root(root), m_tree(root), m_route(route) {}

    bool null()
    {
        return m_reader ? scalar([](JsonValueReader& r) { r.null(); }) : m_tree.null();
    }
    bool boolean(bool value)
    {
        return m_reader ? scalar([&](JsonValueReader& r) { r.boolean(value); }) : m_tree.boolean(value);
    }
    bool number_integer(Json::number_integer_t value)
    {
        return m_reader ? scalar([&](JsonValueReader& r) { r.integer(value); }) : m_tree.number_integer(value);
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return m_reader ? scalar([&](JsonValueReader& r) { r.unsignedInteger(value); }) : m_tree.number_unsigned(value);
    }
    bool number_float(Json::number_float_t value, const std::string& text)
    {
        return m_reader ? scalar([&](JsonValueReader& r) { r.real(value); }) : m_tree.number_float(value, text);
    }
    bool string(std::string& value)
    {
        return m_reader ? scalar([&](JsonValueReader& r) { r.string(std::move(value)); }) : m_tree.string(value);
    }
    bool binary(Json::binary_t& value)
    {
        // JSON text has no binary values; the tree's own answer is kept.
        return m_reader ? false : m_tree.binary(value);
    }

    bool start_object(std::size_t size)
    {
        if (!m_reader) {
            return m_tree.start_object(size);
        }
        if (!enterRouted()) {
            return false;
        }
        m_reader->startObject();
        return true;
    }
    bool key(std::string& name)
    {
        if (m_reader) {
            m_reader->key(std::move(name));
            return true;
        }
        if (m_tree.depth() == 1) {
            if (JsonValueReader* reader = m_route(m_root, name)) {
                // The member stays in the tree, as null, so that its
                // presence still shows there.
                m_tree.key(name);
                m_tree.null();
                m_reader = reader;
                return true;
            }
        }
        return m_tree.key(name);
    }
    bool end_object()
    {
        if (!m_reader) {
            return m_tree.end_object();
        }
        m_reader->endObject();
        leaveRouted();
        return true;
    }

    bool start_array(std::size_t size)
    {
        if (!m_reader) {
            return m_tree.start_array(size);
        }
        if (!enterRouted()) {
            return false;
        }
        m_reader->startArray();
        return true;
    }
    bool end_array()
    {
        if (!m_reader) {
            return m_tree.end_array();
        }
        m_reader->endArray();
        leaveRouted();
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

    bool tooDeep() const noexcept { return m_tooDeep || m_tree.tooDeep(); }

private:
    // A value inside the routed one, or the routed value itself, which ends
    // the routing.
    template <class Deliver>
    bool scalar(Deliver&& deliver)
    {
        deliver(*m_reader);
        if (m_readerDepth == 0) {
            m_reader = nullptr;
        }
        return true;
    }
    bool enterRouted()
    {
        // The outermost object is open around the routed value.
        if (1 + m_readerDepth + 1 > kMaximumJsonDepth) {
            m_tooDeep = true;
            return false;
        }
        ++m_readerDepth;
        return true;
    }
    void leaveRouted()
    {
        if (--m_readerDepth == 0) {
            m_reader = nullptr;
        }
    }

    Json& m_root;
    DepthBoundedBuilder m_tree;
    const JsonMemberRoute& m_route;
    // The reader of the value being read, and how many of its arrays and
    // objects are open.
    JsonValueReader* m_reader = nullptr;
    std::size_t m_readerDepth = 0;
    bool m_tooDeep = false;
};

template <class Builder, class Iterator>
void runBounded(Builder& builder, Iterator first, Iterator last)
{
    try {
        if (!nlohmann::json::sax_parse(std::move(first), std::move(last), &builder)) {
            if (builder.tooDeep()) {
                throw JsonDepthError();
            }
            throw DecodingError("The data isn't valid JSON.");
        }
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(readableParseError(error.what()));
    }
}

template <class Iterator>
nlohmann::json parseBounded(Iterator first, Iterator last)
{
    nlohmann::json result;
    DepthBoundedBuilder builder(result);
    runBounded(builder, std::move(first), std::move(last));
    return result;
}

template <class Iterator>
nlohmann::json parseRouted(Iterator first, Iterator last, const JsonMemberRoute& route)
{
    nlohmann::json result;
    RoutingBuilder builder(result, route);
    runBounded(builder, std::move(first), std::move(last));
    return result;
}

// Walks the bytes of consecutive pieces as one text, letting go of each
// piece once it has been read: the text and the tree made from it are then
// never both held whole.
struct PieceIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    std::vector<std::string>* pieces = nullptr;
    std::size_t piece = 0;
    std::size_t offset = 0;

    static PieceIterator begin(std::vector<std::string>& pieces)
    {
        PieceIterator it{&pieces, 0, 0};
        it.skipEmpty();
        return it;
    }
    static PieceIterator end(std::vector<std::string>& pieces) { return {&pieces, pieces.size(), 0}; }

    void skipEmpty()
    {
        while (piece < pieces->size() && offset >= (*pieces)[piece].size()) {
            std::string().swap((*pieces)[piece]);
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

JsonDepthError::JsonDepthError()
    : DecodingError("The data nests arrays and objects more than " + std::to_string(kMaximumJsonDepth)
                    + " levels deep.")
{
}

nlohmann::json parseJson(std::string_view text)
{
    return parseBounded(text.begin(), text.end());
}

nlohmann::json parseJson(std::vector<std::string> pieces)
{
    return parseBounded(PieceIterator::begin(pieces), PieceIterator::end(pieces));
}

nlohmann::json parseJson(std::string_view text, const JsonMemberRoute& route)
{
    return parseRouted(text.begin(), text.end(), route);
}

nlohmann::json parseJson(std::vector<std::string> pieces, const JsonMemberRoute& route)
{
    return parseRouted(PieceIterator::begin(pieces), PieceIterator::end(pieces), route);
}

} // namespace quillet
