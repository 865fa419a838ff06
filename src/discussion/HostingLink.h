#pragma once

#include <string>

namespace quillet {

// The hosting service's web host: the only host a result or pull-request
// link of the write sheets may name.
inline constexpr const char* kHostingWebHost = "github.com";

// True for an address that parses, whose scheme is exactly "https" and whose
// host is exactly the hosting service's web host.
bool isHostingWebLink(const std::string& address);

// Opens such an address in the default browser; any other address is
// ignored, so a link of unknown origin never leaves the application.
void openHostingWebLink(const std::string& address);

} // namespace quillet
