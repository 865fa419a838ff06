#pragma once

// Table rows print as their names in test output. GoogleTest finds PrintTo
// by argument-dependent lookup only, so a file whose rows live in an
// unnamed namespace brings it there with `using quillet::test::PrintTo;`.

#include <ostream>

namespace quillet::test {

template <class Row>
    requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

} // namespace quillet::test
