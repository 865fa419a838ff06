#pragma once

// The one way JSON from outside the process is read: engine lines, snapshot
// files and the diff page's messages. Besides the syntax, it bounds how
// deeply arrays and objects nest. Parsing itself never recurses, but copying,
// comparing and writing a value does, one stack frame per level: a line of a
// few hundred kilobytes of "[" would overflow the stack at its first copy.
// Nothing accepted here is deeper than kMaximumJsonDepth, so every later
// recursive pass over it is bounded too.

#include "core/Errors.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// How deeply arrays and objects may nest: "[]" is one level, "[[]]" two.
// Real data (engine results and events, snapshots, page messages) stays
// below a dozen levels.
inline constexpr std::size_t kMaximumJsonDepth = 512;

// The refusal of a value nested deeper than kMaximumJsonDepth: a reader
// that answers syntax faults in its own words still says this one plainly,
// since it is what a hostile peer sends.
class JsonDepthError : public DecodingError {
public:
    JsonDepthError();
};

// Parses one JSON value. Throws DecodingError (JsonDepthError for depth), its message ready to show
// and bounded, when the text is not one JSON value or nests deeper than
// kMaximumJsonDepth.
nlohmann::json parseJson(std::string_view text);

// The same for a text that arrived in pieces, parsed where it lies rather
// than joined into one more copy first; each piece is freed as soon as it
// has been read.
nlohmann::json parseJson(std::vector<std::string> pieces);

// Takes the parser's events for one value in place of the tree that would
// be built for it, for a reader that keeps far less than the tree (records
// decoded as they arrive). Strings are handed over to be moved from.
class JsonValueReader {
public:
    virtual ~JsonValueReader() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;
    virtual void unsignedInteger(std::uint64_t value) = 0;
    virtual void real(double value) = 0;
    virtual void string(std::string&& value) = 0;
    virtual void startObject() = 0;
    virtual void key(std::string&& name) = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
};

// A reader that builds the tree after all, for the parts of a value that a
// reader keeps as they are. Duplicate keys: the last one counts, as in
// parseJson's trees.
class JsonTreeReader final : public JsonValueReader {
public:
    void null() override { place(nullptr); }
    void boolean(bool value) override { place(value); }
    void integer(std::int64_t value) override { place(value); }
    void unsignedInteger(std::uint64_t value) override { place(value); }
    void real(double value) override { place(value); }
    void string(std::string&& value) override { place(std::move(value)); }
    void startObject() override { m_stack.push_back(place(nlohmann::json::value_t::object)); }
    void key(std::string&& name) override { m_member = &(*m_stack.back())[std::move(name)]; }
    void endObject() override { m_stack.pop_back(); }
    void startArray() override { m_stack.push_back(place(nlohmann::json::value_t::array)); }
    void endArray() override { m_stack.pop_back(); }

    // The value read, leaving null for the next one.
    nlohmann::json take() { return std::exchange(m_root, nullptr); }

private:
    template <class Value>
    nlohmann::json* place(Value&& value);

    nlohmann::json m_root;
    std::vector<nlohmann::json*> m_stack;
    nlohmann::json* m_member = nullptr;
};

// Chooses, as the parser reaches the key of a member of the outermost
// object, who takes that member's value: a reader, or nobody (null) for the
// tree. `members` holds the members read before it.
using JsonMemberRoute = std::function<JsonValueReader*(const nlohmann::json& members, std::string_view key)>;

// parseJson, with the values of the outermost object's members that `route`
// hands to a reader left out of the tree: such a member is there, as null.
// The bound on nesting and the errors are parseJson's, counted over the
// whole text, routed values included.
nlohmann::json parseJson(std::string_view text, const JsonMemberRoute& route);
nlohmann::json parseJson(std::vector<std::string> pieces, const JsonMemberRoute& route);

template <class Value>
nlohmann::json* JsonTreeReader::place(Value&& value)
{
    if (m_stack.empty()) {
        m_root = nlohmann::json(std::forward<Value>(value));
        return &m_root;
    }
    nlohmann::json& parent = *m_stack.back();
    if (parent.is_array()) {
        return &parent.emplace_back(std::forward<Value>(value));
    }
    *m_member = nlohmann::json(std::forward<Value>(value));
    return m_member;
}

} // namespace quillet
