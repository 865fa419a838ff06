#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Models name their state pictures by symbol ("xmark.circle.fill",
// "clock" …) so they stay free of any toolkit; views turn those names into
// icons of the desktop theme through this one table.

// The freedesktop symbolic icon drawn for `symbol`; "image-missing-symbolic"
// for a symbol the table does not know.
std::string iconNameForSymbol(std::string_view symbol);

// Every symbol the table maps, for views that list them and for tests.
std::vector<std::string_view> knownSymbols();

} // namespace quillet
