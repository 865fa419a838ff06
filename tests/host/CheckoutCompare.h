#pragma once

#include <string>

namespace quillet::test {

// Fails the running test for each file of `commit` (read in `clone`) that
// the folder `checkout` lacks, holds other bytes of or holds without its
// executable bit, and for each file the folder holds beyond them.
void expectCheckoutOf(const std::string& checkout, const std::string& clone, const std::string& commit);

} // namespace quillet::test
