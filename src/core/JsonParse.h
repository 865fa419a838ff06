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
#include <string>
#include <string_view>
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

} // namespace quillet
