#pragma once

// Table rows print as their names: in the test's name, through rowName as
// the last argument of INSTANTIATE_TEST_SUITE_P, and in failure output,
// through PrintTo. GoogleTest finds PrintTo by argument-dependent lookup
// only, so a file whose rows live in an unnamed namespace brings it there
// with `using quillet::test::PrintTo;`.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quillet::test {

template <class Row>
concept NamedRow = requires(const Row& row)
{
    std::string(row.name);
};

template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// A row's name, or the row itself when it is text, as its test's name.
struct RowName {
    template <class Row>
        requires NamedRow<Row> || requires(const Row& row)
        {
            std::string(row);
        }
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        if constexpr (NamedRow<Row>) {
            return std::string(info.param.name);
        } else {
            return std::string(info.param);
        }
    }
};
inline constexpr RowName rowName{};

// The names of the two rows of a table over true and false.
inline auto flagRowNames(const char* whenTrue, const char* whenFalse)
{
    return [whenTrue, whenFalse](const ::testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? whenTrue : whenFalse);
    };
}

} // namespace quillet::test
