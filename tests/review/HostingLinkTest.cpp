// Which addresses the write sheets may open: https on the hosting service's
// web host, exactly.

#include "discussion/HostingLink.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillet::test {
namespace {

struct LinkRow {
    // Googletest requires the generated case names to be unique and to hold just letters, digits
    // and underscores, so a new row needs a fresh name in that form.
    const char* name;
    const char* address;
    bool allowed;
};

using quillet::test::PrintTo;

class HostingLinks : public ::testing::TestWithParam<LinkRow> {};

TEST_P(HostingLinks, OnlyHttpsOnTheWebHost)
{
    EXPECT_EQ(isHostingWebLink(GetParam().address), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostingLinks,
    ::testing::Values(LinkRow{"review", "https://github.com/acme/widgets/pull/7#pullrequestreview-9", true},
                      LinkRow{"files_page", "https://github.com/acme/widgets/pull/7/files", true},
                      LinkRow{"plain_http", "http://github.com/acme/widgets/pull/7", false},
                      LinkRow{"other_host", "https://example.com/acme/widgets/pull/7", false},
                      LinkRow{"host_suffix", "https://github.com.example.com/x", false},
                      LinkRow{"sub_domain", "https://gist.github.com/x", false},
                      LinkRow{"user_info", "https://github.com@example.com/x", false},
                      LinkRow{"file_scheme", "file:///etc/passwd", false},
                      LinkRow{"not_a_link", "github.com/acme", false}, LinkRow{"empty", "", false}),
    rowName);

} // namespace
} // namespace quillet::test
